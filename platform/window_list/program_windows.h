// The windows of a program that other processes show on the screen: a new window with no place of
// its own is put off them (two users' programs on one desktop would otherwise open one exactly
// over the other). X displays only: elsewhere (a Wayland compositor places windows itself, and a
// program can neither see other windows nor move its own) the list is empty. UI (GTK) thread.
#pragma once

#include <string>
#include <vector>

namespace cvplatform {

struct ScreenRect {
    int x = 0, y = 0, width = 0, height = 0;
};

// Top-level windows on the display of `window` (a GtkWidget; null: the default display) whose
// WM_CLASS class is `program_class`, that are on the screen (mapped, not override-redirect) and
// that no window of this process is: their bounds in root coordinates. Those the window manager
// lists as its clients when it keeps such a list, else the root window's children; at most
// kMostWindows of them are looked at. A window that goes while it is read is left out.
inline constexpr int kMostWindows = 1024;
std::vector<ScreenRect> program_windows_on_screen(void* window, const std::string& program_class);

}  // namespace cvplatform
