/*
 * Paints the badge strip and the window icon into RGBA buffers pixel by pixel, and converts such
 * buffers to and from PNG through stb. Loading tries the program folder's files first and draws a
 * picture only when its file does not decode. Cutting out one badge relies on the same cell
 * positions as the drawing, so the two must change together.
 */
#include "badge/badge_images.h"

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace com::corvelant::client::ui {

namespace {

// 3 x 5 glyphs, one row per byte, bit 2 the left column.
constexpr std::uint8_t kDigits[10][5] = {
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 3, 1, 7}, {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 2, 2}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7},
};
// The blank first and last rows leave a 3 x 3 plus in the middle of the digits' 5-row layout.
constexpr std::uint8_t kPlus[5] = {0, 2, 7, 2, 0};

// Pixels outside the image are dropped. A written pixel replaces the old one without blending, so
// later shapes cover earlier ones.
void put(RgbaImage& image, int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
    if (x < 0 || y < 0 || x >= image.width || y >= image.height) return;
    std::uint8_t* p = &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 4];
    p[0] = r, p[1] = g, p[2] = b, p[3] = a;
}

// Only set bits are painted, so the disc shows through the gaps. A row value of 6 at scale 2 fills
// the left four of six columns.
void glyph(RgbaImage& image, const std::uint8_t rows[5], int left, int top, int scale) {
    for (int row = 0; row < 5; ++row)
        for (int col = 0; col < 3; ++col)
            if (rows[row] & (4 >> col))
                for (int dy = 0; dy < scale; ++dy)
                    for (int dx = 0; dx < scale; ++dx)
                        put(image, left + col * scale + dx, top + row * scale + dy, 255, 255, 255);
}

// All-zero pixels are fully transparent, so whatever a drawing leaves untouched stays clear.
RgbaImage blank(int w, int h) {
    RgbaImage image{w, h, {}};
    image.pixels.assign(static_cast<std::size_t>(w) * h * 4, 0);
    return image;
}

void append_piece(void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

RgbaImage draw_badge_strip() {
    RgbaImage strip = blank(kBadgeCell * kBadgeCellCount, kBadgeCell);
    for (int cell = 0; cell < kBadgeCellCount; ++cell) {
        const int left = cell * kBadgeCell + 1, top = 1;  // the central 16 x 16
        for (int y = 0; y < kBadgeSide; ++y)
            for (int x = 0; x < kBadgeSide; ++x) {
                // Measured from pixel centres, which keeps the disc symmetric: a corner pixel
                // gives 7.5 * 7.5 * 2 = 112.5, above 64, and stays clear.
                const double dx = x + 0.5 - kBadgeSide / 2.0, dy = y + 0.5 - kBadgeSide / 2.0;
                if (dx * dx + dy * dy <= (kBadgeSide / 2.0) * (kBadgeSide / 2.0))
                    put(strip, left + x, top + y, kBadgeRed[0], kBadgeRed[1], kBadgeRed[2]);
            }
        if (cell < 9) {
            glyph(strip, kDigits[cell + 1], left + 5, top + 3, 2);  // 6 x 10, centred
        } else {
            // The 9 shifts left to columns 2 to 7 so that the unscaled plus fits at columns 10 to
            // 12.
            glyph(strip, kDigits[9], left + 2, top + 3, 2);
            glyph(strip, kPlus, left + 10, top + 5, 1);
        }
    }
    return strip;
}

RgbaImage draw_window_icon() {
    // A plain rounded square in the program's blue with a white ring: the icon the badge sits on.
    RgbaImage icon = blank(48, 48);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 48; ++x) {
            // The clamped point is the nearest one in the inner square, so only corners are cut:
            // (0, 0) is 8 away on both axes, 128 > 64, and stays transparent.
            const int cx = std::clamp(x, 8, 39), cy = std::clamp(y, 8, 39);
            const int ex = x - cx, ey = y - cy;
            if (ex * ex + ey * ey > 64) continue;
            const double rx = x + 0.5 - 24, ry = y + 0.5 - 24, r2 = rx * rx + ry * ry;
            // The ring covers distances 10 to 14 from the icon's centre.
            if (r2 >= 100 && r2 <= 196) put(icon, x, y, 255, 255, 255);
            else put(icon, x, y, 30, 90, 200);
        }
    return icon;
}

std::string encode_png(const RgbaImage& image) {
    std::string out;
    if (image.width <= 0 || image.height <= 0) return out;
    stbi_write_png_to_func(append_piece, &out, image.width, image.height, 4, image.pixels.data(), image.width * 4);
    return out;
}

std::optional<RgbaImage> decode_png(const std::string& bytes) {
    int w = 0, h = 0, n = 0;
    // The signature test keeps stb from accepting its other formats, and the header is read first
    // so that an oversized image is refused before its pixels are decoded. Empty input fails the
    // comparison.
    if (bytes.compare(0, 8, "\x89PNG\r\n\x1a\n", 8) != 0 ||
        !stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), static_cast<int>(bytes.size()), &w, &h, &n) ||
        w > 4096 || h > 4096)
        return std::nullopt;
    // Asking for 4 channels gives RGBA whatever the file holds; n only reports the file's own
    // count.
    unsigned char* p = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                                             static_cast<int>(bytes.size()), &w, &h, &n, 4);
    if (!p) return std::nullopt;
    RgbaImage image{w, h, std::vector<std::uint8_t>(p, p + static_cast<std::size_t>(w) * h * 4)};
    stbi_image_free(p);
    return image;
}

std::optional<std::string> badge_cell_png(const RgbaImage& strip, int count) {
    if (count < 1) return std::nullopt;
    const int index = std::min(count - 1, 9);
    const int left = kBadgeCell * index + 1, top = 1;
    // A strip read from disk can have other dimensions, so this check must come before the row
    // copies. Count 3 gives index 2 and left 37, which needs a width of at least 53.
    if (left + kBadgeSide > strip.width || top + kBadgeSide > strip.height) return std::nullopt;
    RgbaImage cell = blank(kBadgeSide, kBadgeSide);
    for (int y = 0; y < kBadgeSide; ++y)
        std::copy_n(&strip.pixels[(static_cast<std::size_t>(top + y) * strip.width + left) * 4], kBadgeSide * 4,
                    &cell.pixels[static_cast<std::size_t>(y) * kBadgeSide * 4]);
    return encode_png(cell);
}

BadgeImages load_badge_images(const std::filesystem::path& program_folder) {
    BadgeImages images;
    auto strip = decode_png(read_file(program_folder / kBadgeStripFile));
    images.strip = strip ? std::move(*strip) : draw_badge_strip();
    images.icon_png = read_file(program_folder / kWindowIconFile);
    // A missing file reads as empty and is replaced here too. A file that decodes keeps its
    // original bytes.
    if (!decode_png(images.icon_png)) images.icon_png = encode_png(draw_window_icon());
    return images;
}

}  // namespace com::corvelant::client::ui
