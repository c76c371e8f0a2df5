#include "levelmeter/speech_level_meter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace com::corvelant::audio {
namespace {

constexpr double kPi = 3.14159265358979323846;

std::vector<int16_t> tone(double hz, int rate, int frames, int channels, bool antiPhase, int chunk) {
    std::vector<int16_t> samples(size_t(frames) * channels);
    for (int i = 0; i < frames; ++i) {
        auto v = static_cast<int16_t>(8000.0 * std::sin(2 * kPi * hz * double(chunk * frames + i) / rate));
        for (int c = 0; c < channels; ++c) samples[i * channels + c] = (antiPhase && c == 1) ? int16_t(-v) : v;
    }
    return samples;
}

// The level of the last of a few chunks (the analysis window spans more than one chunk).
float levelOf(double hz, int rate, int channels, bool antiPhase, Speech_Level_Meter& meter) {
    Audio_Buffer buffer(false);
    float level = 0.0f;
    for (int chunk = 0; chunk < 5; ++chunk) {
        buffer.importSamples16(tone(hz, rate, rate / 100, channels, antiPhase, chunk), uint16_t(channels), true,
                               channels == 1 ? 1 : 3);
        level = meter.measure(buffer, rate);
    }
    return level;
}

// The meter leaves the analysis state's voice detector as it is made (off): asking for it makes the
// library print a warning on every capture start.
TEST(SpeechLevelMeter, PrintsNothingWhenItStarts) {
    ::testing::internal::CaptureStderr();
    {
        Speech_Level_Meter meter;
        (void)levelOf(440.0, 48000, 1, false, meter);
        (void)levelOf(440.0, 16000, 1, false, meter);  // a second state for another rate
    }
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed, "");
}

TEST(SpeechLevelMeter, SilenceIsZero) {
    Speech_Level_Meter meter;
    EXPECT_EQ(levelOf(0.0, 48000, 1, false, meter), 0.0f);
    EXPECT_EQ(meter.firstBin(), 6);
    EXPECT_EQ(meter.lastBin(), 40);
}

TEST(SpeechLevelMeter, ToneInsideTheBandIsFarLouderThanOneAboveIt) {
    Speech_Level_Meter inBand, aboveBand;
    const float oneKilohertz = levelOf(1000.0, 48000, 1, false, inBand);
    const float fourKilohertz = levelOf(4000.0, 48000, 1, false, aboveBand);
    EXPECT_GT(oneKilohertz, 0.0095f);                  // well above 0 dB
    EXPECT_GT(oneKilohertz, 100.0f * fourKilohertz);   // at least 20 dB apart
}

TEST(SpeechLevelMeter, AntiPhaseStereoIsSilence) {
    Speech_Level_Meter meter;
    EXPECT_EQ(levelOf(1000.0, 48000, 2, true, meter), 0.0f);
    Speech_Level_Meter inPhase;
    EXPECT_GT(levelOf(1000.0, 48000, 2, false, inPhase), 0.0095f);
}

TEST(SpeechLevelMeter, NewRateRebuildsTheBinRange) {
    Speech_Level_Meter meter;
    levelOf(1000.0, 48000, 1, false, meter);
    EXPECT_GT(levelOf(1000.0, 44100, 1, false, meter), 0.0095f);
    EXPECT_EQ(meter.firstBin(), 6);
    EXPECT_EQ(meter.lastBin(), 40);
}

}  // namespace
}  // namespace com::corvelant::audio
