/*
 * Turns a show mode and the window's present state into an ordered list of actions, without
 * touching a window itself.
 */
#include "shell/window_rules.h"

namespace com::corvelant::client::ui {

std::vector<WindowAction> show_actions(int mode, bool maximized, bool minimized) {
    using A = WindowAction;
    if (mode == 1) {
        if (minimized) return {};
        if (maximized) return {A::Minimize};
        return {A::Show, A::Minimize};
    }
    if (mode == 2) {
        if (minimized) return maximized ? std::vector<A>{A::Show, A::Raise} : std::vector<A>{A::Show, A::Maximize, A::Raise};
        return {maximized ? A::Restore : A::Maximize};
    }
    // Modes other than 1 and 2, such as 0 and 5, end here.
    if (maximized && !minimized) return {A::Raise};
    return {A::Show, A::Raise};
}

}  // namespace com::corvelant::client::ui
