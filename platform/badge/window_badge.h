// The window badge: Linux has no taskbar overlay, so the badge is drawn into the bottom-right
// corner of the window's own icon (which docks and switchers show). While a test has switched the
// record on, every change is recorded, so it sees what the desktop was given; the program never
// records (the pictures would pile up for the whole run). UI (GTK) thread only for the drawing;
// the record is thread-safe.
#pragma once

#include <string>
#include <vector>

namespace cvplatform {

struct BadgeChange {
    int count = 0;
    std::string png;  // the badge drawn; empty when the badge was removed
};

// `window`: a GtkWindow (may be null: only recorded). `icon_png`: the plain window icon. For
// counts below 1 the plain icon is set and the badge removed; else `badge_png` is drawn into the
// icon's corner. False when a picture does not decode (the icon is then left as it was).
bool set_window_badge(void* window, const std::string& icon_png, int count, const std::string& badge_png);

// Tests: empties the record and switches it on or off (off by default).
void set_badge_change_recording(bool on);
std::vector<BadgeChange> recorded_badge_changes();
void clear_recorded_badge_changes();

}  // namespace cvplatform
