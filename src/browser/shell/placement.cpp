/*
 * Keeps window placements as JSON in one file, an object with one entry per key, and judges where
 * a window may go. Loading accepts an entry when its required fields are sound; saving reads the
 * file again, replaces one entry and writes the whole text back, so the entries under other keys
 * survive. A missing or damaged file acts as an empty one. placement_usable and cascade_placement
 * work on plain rectangles without touching the file, and widen coordinates to 64 bits before
 * adding, because stored values may lie anywhere in the int range.
 */
#include "shell/placement.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "app_logger/app_logger.h"
#include "asyncfile/file_ops.h"
#include "strings/strings_json.h"

namespace com::corvelant::client::ui {

namespace {

using nlohmann::json;

// Fractions are cut toward zero, so 3.9 reads as 3 and -0.5 as 0; true and false read as 1 and 0.
// A missing name, another type or a value outside int gives nothing: 2147483648 is refused, while
// 2147483647.5 reads as 2147483647.
std::optional<int> read_int(const json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end()) return std::nullopt;
    if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
    if (!it->is_number()) return std::nullopt;
    const double value = std::trunc(it->get<double>());
    // Written as a negated in-range test so that a NaN, which fails both comparisons, is refused
    // too. The cast at the end would be undefined for a value outside this range.
    if (!(value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max())) return std::nullopt;
    if (it->is_number_integer()) {
        // Exact for integers beyond a double's 53 bits too.
        if (it->is_number_unsigned()) {
            const auto u = it->get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) return std::nullopt;
            return static_cast<int>(u);
        }
        const auto s = it->get<std::int64_t>();
        if (s < std::numeric_limits<int>::min() || s > std::numeric_limits<int>::max()) return std::nullopt;
        return static_cast<int>(s);
    }
    return static_cast<int>(value);
}

// An absent point is allowed and just gives nothing; one that is present but malformed also sets
// bad. The flag is never cleared here, so a caller can pass the same one through several reads and
// test it once.
std::optional<CefPoint> read_point(const json& object, const char* name, bool& bad) {
    auto it = object.find(name);
    if (it == object.end()) return std::nullopt;
    if (!it->is_object()) {
        bad = true;
        return std::nullopt;
    }
    auto x = read_int(*it, "x"), y = read_int(*it, "y");
    if (!x || !y) {
        bad = true;
        return std::nullopt;
    }
    return CefPoint(*x, *y);
}

// A text nested too deep is taken as a damaged one. The value is moved out, never copied: a copy
// recurses once per level.
json parse_or_null(std::string_view text) {
    if (!strings::json_depth_within(text)) return json();
    json parsed = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded()) return json();
    return parsed;
}

// A file that cannot be opened gives the same empty text as an empty file, which parses to null
// and so holds no entries.
std::string read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

std::optional<PlacementInfo> placement_from_json(std::string_view text, std::string_view key) {
    const json root = parse_or_null(text);
    if (!root.is_object()) return std::nullopt;
    auto entry = root.find(std::string(key));
    if (entry == root.end() || !entry->is_object()) return std::nullopt;
    auto bounds = entry->find("normal_bounds");
    if (bounds == entry->end() || !bounds->is_object()) return std::nullopt;
    auto x = read_int(*bounds, "x"), y = read_int(*bounds, "y");
    auto width = read_int(*bounds, "width"), height = read_int(*bounds, "height");
    auto show = read_int(*entry, "show_state");
    if (!x || !y || !width || !height || !show) return std::nullopt;
    PlacementInfo placement;
    placement.normal_bounds = CefRect(*x, *y, *width, *height);
    placement.show_state = *show;
    bool bad = false;
    placement.minimized_position = read_point(*entry, "minimized_position", bad);
    placement.maximized_position = read_point(*entry, "maximized_position", bad);
    // A malformed optional point rejects the whole entry, sound bounds included.
    if (bad) return std::nullopt;
    return placement;
}

