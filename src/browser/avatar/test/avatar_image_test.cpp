/*
 * Checks image kinds, the avatar limits, shrinking, preparing for upload, file loading and the GIF
 * first frame on pictures built in memory. Most tests are tables of cases: each builds its bytes,
 * runs them through a new AvatarImage and compares the flags and the resulting bytes. Results that
 * should be pictures are decoded again with stb_image, so size and colour are judged from the
 * pixels and not from what the class reports.
 */
#include <gtest/gtest.h>

#include <stb/stb_image.h>

#include <filesystem>
#include <fstream>

#include "avatar/avatar_image.h"
#include "avatar/image_kind.h"
#include "image_fixtures.h"
#include "tempdir/temp_dir.h"

namespace com::corvelant::client::ui {
namespace {

namespace img = cvtest::images;

struct Decoded {
    int w = 0, h = 0, n = 0;
    std::vector<unsigned char> pixels;
};

// Asks for as many channels as the file holds, so n shows whether alpha was written. Bytes that do
// not decode give no pixels.
Decoded decode(const std::string& bytes) {
    Decoded d;
    unsigned char* p = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                                             static_cast<int>(bytes.size()), &d.w, &d.h, &d.n, 0);
    if (p) d.pixels.assign(p, p + static_cast<size_t>(d.w) * d.h * d.n);
    // The pixels were copied above, so the decoder's buffer can go; freeing null after a failed
    // decode does nothing.
    stbi_image_free(p);
    return d;
}

TEST(ImageKind, ByFirstBytes) {
    // Heads with zero bytes are built with an explicit length, because a string made from a plain
    // literal ends at its first zero.
    const struct {
        std::string head;
        int kind;
        const char* mime;
    } cases[] = {
        {"\xFF\xD8\xFF", kJpeg, "image/jpeg"},
        {"\xFF\xD9", kOther, "application/octet-stream"},
        {std::string("\x89PNG\r\n\x1a\n", 8), kPng, "image/png"},
        {std::string("\x89PNG\r\n\x1a\x00", 8), kOther, "application/octet-stream"},
        {"GIF87a", kGif, "image/gif"},
        {"GIF89a", kGif, "image/gif"},
        {"GIF88a", kOther, "application/octet-stream"},
        {std::string("II*\0", 4), kTiff, "application/octet-stream"},
        {std::string("MM\0*", 4), kTiff, "application/octet-stream"},
        {"BM", kBmp, "image/bmp"},
        {"RIFF\x01\x02\x03\x04WEBP", kWebp, "image/webp"},
        {"RIFF\x01\x02\x03\x04WAVE", kOther, "application/octet-stream"},
        {std::string("\0\0\1\0", 4), kIcon, "image/x-icon"},
        {std::string("\0\0\2\0", 4), kIcon, "image/x-icon"},
        {std::string("\0\0\3\0", 4), kOther, "application/octet-stream"},
        {"<svg onload=x>", kOther, "application/octet-stream"},
        {"", kOther, "application/octet-stream"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.head);
        const int kind = detect_image_kind_of(c.head.data(), c.head.size());
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(mime_for_image_kind(kind), c.mime);
    }
}

TEST(AvatarImageCheck, AcceptsSmallImagesUpToTheByteLimit) {
    std::string jpeg_exact = img::jpeg(50, 50);
    jpeg_exact.resize(kAvatarMaxBytes, '\0');  // trailing bytes after the image's end
    // One byte more than the case before it and otherwise the same, so the two cases pin the byte
    // limit from both sides.
    std::string jpeg_over = jpeg_exact + '\0';
    std::string gif_over = img::gif(4, 4, {{1, 2, 3}});
    gif_over.resize(kAvatarMaxBytes + 1, '\0');
    const struct {
        const char* name;
        std::string bytes;
        // The three results are separate: a PNG 321 wide has an accepted format but does not pass,
        // an animated PNG counts as animated without being accepted, and a GIF counts as animated
        // even with a single image.
        bool passes, accepted, animated;
    } cases[] = {
        {"png 320x320", img::png(320, 320), true, true, false},
        {"png 321x320", img::png(321, 320), false, true, false},
        {"png 320x321", img::png(320, 321), false, true, false},
        {"png with alpha", img::png(10, 10, 4), true, true, false},
        {"animated png", img::animated(img::png(10, 10)), false, false, true},
        {"png without image data", std::string("\x89PNG\r\n\x1a\n", 8) + "xxxx", false, false, false},
        {"png declaring 30000x30000", img::png_header_only(30000, 30000), false, true, false},
        {"jpeg 400x300", img::jpeg(400, 300), false, true, false},
        {"jpeg of exactly 2,000,000 bytes", jpeg_exact, true, true, false},
        {"jpeg of 2,000,001 bytes", jpeg_over, false, true, false},
        {"gif 320x320", img::gif(320, 320, {{9, 9, 9}}), true, true, true},
        {"gif 321 wide", img::gif(321, 2, {{9, 9, 9}}), false, true, true},
        {"gif 1x1 on a screen of 16000x2500", img::gif(1, 1, {{9, 9, 9}}, 1, 16000, 2500), false, true, true},
        {"gif whose first image is larger than its screen", img::gif(400, 2, {{9, 9, 9}}, 1, 10, 10), false, true, true},
        {"gif cut within its first image", img::gif(8, 8, {{9, 9, 9}}).substr(0, 40), false, true, true},
        {"gif over 2,000,000 bytes", gif_over, false, true, true},
        {"bmp", std::string("BM") + std::string(100, '\0'), false, false, false},
        {"empty", "", false, false, false},
        {"truncated jpeg", img::jpeg(50, 50).substr(0, 40), false, true, false},
        {"jpeg with a Huffman table of 272 codes", img::overlong_huffman_table(img::jpeg(8, 8)), false, true, false},
        {"png whose first image data is empty", img::empty_first_image_data(img::png(8, 8)), false, true, false},
        {"png whose image data declares a gigabyte", img::overlong_image_data(img::png(8, 8)), false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AvatarImage image;
        EXPECT_EQ(image.check(c.bytes), c.passes);
        EXPECT_EQ(image.checked(), c.passes);
        EXPECT_EQ(image.format_accepted(), c.accepted);
        EXPECT_EQ(image.animated(), c.animated);
        // The bytes are handed out only after a passed check, even where the format was accepted.
        EXPECT_EQ(image.data().empty(), !c.passes);
    }
}

TEST(AvatarImageResize, ShrinksToAtMost320PerSideAndNeverToZero) {
    const struct {
        // The expected sizes are exact values and not plain proportions: 640 x 640 must come out
        // as 300 x 320. For 2000 x 5 the scaled height would be 0.8, which must become 1 and not
        // 0.
        int w, h, new_w, new_h;
    } cases[] = {
        {1000, 800, 320, 200}, {640, 640, 300, 320}, {400, 300, 320, 200}, {300, 400, 200, 320},
        {2000, 5, 320, 1},     {5, 2000, 1, 320},    {100, 60, 100, 60},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        AvatarImage image;
        // The result is ignored on purpose: most of these pictures fail the check for their size,
        // and the resize works on the bytes the image keeps all the same.
        image.check(img::png(c.w, c.h));
        // Succeeds for 100 x 60 too, which needs no shrinking and keeps its size.
        ASSERT_TRUE(avatar_image_resize(image));
        EXPECT_TRUE(image.checked());
        const Decoded d = decode(image.bytes());
        EXPECT_EQ(d.w, c.new_w);
        EXPECT_EQ(d.h, c.new_h);
        EXPECT_EQ(d.n, 3);
    }
}

TEST(AvatarImageResize, RefusesSizesBeyondTheCapsAndUndecodableBytes) {
    // Each pair breaks a cap in its own way: both sides, one side by a single pixel (16,385
    // against 16,384), and the area alone, as 10,000 x 4,001 is 40,010,000 pixels with both sides
    // allowed.
    for (const auto& [w, h] : {std::pair{30000u, 30000u}, {16385u, 10u}, {10000u, 4001u}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        AvatarImage image;
        const std::string bomb = img::png_header_only(w, h);
        image.check(bomb);
        EXPECT_FALSE(avatar_image_resize(image));
        EXPECT_FALSE(image.prepare());
        // A refusal must leave the image as it was, with the original bytes.
        EXPECT_EQ(image.bytes(), bomb);
    }
    AvatarImage broken;
    // 500 x 500 is within the decode caps, so it is the missing picture data that makes the resize
    // fail.
    broken.check(img::jpeg(500, 500).substr(0, 300));
    EXPECT_FALSE(avatar_image_resize(broken));
    EXPECT_FALSE(broken.checked());
}

TEST(AvatarImagePrepare, MakesWhatItCanUploadable) {
    std::string big_small_jpeg = img::jpeg(50, 40);
    // The picture is small enough at 50 x 40 and only the bytes are too many. Encoding it again
    // drops the padding and keeps the size.
    big_small_jpeg.resize(kAvatarMaxBytes + 1, '\0');
    std::string big_gif = img::gif(4, 4, {{1, 2, 3}});
    big_gif.resize(kAvatarMaxBytes + 1, '\0');
    const struct {
        const char* name;
        std::string bytes;
        bool prepared;
        int w, h;  // of the result when prepared
        // Whether the bytes must differ from the input; a picture that already fits has to be
        // uploaded byte for byte.
        bool reencoded;
    } cases[] = {
        {"jpeg 400x300", img::jpeg(400, 300), true, 320, 200, true},
        {"png 1000x800", img::png(1000, 800), true, 320, 200, true},
        {"png 100x100 already fine", img::png(100, 100), true, 100, 100, false},
        {"jpeg over the byte limit with small pixels", big_small_jpeg, true, 50, 40, true},
        {"gif", img::gif(300, 3, {{1, 1, 1}}), true, 300, 3, false},
        {"gif over 320 wide: an animation is not shrunk", img::gif(500, 3, {{1, 1, 1}}), false, 0, 0, false},
        {"gif over the byte limit", big_gif, false, 0, 0, false},
        {"animated png", img::animated(img::png(400, 400)), false, 0, 0, false},
        {"not an image", "hello", false, 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AvatarImage image;
        image.check(c.bytes);
        EXPECT_EQ(image.prepare_for_upload(), c.prepared);
        const std::string data = image.data();
        EXPECT_EQ(data.empty(), !c.prepared);
        // The sizes in the table are zeros for the refused cases and must not be compared.
        if (!c.prepared) continue;
        const Decoded d = decode(data);
        EXPECT_EQ(d.w, c.w);
        EXPECT_EQ(d.h, c.h);
        EXPECT_EQ(data != c.bytes, c.reencoded);
        if (c.reencoded) {
            // Whatever the input was, JPEG included, a re-encoded picture is a PNG.
            EXPECT_EQ(data.compare(0, 4, "\x89PNG"), 0);
        }
    }
}

TEST(AvatarImageLoadFile, ReadsSmallFilesAndRefusesLargeOrMissingOnes) {
    cvtest::TempDir dir;
    AvatarImage image;
    EXPECT_TRUE(image.load_file(dir.write("a.png", img::png(20, 20))));
    EXPECT_FALSE(image.data().empty());
    EXPECT_FALSE(image.load_file(dir.file("missing.png")));
    // The same object held a good picture a moment ago, so a failed load must clear it; otherwise
    // the old avatar could be uploaded in place of the missing one.
    EXPECT_TRUE(image.bytes().empty());
    // A sparse file one byte over the cap: refused before anything is read.
    const std::string huge = dir.write("huge.jpg", img::jpeg(10, 10));
    std::filesystem::resize_file(huge, kAvatarMaxFileBytes + 1);
    EXPECT_FALSE(image.load_file(huge));
    EXPECT_TRUE(image.bytes().empty());
}

TEST(GifFirstFrame, DecodesOnlyTheFirstFrameWithinTheCaps) {
    // The two frames differ in colour, so the pixel values below tell which one was decoded.
    const auto two_frames = img::gif(3, 2, {{200, 10, 20}, {5, 250, 5}}, 2);
    const auto png = first_frame_png(two_frames);
    ASSERT_TRUE(png);
    const Decoded d = decode(*png);
    ASSERT_EQ(d.w, 3);
    ASSERT_EQ(d.h, 2);
    ASSERT_EQ(d.n, 4);
    // 3 x 2 gives 6 pixels of 4 bytes each, and each must be the first frame's colour, fully
    // opaque.
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(d.pixels[i * 4 + 0], 200);
        EXPECT_EQ(d.pixels[i * 4 + 1], 10);
        EXPECT_EQ(d.pixels[i * 4 + 2], 20);
        EXPECT_EQ(d.pixels[i * 4 + 3], 255);
    }
    // The first image is decoded at its own size, whatever the screen.
    const auto on_a_screen = first_frame_png(img::gif(2, 3, {{7, 8, 9}}, 1, 300, 200));
    ASSERT_TRUE(on_a_screen);
    const Decoded small = decode(*on_a_screen);
    EXPECT_EQ(small.w, 2);
    EXPECT_EQ(small.h, 3);
    EXPECT_EQ(small.pixels[0], 7);
    // A screen or first image over 320 per side is refused before any decode.
    EXPECT_FALSE(first_frame_png(img::gif(2, 2, {{1, 2, 3}}, 1, 30000, 30000)));
    // 16,000 x 2,500 is exactly 40,000,000 pixels, which the decode caps still allow, so only the
    // limit of 320 per side can refuse it.
    EXPECT_FALSE(first_frame_png(img::gif(1, 1, {{1, 2, 3}}, 1, 16000, 2500)));
    // Here the screen is small and the first image too wide, so testing the screen alone would let
    // it through.
    EXPECT_FALSE(first_frame_png(img::gif(321, 1, {{1, 2, 3}}, 1, 10, 10)));
    EXPECT_FALSE(first_frame_png(two_frames.substr(0, 20)));
    EXPECT_FALSE(first_frame_png("GIF89a"));
    // A still image takes the same call, and a JPEG whose tables are malformed must give nothing
    // and not end the process.
    EXPECT_FALSE(first_frame_png(img::overlong_huffman_table(img::jpeg(8, 8))));
    EXPECT_FALSE(first_frame_png("\xFF" + img::overlong_huffman_table(img::jpeg(8, 8))));  // behind a fill byte
}

}  // namespace
}  // namespace com::corvelant::client::ui
