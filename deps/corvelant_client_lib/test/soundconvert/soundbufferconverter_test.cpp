/*
 * Checks conversion between sample depths and channel counts byte by byte, for formats given at
 * run time. Each table row is turned into a converter, run over whole frames and compared with the
 * expected bytes, with guard bytes behind the block. The last test covers combinations that create
 * refuses by ending the process.
 */
#include "soundconvert/soundbufferconverter.h"

#include <gtest/gtest.h>

#include "corvelog/log.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// Raw bytes of samples in one format, little-endian.
std::vector<uint8_t> bytes16(std::initializer_list<int16_t> v) {
    std::vector<uint8_t> b;
    for (int16_t s : v) {
        // The low byte goes first: -7 becomes F9 FF.
        b.push_back(static_cast<uint8_t>(s & 0xFF));
        b.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
    }
    return b;
}
std::vector<uint8_t> bytesFloat(std::initializer_list<float> v) {
    std::vector<uint8_t> b(v.size() * 4);
    std::memcpy(b.data(), std::data(v), b.size());
    return b;
}

struct Row {
    const char* what;
    int inBits, inCh, outBits, outCh;
    std::vector<uint8_t> in;
    std::vector<uint8_t> out;
};

}  // namespace

TEST(SoundBufferConverter, ExactSamples) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Float scaling uses 32767 both ways, so -32768 becomes slightly less than -1.0, and 0.5 gives
    // 16383.5, cut to 16383. Going to 8 bits divides by 256 towards zero and adds 128, so -255
    // gives 128 and -256 gives 127. Going from 24 to 16 bits keeps the upper two bytes. Averaging
    // happens at 16 bits: 0, 128, 255 become -32768, 0, 32512, whose sum of -256 divided by 3 is
    // -85. A third output channel made from mono is silent, which is 0x80 at 8 bits.
    const Row rows[] = {
        {"16->float extremes", 16, 1, 32, 2, bytes16({-32768}), bytesFloat({-1.000030517578125f, -1.000030517578125f})},
        {"16->float max", 16, 1, 32, 1, bytes16({32767}), bytesFloat({1.0f})},
        {"float->16 truncates", 32, 1, 16, 2, bytesFloat({0.99999f}), bytes16({32766, 32766})},
        {"float->16 values", 32, 3, 16, 3, bytesFloat({1.0f, -1.0f, 0.5f}), bytes16({32767, -32767, 16383})},
        {"float->16 beyond full scale saturates", 32, 3, 16, 3, bytesFloat({1.001f, -1.001f, 1.5f}),
         bytes16({32767, -32768, 32767})},
        {"float->16 far below full scale saturates", 32, 1, 16, 1, bytesFloat({-7.0f}), bytes16({-32768})},
        {"float->16 nan is silence, infinities saturate", 32, 3, 16, 3, bytesFloat({nan, inf, -inf}),
         bytes16({0, 32767, -32768})},
        {"16->8", 16, 3, 8, 3, bytes16({-1, -255, -256}), {128, 128, 127}},
        {"16->8 more", 16, 3, 8, 3, bytes16({256, -32768, 32767}), {129, 0, 255}},
        {"8->16", 8, 3, 16, 3, {0, 128, 255}, bytes16({-32768, 0, 32512})},
        {"24->16", 24, 4, 16, 4, {0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80},
         bytes16({-1, 0, 32767, -32768})},
        {"16->24", 16, 1, 24, 2, bytes16({1}), {0x00, 0x01, 0x00, 0x00, 0x01, 0x00}},
        {"16->24 negative", 16, 1, 24, 1, bytes16({-1}), {0x00, 0xFF, 0xFF}},
        {"3->mono average", 16, 3, 16, 1, bytes16({1, 1, 0, -1, -1, 0, -2, -2, -1}), bytes16({0, 0, -1})},
        {"stereo->mono truncates", 16, 2, 16, 1, bytes16({-3, 0}), bytes16({-1})},
        {"mono->3 at 8 bits", 16, 1, 8, 3, bytes16({-32768}), {0x00, 0x00, 0x80}},
        {"mono->stereo", 16, 1, 16, 2, bytes16({-7}), bytes16({-7, -7})},
        {"4->stereo keeps 0 and 1", 16, 4, 16, 2, bytes16({5, 6, 7, 8}), bytes16({5, 6})},
        {"24 stereo->3", 24, 2, 16, 3, {0, 0x10, 0x00, 0, 0x20, 0x00}, bytes16({16, 32, 0})},
        {"8 3->mono averages", 8, 3, 16, 1, {0, 128, 255}, bytes16({-85})},
    };
    for (const Row& r : rows) {
        auto converter = SoundBufferConverter::create(r.inBits, r.inCh, r.outBits, r.outCh);
        ASSERT_TRUE(converter) << r.what;
        // Two extra bytes with a known value reveal a write beyond the expected block.
        std::vector<uint8_t> out(r.out.size() + 2, 0xAB);
        // The last argument counts frames, not samples: 18 bytes at 16 bits with 3 channels are 18
        // / 2 / 3 = 3 frames.
        converter->convert(r.in.data(), out.data(), 1 * static_cast<int32_t>(r.in.size() / (r.inBits / 8) / r.inCh));
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end() - 2), r.out) << r.what;
        EXPECT_EQ(out[out.size() - 2], 0xAB) << r.what << ": wrote past the block";
        EXPECT_EQ(out.back(), 0xAB) << r.what;
    }
}