std::string placement_to_json(std::string_view existing, std::string_view key, const PlacementInfo& placement) {
    json root = parse_or_null(existing);
    // Damaged text, or JSON that is not an object, is given up here, and whatever other entries it
    // held go with it.
    if (!root.is_object()) root = json::object();
    json entry = json::object();
    const CefRect& b = placement.normal_bounds;
    entry["normal_bounds"] = {{"height", b.height}, {"width", b.width}, {"x", b.x}, {"y", b.y}};
    entry["show_state"] = placement.show_state < 0 ? 0 : placement.show_state;
    if (placement.minimized_position)
        entry["minimized_position"] = {{"x", placement.minimized_position->x}, {"y", placement.minimized_position->y}};
    if (placement.maximized_position)
        entry["maximized_position"] = {{"x", placement.maximized_position->x}, {"y", placement.maximized_position->y}};
    // The entry is replaced, not merged, so a minimized or maximized position that this placement
    // lacks does not linger from an earlier save.
    root[std::string(key)] = std::move(entry);
    return root.dump();
}

bool load_placement(const std::filesystem::path& file, std::string_view key, PlacementInfo& placement) {
    // A save that a crash ended before its rename left its temporary beside the file.
    (void)cvplatform::removeStaleTemporaries(file.has_parent_path() ? file.parent_path().string() : ".",
                                             file.filename().string());
    // Read into a separate value first, so that on false the caller's placement keeps what it
    // held.
    auto loaded = placement_from_json(read_file(file), key);
    if (!loaded) return false;
    placement = *loaded;
    return true;
}

void save_placement(const std::filesystem::path& file, std::string_view key, const PlacementInfo& placement) {
    const std::string text = placement_to_json(read_file(file), key, placement);
    if (const int error = cvplatform::writeFileWhole(file.string(), text))
        app_log(spdlog::level::err, "could not write the window placement to {}: {}", file.string(),
                std::generic_category().message(error));
}

// The whole window must lie inside the work area, though it may touch the edges. In an area at 0,0
// of 1920 by 1080, x 920 with width 1000 ends at 1920 and passes; x 921 ends at 1921 and fails.
// The state is checked here because loading accepts any int for it.
bool placement_usable(const PlacementInfo& placement, const CefRect& work_area, const CefSize& minimum) {
    const int state = placement.show_state;
    if (state != kShowStateNormal && state != kShowStateMinimized && state != kShowStateMaximized) return false;
    const CefRect& b = placement.normal_bounds;
    if (b.width < minimum.width || b.height < minimum.height) return false;
    const long long right = static_cast<long long>(b.x) + b.width, bottom = static_cast<long long>(b.y) + b.height;
    return b.x >= work_area.x && b.y >= work_area.y &&
           right <= static_cast<long long>(work_area.x) + work_area.width &&
           bottom <= static_cast<long long>(work_area.y) + work_area.height;
}

CefRect cascade_placement(const CefRect& preferred, const std::vector<CefRect>& others, const CefRect& work_area) {
    // A place is taken when another window's corner is less than half a step away on both axes. If
    // the step were 20, offsets of 9 and 9 would clash, while 10 on either axis would be free.
    const auto taken = [&others](const CefRect& place) {
        for (const CefRect& other : others) {
            if (std::abs(static_cast<long long>(other.x) - place.x) * 2 < kCascadeStepPx &&
                std::abs(static_cast<long long>(other.y) - place.y) * 2 < kCascadeStepPx)
                return true;
        }
        return false;
    };
    const long long right = static_cast<long long>(work_area.x) + work_area.width;
    const long long bottom = static_cast<long long>(work_area.y) + work_area.height;
    CefRect place = preferred;
    // A window takes at most one place of a pass down the cascade: one more place than there are
    // windows finds a free one, unless the passes come round to the same places again.
    for (std::size_t tried = 0; tried <= others.size(); ++tried) {
        if (!taken(place)) return place;
        const long long x = static_cast<long long>(place.x) + kCascadeStepPx;
        const long long y = static_cast<long long>(place.y) + kCascadeStepPx;
        // A place that would cross the right or bottom edge starts again at the work area's top
        // left corner. An empty work area sets no limit, so the cascade runs on until a coordinate
        // would leave the int range.
        if (!work_area.IsEmpty() && (x + place.width > right || y + place.height > bottom)) {
            place.x = work_area.x;
            place.y = work_area.y;
        } else if (x > std::numeric_limits<int>::max() || y > std::numeric_limits<int>::max()) {
            return preferred;
        } else {
            place.x = static_cast<int>(x);
            place.y = static_cast<int>(y);
        }
    }
    // Reached when every place tried was taken. A window as large as the work area, for example,
    // wraps to the same corner each time; overlapping at the preferred place is accepted then.
    return preferred;
}

}  // namespace com::corvelant::client::ui
