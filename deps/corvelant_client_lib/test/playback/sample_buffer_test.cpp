#include "playback/playback_sample_buffer_data.h"

#include <gtest/gtest.h>

#include <vector>

namespace com::corvelant::audio::playback {
namespace {

TEST(SampleBufferData, EqualRatesCopyAndRecordRuns) {
    Sample_Buffer_Data buffer;
    std::vector<int16_t> mono(480, 7);
    buffer.push(mono.data(), 480, 1, 48000, 48000);
    EXPECT_FALSE(buffer.hasResampler());
    RunList runs;
    std::vector<int16_t> out(960, 0);
    EXPECT_EQ(buffer.take(out.data(), 100, runs), 100);
    EXPECT_EQ(buffer.take(out.data() + 100, 500, runs), 380);
    EXPECT_EQ(runs, RunList{960});
    EXPECT_EQ(buffer.take(out.data(), 10, runs), 0);
    EXPECT_EQ(runs, RunList{960});
    std::vector<int16_t> stereo(960, 9);
    buffer.push(stereo.data(), 480, 2, 48000, 48000);
    EXPECT_EQ(buffer.take(out.data(), 480, runs), 480);
    EXPECT_EQ(runs, (RunList{960, 961}));
    EXPECT_EQ(out[959], 9);
}

TEST(SampleBufferData, OtherRatesResampleToTheMixingRate) {
    Sample_Buffer_Data buffer;
    std::vector<int16_t> period(320, 1000);  // 20 ms at 16 kHz
    RunList runs;
    std::vector<int16_t> out(4000);
    int produced = 0;
    for (int i = 0; i < 5; ++i) {
        buffer.push(period.data(), 320, 1, 16000, 48000);
        int got;
        while ((got = buffer.take(out.data(), 4000, runs)) > 0) produced += got;
    }
    EXPECT_TRUE(buffer.hasResampler());
    EXPECT_NEAR(produced, 5 * 960, 100);
    EXPECT_EQ(mono_destination_to_conversion_mode(0), 3);
    EXPECT_EQ(mono_destination_to_conversion_mode(1), 1);
    EXPECT_EQ(mono_destination_to_conversion_mode(2), 2);
}

}  // namespace
}  // namespace com::corvelant::audio::playback