TEST(SoundBufferConverter, RunTimeChannelCountsConvertEveryChannel) {
    auto converter = SoundBufferConverter::create(8, 10, 16, 10);
    EXPECT_EQ(converter->in_channels, 10);
    std::vector<uint8_t> in(20);
    // The largest value is 19 * 10 = 190, so each sample is distinct and fits in a byte. It has to
    // come out as 190 * 256 - 32768 = 15872.
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 10);
    std::vector<int16_t> out(20, 1);
    converter->convert(in.data(), out.data(), 2);
    for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], static_cast<int>(i) * 10 * 256 - 32768) << i;

    auto toTwelve = SoundBufferConverter::create(16, 1, 32, 12);
    int16_t sample = 32767;
    // Prefilled with 9.0 so that the zeros expected in channels 2 to 11 must have been written by
    // the converter.
    std::vector<float> wide(12, 9.0f);
    toTwelve->convert(&sample, wide.data(), 1);
    EXPECT_EQ(wide[0], 1.0f);
    EXPECT_EQ(wide[1], 1.0f);
    for (size_t c = 2; c < 12; ++c) EXPECT_EQ(wide[c], 0.0f);
}

TEST(SoundBufferConverter, NoFramesWritesNothing) {
    auto converter = SoundBufferConverter::create(16, 2, 8, 2);
    int16_t in[2] = {1, 2};
    uint8_t out[2] = {7, 7};
    converter->convert(in, out, 0);
    // A negative frame count is treated like zero and must not turn into a huge unsigned length.
    converter->convert(in, out, -3);
    EXPECT_EQ(out[0], 7);
    EXPECT_EQ(out[1], 7);
}

using SoundBufferConverterDeathTest = ::testing::Test;

// GoogleTest runs suites whose name ends in DeathTest before the others, which keeps the child
// processes away from threads that other tests may start.
TEST(SoundBufferConverterDeathTest, InvalidCombinationsEndTheProcess) {
    struct Bad {
        int a, b, c, d;
        const char* check;
    } rows[] = {
        {16, 2, 16, 2, "in_channels != out_channels"},
        {24, 2, 32, 2, "in_bit_depth == 16 \\|\\| out_bit_depth == 16"},
        {16, 3, 16, 4, "in_channels == 1 \\|\\| out_channels == 1"},
        {16, 0, 16, 0, "in_channels > 0 && out_channels > 0"},
    };
    for (const Bad& r : rows) {
        auto run = [&] {
            // EXPECT_EXIT matches only what the child prints to stderr, so the sink forwards the
            // log message there before the process ends.
            LogUser sink([](const char* message, int, const char*, uint64_t, const char*, const char*) {
                std::fprintf(stderr, "%s\n", message);
            });
            (void)SoundBufferConverter::create(r.a, r.b, r.c, r.d);
        };
        EXPECT_EXIT(run(), ::testing::ExitedWithCode(1), r.check);
    }
}
