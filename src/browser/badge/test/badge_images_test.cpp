/*
 * Checks the badge pictures at three stages: the files written at build time, the cell cut out for
 * a count, and the choice between folder files and drawn pictures. The window badge tests then
 * pass such pictures to the platform call with a null window and read back what it recorded. The
 * recording switch lives outside the tests, so each of those tests sets it before its first call.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "badge/badge_images.h"
#include "badge/window_badge.h"
#include "tempdir/temp_dir.h"

namespace com::corvelant::client::ui {
namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Does no bounds check, so callers assert the image size first.
const std::uint8_t* pixel(const RgbaImage& image, int x, int y) {
    return &image.pixels[(static_cast<size_t>(y) * image.width + x) * 4];
}

// A missing strip fails the test but still returns an empty image; the callers' own checks must
// cope with that.
RgbaImage built_strip() {
    auto strip = decode_png(read_file(std::string(CV_BADGE_DIR) + "/" + kBadgeStripFile));
    EXPECT_TRUE(strip) << "the build-time tool wrote no strip";
    return strip ? *strip : RgbaImage{};
}

TEST(BadgeStrip, TheToolsImageHasTenRedDiscsWithWhiteNumbers) {
    const RgbaImage strip = built_strip();
    ASSERT_EQ(strip.width, 180);
    ASSERT_EQ(strip.height, 18);
    // PNG is lossless, so the decoded file must equal a fresh drawing byte for byte.
    EXPECT_EQ(strip.pixels, draw_badge_strip().pixels);
    std::vector<std::vector<std::uint8_t>> cells;
    for (int cell = 0; cell < 10; ++cell) {
        SCOPED_TRACE(cell);
        const int left = cell * 18 + 1, top = 1;
        // The number ends at row top + 12, so row 14 shows plain disc.
        const std::uint8_t* inside = pixel(strip, left + 8, top + 14);  // below the number
        EXPECT_EQ((std::vector<int>{inside[0], inside[1], inside[2], inside[3]}), (std::vector<int>{255, 0, 65, 255}));
        EXPECT_EQ(pixel(strip, left, top)[3], 0);           // the disc's square corner stays clear
        EXPECT_EQ(pixel(strip, cell * 18, 0)[3], 0);        // the margin between cells
        int white = 0;
        std::vector<std::uint8_t> square;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                const std::uint8_t* p = pixel(strip, left + x, top + y);
                if (p[0] == 255 && p[1] == 255 && p[2] == 255 && p[3] == 255) ++white;
                square.insert(square.end(), p, p + 4);
            }
        // Even the 7, the sparsest digit, lights 7 glyph dots of 2 x 2, which makes 28 white
        // pixels.
        EXPECT_GT(white, 10);
        // Comparing with every earlier cell catches a number drawn twice.
        for (const auto& earlier : cells) EXPECT_NE(square, earlier);
        cells.push_back(square);
    }
    const auto icon = decode_png(read_file(std::string(CV_BADGE_DIR) + "/" + kWindowIconFile));
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->pixels, draw_window_icon().pixels);
}

TEST(BadgeCell, CountsPickTheirCellPixelForPixel) {
    const RgbaImage strip = built_strip();
    const struct {
        int count, index;  // -1: no badge
    } cases[] = {{-1, -1}, {0, -1}, {1, 0}, {3, 2}, {9, 8}, {10, 9}, {100, 9}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        const auto png = badge_cell_png(strip, c.count);
        ASSERT_EQ(png.has_value(), c.index >= 0);
        if (!png) continue;
        const auto cell = decode_png(*png);
        ASSERT_TRUE(cell);
        ASSERT_EQ(cell->width, 16);
        ASSERT_EQ(cell->height, 16);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                ASSERT_EQ(0, std::memcmp(pixel(*cell, x, y), pixel(strip, 18 * c.index + 1 + x, 1 + y), 4))
                    << x << "," << y;
    }
    EXPECT_FALSE(badge_cell_png(RgbaImage{}, 1));  // a strip too small for the cell
}

TEST(BadgeImages, ProgramFolderFilesElseDrawn) {
    cvtest::TempDir dir;
    // The folder is still empty here, so both pictures must come from the drawing code.
    const BadgeImages drawn = load_badge_images(dir.path());
    EXPECT_EQ(drawn.strip.pixels, draw_badge_strip().pixels);
    EXPECT_TRUE(decode_png(drawn.icon_png));
    RgbaImage other = draw_badge_strip();
    // Byte 80 is the red value of pixel 20 in the top row, a transparent margin pixel that is 0
    // when drawn. The change therefore shows that the strip came from the file.
    other.pixels[4 * 20] = 7;
    dir.write(kBadgeStripFile, encode_png(other));
    EXPECT_EQ(load_badge_images(dir.path()).strip.pixels, other.pixels);
}

TEST(WindowBadge, RecordsNothingUntilATestSwitchesTheRecordOn) {
    // Set explicitly, because another test in the same process may have used the switch.
    cvplatform::set_badge_change_recording(false);
    const std::string icon = encode_png(draw_window_icon());
    // Dereferencing is fine because count 3 always has a cell in a full strip.
    EXPECT_TRUE(cvplatform::set_window_badge(nullptr, icon, 3, *badge_cell_png(draw_badge_strip(), 3)));
    EXPECT_TRUE(cvplatform::recorded_badge_changes().empty());
}

TEST(WindowBadge, RecordsEveryChangeAndRemovesBelowOne) {
    cvplatform::set_badge_change_recording(true);
    const std::string icon = encode_png(draw_window_icon());
    const RgbaImage strip = draw_badge_strip();
    const std::string three = *badge_cell_png(strip, 3);
    EXPECT_TRUE(cvplatform::set_window_badge(nullptr, icon, 3, three));
    EXPECT_TRUE(cvplatform::set_window_badge(nullptr, icon, 0, ""));
    // A valid picture is passed with a negative count on purpose: the record must still show no
    // picture.
    EXPECT_TRUE(cvplatform::set_window_badge(nullptr, icon, -4, three));
    EXPECT_FALSE(cvplatform::set_window_badge(nullptr, icon, 2, "not a png"));
    const auto changes = cvplatform::recorded_badge_changes();
    // Four entries for four calls: the call that returned false is recorded as well.
    ASSERT_EQ(changes.size(), 4u);
    EXPECT_EQ(changes[0].count, 3);
    EXPECT_EQ(changes[0].png, three);
    EXPECT_EQ(changes[1].count, 0);
    EXPECT_TRUE(changes[1].png.empty());
    EXPECT_EQ(changes[2].count, -4);
    EXPECT_TRUE(changes[2].png.empty());
    // Switched off again so that recording does not carry over into later tests.
    cvplatform::set_badge_change_recording(false);
}

}  // namespace
}  // namespace com::corvelant::client::ui
