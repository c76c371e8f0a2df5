// What a root window's Show(mode) asks of its window (0 normal, 1 minimised, 2 maximised): show
// it unless it is maximised or the mode is 2; then minimise for 1, and for 2 restore a maximised
// window or maximise another. So mode 0 leaves a maximised window as it is and mode 2 toggles.
#pragma once

#include <vector>

namespace com::corvelant::client::ui {

enum class WindowAction { Show, Minimize, Maximize, Restore };

std::vector<WindowAction> show_actions(int mode, bool maximized);

}  // namespace com::corvelant::client::ui
