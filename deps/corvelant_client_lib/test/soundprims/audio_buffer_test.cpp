/*
 * Sends samples through Audio_Buffer and back. An import turns interleaved 16-bit or float input
 * into float planes, one per channel, after picking channels by mask or averaging them to mono. An
 * export converts back with rounding and clamping, and can restore the channel layout of the last
 * import.
 */
#include "soundprims/audio_buffer.h"

#include <gtest/gtest.h>

#include <numeric>
#include <stdexcept>
#include <vector>

using com::corvelant::audio::Audio_Buffer;

TEST(AudioBuffer, StereoRoundTripAndChannelSelection) {
    std::vector<int16_t> in(960);
    // Values that all differ expose swapped channels or shifted frames.
    std::iota(in.begin(), in.end(), -480);
    Audio_Buffer buffer(/*monoMix=*/false);
    buffer.importSamples16(in, 2, /*interleaved=*/true, Audio_Buffer::ALL_CHANNELS);
    EXPECT_EQ(buffer.frameCount(), 480u);
    EXPECT_EQ(buffer.channelCount(), 2);
    EXPECT_EQ(buffer.samples()[0], -480.0f);   // left plane first
    EXPECT_EQ(buffer.samples()[480], -479.0f);  // then the right plane
    std::vector<int16_t> out(960);
    buffer.exportSamples16(out, true, false);
    EXPECT_EQ(out, in);

    // Mask 1 keeps only channel 0.
    buffer.importSamples16(in, 2, true, /*mask=*/1);
    EXPECT_EQ(buffer.channelCount(), 1);
    // The 99 shows that restoring the layout writes zeros into the dropped channel instead of
    // skipping it.
    std::fill(out.begin(), out.end(), 99);
    buffer.exportSamples16(out, true, /*restoreLayout=*/true);
    for (size_t s = 0; s < 480; ++s) {
        ASSERT_EQ(out[2 * s], in[2 * s]);
        ASSERT_EQ(out[2 * s + 1], 0);
    }
}

TEST(AudioBuffer, MonoMixAveragesAndRestoresWithGain) {
    Audio_Buffer buffer(/*monoMix=*/true);
    std::vector<int16_t> frame = {100, 300};
    buffer.importSamples16(frame, 2, true, Audio_Buffer::ALL_CHANNELS);
    EXPECT_EQ(buffer.samples()[0], 200.0f);
    std::vector<int16_t> mono(1);
    buffer.exportSamples16(mono, true, false);
    EXPECT_EQ(mono[0], 200);
    std::vector<int16_t> restored(2);
    buffer.exportSamples16(restored, true, true);
    // The mean of 200 goes to both channels with a gain of about 0.7, giving 140.
    EXPECT_EQ(restored, (std::vector<int16_t>{140, 140}));
}

TEST(AudioBuffer, SampleConversions) {
    Audio_Buffer buffer(false);
    std::vector<float> in = {1.0f, -1.0f};
    buffer.importSamplesFloat(in, 1, true, Audio_Buffer::ALL_CHANNELS);
    // The scale depends on the sign, 32767 above zero and 32768 below, so both ends of the float
    // range reach the 16-bit limits.
    EXPECT_EQ(buffer.samples()[0], 32767.0f);
    EXPECT_EQ(buffer.samples()[1], -32768.0f);
    struct Row {
        float stored;
        int16_t out;
    } rows[] = {{32766.4f, 32766}, {32766.5f, 32767}, {40000.0f, 32767}, {-2.5f, -3},
                {2.5f, 3},         {-32767.5f, -32768}, {-32767.4f, -32767}, {0.4f, 0}};
    // Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3. Values beyond the range, such
    // as 40000, are clamped.
    for (const Row& r : rows) EXPECT_EQ(Audio_Buffer::toSample16(r.stored), r.out) << r.stored;
    EXPECT_FLOAT_EQ(Audio_Buffer::toSampleFloat(-32768.0f), -1.0f);
    EXPECT_FLOAT_EQ(Audio_Buffer::toSampleFloat(32767.0f), 1.0f);
}

TEST(AudioBuffer, EmptyBufferAndModeChange) {
    Audio_Buffer buffer(false);
    std::vector<int16_t> out = {5, 5};
    buffer.exportSamples16(out, true, false);
    EXPECT_EQ(out, (std::vector<int16_t>{5, 5}));  // nothing written before an import

    std::vector<int16_t> in = {1, 2, 3, 4};
    buffer.importSamples16(in, 2, true, Audio_Buffer::ALL_CHANNELS);
    // Setting the mode it already has keeps the two frames; a real change drops them, as they were
    // stored for the other layout.
    buffer.setMonoMix(false);
    EXPECT_EQ(buffer.frameCount(), 2u);
    buffer.setMonoMix(true);
    EXPECT_EQ(buffer.frameCount(), 0u);
    EXPECT_EQ(buffer.channelCount(), 1);
}

TEST(AudioBuffer, ChannelBeyondTheMaskThrows) {
    Audio_Buffer buffer(false);
    std::vector<int16_t> in(65, 1);
    // The 65th channel has no bit in the mask, so selecting by mask throws. ALL_CHANNELS takes
    // every channel without that lookup.
    EXPECT_THROW(buffer.importSamples16(in, 65, true, 1), std::out_of_range);
    EXPECT_NO_THROW(buffer.importSamples16(in, 65, true, Audio_Buffer::ALL_CHANNELS));
    EXPECT_EQ(buffer.channelCount(), 65);
}
