// Window placement and the file "placement.json" in the data folder: one JSON object whose
// members are window keys, each {"maximized_position":{"x","y"},"minimized_position":{"x","y"},
// "normal_bounds":{"height","width","x","y"},"show_state":N}, written compact with members in
// byte order of their names. Show states keep the numbers 1 normal, 2 minimised, 3 maximised.
// Reading takes any JSON number (fractions truncated toward zero) or boolean; a value outside
// the 32-bit range makes the entry unreadable.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cef/cef_geometry.h"

namespace com::corvelant::client::ui {

inline constexpr int kShowStateNormal = 1;
inline constexpr int kShowStateMinimized = 2;
inline constexpr int kShowStateMaximized = 3;

struct PlacementInfo {
    CefRect normal_bounds;
    std::optional<CefPoint> minimized_position;
    std::optional<CefPoint> maximized_position;
    int show_state = kShowStateNormal;
};

std::optional<PlacementInfo> placement_from_json(std::string_view text, std::string_view key);
// `existing`: the file's text (may be empty or unreadable); other keys' members are kept.
std::string placement_to_json(std::string_view existing, std::string_view key, const PlacementInfo& placement);

bool load_placement(const std::filesystem::path& file, std::string_view key, PlacementInfo& placement);
// Writes a new file beside the old one and renames it over it, so a failed write leaves the old
// file whole. Failures are logged.
void save_placement(const std::filesystem::path& file, std::string_view key, const PlacementInfo& placement);

// True when the normal bounds lie wholly inside `work_area`, are at least `minimum` and the show
// state is one of the three: only such a placement is applied.
bool placement_usable(const PlacementInfo& placement, const CefRect& work_area, const CefSize& minimum);

// Where a window with no saved placement of its own opens: at `preferred` (the work area's
// centre), unless a window of another start of the program (another user's, from another data
// folder) has its top-left corner there already, within half a step; then at the first free place
// of a cascade kCascadeStepPx down and to the right, begun again at the work area's top-left corner
// when the window would leave it. `others`: those windows' bounds on the screen. When every place
// tried is taken (a window for each), `preferred`.
inline constexpr int kCascadeStepPx = 32;
CefRect cascade_placement(const CefRect& preferred, const std::vector<CefRect>& others, const CefRect& work_area);

}  // namespace com::corvelant::client::ui
