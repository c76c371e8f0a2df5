// What a root window's Show(mode) asks of its window (0 normal, 1 minimised, 2 maximised), given
// whether it is maximised and whether it is minimised now:
//   mode 1: show it unless it is maximised, then minimise it (a minimised one stays as it is);
//   mode 2: restore a maximised window or maximise another, so mode 2 toggles; a minimised window
//           comes back on screen maximised and raised instead (toggling a window nobody sees would
//           leave it unseen);
//   other modes: show it unless it is maximised and on screen, then raise and focus it. So a
//           maximised window stays maximised, and a minimised one (the tray's click) is back on
//           screen in front.
// Show takes a window out of the minimised state (as the window's own Show does) and leaves it
// maximised if it was; Raise puts it above the others and gives it the focus.
#pragma once

#include <vector>

namespace com::corvelant::client::ui {

enum class WindowAction { Show, Minimize, Maximize, Restore, Raise };

std::vector<WindowAction> show_actions(int mode, bool maximized, bool minimized);

}  // namespace com::corvelant::client::ui
