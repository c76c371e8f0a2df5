#include "shell/window_rules.h"

namespace com::corvelant::client::ui {

std::vector<WindowAction> show_actions(int mode, bool maximized) {
    std::vector<WindowAction> actions;
    if (!maximized && mode != 2) actions.push_back(WindowAction::Show);
    if (mode == 1) actions.push_back(WindowAction::Minimize);
    if (mode == 2) actions.push_back(maximized ? WindowAction::Restore : WindowAction::Maximize);
    return actions;
}

}  // namespace com::corvelant::client::ui
