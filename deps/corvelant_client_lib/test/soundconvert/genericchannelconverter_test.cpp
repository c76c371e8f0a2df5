/*
 * Runs 16-bit blocks through converters made from an input speaker mask, an output mask and a
 * placement value, and compares samples, result and written mask. Output and mask start with
 * marker values, so the tests can tell a position that was skipped from one that was set to zero.
 */
#include "soundconvert/genericchannelconverter.h"

#include <gtest/gtest.h>

#include <vector>

namespace {
struct Result {
    bool ok;
    uint32_t written;
    std::vector<int16_t> out;
};

Result run(uint32_t inMask, uint32_t outMask, int placement, std::vector<int16_t> in, size_t outSize) {
    auto converter = GenericChannelConverter::create(inMask, outMask, placement);
    EXPECT_TRUE(converter);
    Result r{false, 0xDEAD, std::vector<int16_t>(outSize, 111)};
    r.ok = converter->convert(in, r.out, r.written);
    return r;
}
}  // namespace

TEST(GenericChannelConverter, LayoutTable) {
    constexpr int16_t U = 111;  // untouched
    // The written mask counts output positions, not speaker bits: the single speaker 0x4 is
    // reported as 0x1. Averages leave out the fourth 5.1 sample, so 5.1 to stereo gives (30+9+3)/3
    // = 14 and (60+9+6)/3 = 25. The 7.1 to 5.1 row fits weights of 3/4 and 3/8: 100*3/4 + 1000*3/8
    // = 450.
    struct Row {
        const char* what;
        uint32_t in, out;
        int placement;
        std::vector<int16_t> input;
        std::vector<int16_t> expected;
        uint32_t written;
    } rows[] = {
        {"mono->stereo", 0x40000000, 0x3, 2, {-7}, {-7, -7}, 0x3},
        {"mono->5.1 center", 0x40000000, 0x3F, 1, {100}, {U, U, 100, U, U, U}, 0x4},
        {"mono->5.1 front pair", 0x40000000, 0x3F, 2, {100}, {100, 100, U, U, U, U}, 0x3},
        {"mono->5.1 all", 0x40000000, 0x3F, 3, {100}, {40, 40, 40, 40, 40, 40}, 0x37},
        {"mono->1 speaker limits", 0x40000000, 0x4, 3, {30000}, {32767}, 0x1},
        {"stereo->mono truncates", 0x3, 0x40000000, 0, {3, -4}, {0}, 0x1},
        {"near->front copies", 0x30000000, 0x3, 0, {5, -6}, {5, -6}, 0x3},
        {"stereo->5.1 front", 0x3, 0x3F, 2, {10, 20}, {10, 20, U, U, U, U}, 0x3},
        {"stereo->5.1 spread", 0x3, 0x3F, 3, {10, 20}, {5, 10, U, U, 5, 10}, 0x33},
        {"5.1->stereo", 0x3F, 0x3, 0, {30, 60, 9, 1000, 3, 6}, {14, 25}, 0x3},
        {"5.1->mono skips LFE", 0x3F, 0x40000000, 0, {10, 20, 30, 1000, 40, 50}, {30}, 0x1},
        {"quad->mono", 0x33, 0x40000000, 0, {1, 2, 3, 5}, {2}, 0x1},
        {"5.1->7.1", 0x3F, 0x63F, 0, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6, U, U}, 0x3F},
        {"7.1->5.1", 0x63F, 0x3F, 0, {100, 200, 8, 0, 40, 80, 1000, 2000}, {450, 900, 6, 0, 405, 810}, 0x3F},
    };
    for (const Row& r : rows) {
        Result got = run(r.in, r.out, r.placement, r.input, r.expected.size());
        EXPECT_TRUE(got.ok) << r.what;
        EXPECT_EQ(got.out, r.expected) << r.what;
        EXPECT_EQ(got.written, r.written) << r.what;
    }
}

TEST(GenericChannelConverter, StereoToSurroundWithoutSidesFails) {
    // The output mask has neither front bit (0x3). Here the written mask is cleared although the
    // samples stay untouched.
    Result got = run(0x3, 0x104, 2, {1, 2}, 2);
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.written, 0u);
    EXPECT_EQ(got.out, (std::vector<int16_t>{111, 111}));
}

TEST(GenericChannelConverter, ShortOutputWritesNothing) {
    // Twelve samples are two 5.1 frames, which need 2 * 8 = 16 output samples. With 15 the call is
    // refused before even the written mask is set.
    Result got = run(0x3F, 0x63F, 0, std::vector<int16_t>(12, 5), 15);
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.written, 0xDEADu);
    EXPECT_EQ(got.out, std::vector<int16_t>(15, 111));
}

TEST(GenericChannelConverter, ZeroMaskGivesNoConverter) {
    EXPECT_FALSE(GenericChannelConverter::create(0, 0x3, 0));
    EXPECT_FALSE(GenericChannelConverter::create(0x3, 0, 0));
}
