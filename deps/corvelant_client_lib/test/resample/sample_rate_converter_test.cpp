#include "resample/sample_rate_converter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace com::corvelant::audio {
namespace {

constexpr double kPi = 3.14159265358979323846;

std::vector<int16_t> tone(double hz, int rate, int frames, int64_t start, double amplitude = 10000.0) {
    std::vector<int16_t> samples(frames);
    for (int i = 0; i < frames; ++i) {
        samples[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * kPi * hz * double(start + i) / rate)));
    }
    return samples;
}

TEST(SampleRateConverter, EqualFrameCountsLeaveTheBufferUntouched) {
    Sample_Rate_Converter<short> converter;
    ASSERT_EQ(converter.configure(480, 480, 2), 0);
    Audio_Buffer buffer(false);
    std::vector<int16_t> in(960);
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int16_t>(i * 7);
    buffer.importSamples16(in, 2, true, 0x3);
    EXPECT_EQ(converter.convert(buffer), 960u);
    std::vector<int16_t> out(960);
    buffer.exportSamples16(out, true, true);
    EXPECT_EQ(out, in);
}

TEST(SampleRateConverter, ZeroArgumentKeepsThePreviousConfiguration) {
    Sample_Rate_Converter<short> converter;
    ASSERT_EQ(converter.configure(441, 480, 1), 0);
    const BlockResampler* before = converter.resampler(0);
    EXPECT_EQ(converter.configure(0, 480, 1), -1);
    EXPECT_EQ(converter.configure(441, 0, 1), -1);
    EXPECT_EQ(converter.configure(441, 480, 0), -1);
    EXPECT_EQ(converter.resampler(0), before);
    EXPECT_EQ(before->inFrames(), 441u);
}

TEST(SampleRateConverter, FewerChannelsKeepTheFirstResampler) {
    Sample_Rate_Converter<short> converter;
    ASSERT_EQ(converter.configure(441, 480, 2), 0);
    const BlockResampler* first = converter.resampler(0);
    ASSERT_EQ(converter.configure(441, 480, 1), 0);
    EXPECT_EQ(converter.resampler(0), first);
    EXPECT_EQ(converter.resampler(1), nullptr);
    // A new frame count rebuilds it.
    ASSERT_EQ(converter.configure(160, 480, 1), 0);
    EXPECT_EQ(converter.resampler(0)->inFrames(), 160u);
}

TEST(SampleRateConverter, MoreChannelsThanConfiguredThrow) {
    Sample_Rate_Converter<short> converter;
    ASSERT_EQ(converter.configure(441, 480, 1), 0);
    Audio_Buffer buffer(false);
    buffer.importSamples16(std::vector<int16_t>(882), 2, true, 0x3);
    EXPECT_THROW(converter.convert(buffer), std::out_of_range);
}

// Consecutive chunks of a tone come out as one continuous tone at the new rate: after the filter
// delay, every output sample matches the ideal tone, also across chunk seams.
struct RateRow {
    int inRate;
    int outRate;
    int channels;
};

class SampleRateConverterRows : public ::testing::TestWithParam<RateRow> {};

TEST_P(SampleRateConverterRows, ChunksJoinIntoOneContinuousTone) {
    const RateRow row = GetParam();
    const int inFrames = row.inRate / 100;
    const int outFrames = row.outRate / 100;
    const double hz = 440.0;
    Sample_Rate_Converter<short> converter;
    ASSERT_EQ(converter.configure(inFrames, outFrames, row.channels), 0);
    const double delayIn = double(converter.resampler(0)->taps()) / 2.0;
    Audio_Buffer buffer(false);
    double worst = 0.0;
    for (int chunk = 0; chunk < 20; ++chunk) {
        std::vector<int16_t> mono = tone(hz, row.inRate, inFrames, int64_t(chunk) * inFrames);
        std::vector<int16_t> interleaved(mono.size() * row.channels);
        for (size_t i = 0; i < mono.size(); ++i) {
            for (int c = 0; c < row.channels; ++c) interleaved[i * row.channels + c] = c == 0 ? mono[i] : int16_t(-mono[i]);
        }
        buffer.importSamples16(interleaved, uint16_t(row.channels), true, row.channels == 1 ? 1 : 3);
        ASSERT_EQ(converter.convert(buffer), uint64_t(outFrames * row.channels));
        ASSERT_EQ(buffer.frameCount(), uint64_t(outFrames));
        std::vector<int16_t> out(outFrames * row.channels);
        buffer.exportSamples16(out, true, true);
        if (chunk < 2) continue;  // the filter fills up
        for (int j = 0; j < outFrames; ++j) {
            double t = (double(chunk) * outFrames + j) / row.outRate - delayIn / row.inRate;
            double expected = 10000.0 * std::sin(2 * kPi * hz * t);
            worst = std::max(worst, std::fabs(out[j * row.channels] - expected));
            if (row.channels == 2) {
                EXPECT_EQ(out[j * 2 + 1], -out[j * 2]) << j;
            }
        }
    }
    EXPECT_LT(worst, 60.0);  // about -45 dB of the tone
}

INSTANTIATE_TEST_SUITE_P(Rates, SampleRateConverterRows,
                         ::testing::Values(RateRow{44100, 48000, 1}, RateRow{48000, 44100, 1}, RateRow{16000, 48000, 2},
                                           RateRow{48000, 8000, 1}, RateRow{48000, 16000, 2}, RateRow{32000, 48000, 1}));

TEST(SampleRateConverter, DownsamplingRemovesToneAboveTheNewBand) {
    Sample_Rate_Converter<short> converter;
    ASSERT_EQ(converter.configure(480, 80, 1), 0);
    Audio_Buffer buffer(false);
    double peak = 0.0;
    for (int chunk = 0; chunk < 10; ++chunk) {
        buffer.importSamples16(tone(10000.0, 48000, 480, int64_t(chunk) * 480), 1, true, 1);
        converter.convert(buffer);
        std::vector<int16_t> out(80);
        buffer.exportSamples16(out, true, true);
        if (chunk < 2) continue;
        for (int16_t s : out) peak = std::max(peak, std::fabs(double(s)));
    }
    EXPECT_LT(peak, 100.0);  // a 10 kHz tone has no place at 8 kHz
}

}  // namespace
}  // namespace com::corvelant::audio
