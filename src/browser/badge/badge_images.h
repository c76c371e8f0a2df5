// The taskbar badge's pictures: the strip of ten 18 x 18 cells (a red disc with a white 1..9 or
// "9+"), the program's plain window icon, and the 16 x 16 cell a count shows. The build-time tool
// writes the strip and the icon as PNG files into the program folder; the same drawing here is the
// fallback when those files are missing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace com::corvelant::client::ui {

struct RgbaImage {
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels;  // rows packed, 4 bytes per pixel
};

inline constexpr int kBadgeCell = 18;       // cell pitch of the strip
inline constexpr int kBadgeCellCount = 10;  // "1".."9", "9+"
inline constexpr int kBadgeSide = 16;       // the disc's square inside a cell
inline constexpr std::uint8_t kBadgeRed[3] = {255, 0, 65};
inline constexpr char kBadgeStripFile[] = "resource_103.png";
inline constexpr char kWindowIconFile[] = "window_icon.png";

RgbaImage draw_badge_strip();
RgbaImage draw_window_icon();

std::string encode_png(const RgbaImage& image);
std::optional<RgbaImage> decode_png(const std::string& bytes);

// The cell for `count` as PNG: cell min(count - 1, 9), 16 x 16 at x = 18 * index + 1, y = 1.
// Nothing for counts below 1 or a strip too small for the cell.
std::optional<std::string> badge_cell_png(const RgbaImage& strip, int count);

// The strip and icon of the program folder, else drawn here.
struct BadgeImages {
    RgbaImage strip;
    std::string icon_png;
};
BadgeImages load_badge_images(const std::filesystem::path& program_folder);

}  // namespace com::corvelant::client::ui
