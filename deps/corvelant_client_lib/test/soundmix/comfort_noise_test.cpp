/*
 * Drives Cng through its text settings and its process call, and checks the samples, the channel
 * mask and the return codes. Noise goes only into a buffer that is entirely zero, and the bits of
 * the channels it filled are then added to the mask. A fixed seed makes the output repeatable,
 * which the first test uses to compare exact values.
 */
#include "soundmix/comfort_noise.h"

#include <gtest/gtest.h>

#include <vector>

namespace com::corvelant::audio::playback {
namespace {

TEST(ComfortNoise, FirstSamplesAtUnityGain) {
    Cng cng(0x5EEED1F5);
    ASSERT_EQ(cng.setValue("comfort_noise_enabled", "true"), 0);
    ASSERT_EQ(cng.setValue("comfort_noise_volume_db", "0"), 0);
    std::vector<int16_t> samples(32, 0);
    uint32_t mask = 0;
    // The count covers the whole buffer, not frames: 32 samples in 2 channels are 16 frames, and
    // both channel bits get set.
    cng.process(samples.size(), samples.data(), 2, &mask);
    EXPECT_EQ(mask, 0x3u);
    // The first two values worked by hand: low[42] + high[15] = -2039 + 8, then accu -2048 + low[21] + high[31].
    EXPECT_EQ(samples[0], -2031);
    const std::vector<int16_t> golden = {-2031, -3, -6128, -6937, -1400, 1665, -583, -693, -166, 3062, -2651, 4102, 2032, 1242, 5230, 2696};
    EXPECT_EQ(std::vector<int16_t>(samples.begin(), samples.begin() + 16), golden);
}

TEST(ComfortNoise, OnlyAnAllZeroBufferGetsNoise) {
    Cng cng;
    ASSERT_EQ(cng.setValue("comfort_noise_enabled", "1"), 0);
    std::vector<int16_t> samples(480, 0);
    // One non-zero sample among 480 is enough to keep the noise out, so the mask stays 0x10. The
    // later call adds bit 0 to it and gives 0x11.
    samples[300] = 1;
    uint32_t mask = 0x10;
    cng.process(samples.size(), samples.data(), 1, &mask);
    EXPECT_EQ(mask, 0x10u);
    samples[300] = 0;
    cng.process(samples.size(), samples.data(), 1, &mask);
    int nonZero = 0;
    for (int16_t s : samples) {
        EXPECT_LE(std::abs(s), 64);  // -60 dB of a noise that swings within about +-30000
        nonZero += s != 0;
    }
    EXPECT_GT(nonZero, 0);
    EXPECT_EQ(mask, 0x11u);
}

TEST(ComfortNoise, SettingsTable) {
    Cng cng;
    struct Row {
        const char* key;
        const char* value;
        uint16_t code;
        bool enabled;
    };
    // The rows share one Cng, so their order matters: "yes" is accepted but switches the noise
    // off, and the "1" after it must switch it on again for the later rows to hold.
    const Row rows[] = {{"comfort_noise_enabled", "true", 0, true},   {"comfort_noise_enabled", "yes", 0, false},
                        {"comfort_noise_enabled", "1", 0, true},      {"comfort_noise_volume_db", "abc", 2305, true},
                        {"comfort_noise_volume_db", "-20", 0, true},  {"other", "1", 1538, true}};
    for (const Row& row : rows) {
        EXPECT_EQ(cng.setValue(row.key, row.value), row.code) << row.key << "=" << row.value;
        EXPECT_EQ(cng.enabled(), row.enabled) << row.key << "=" << row.value;
    }
    // Left by the -20 row: 10^(-20/20) = 0.1.
    EXPECT_NEAR(cng.gain(), 0.1f, 1e-5f);
    // 31 dB is accepted with code 0 and reported back by volumeDb, yet the gain becomes 0.
    ASSERT_EQ(cng.setValue("comfort_noise_volume_db", "31"), 0);
    EXPECT_EQ(cng.gain(), 0.0f);
    EXPECT_EQ(cng.volumeDb(), 31.0f);
}

TEST(ComfortNoise, DisabledDoesNothingAndSeedsDiffer) {
    Cng a, b;
    EXPECT_EQ(b.seed(), a.seed() + 1);
    std::vector<int16_t> samples(16, 0);
    uint32_t mask = 0;
    a.process(samples.size(), samples.data(), 1, &mask);
    EXPECT_EQ(mask, 0u);
    ASSERT_EQ(a.setValue("comfort_noise_enabled", "true"), 0);
    ASSERT_EQ(b.setValue("comfort_noise_enabled", "true"), 0);
    ASSERT_EQ(a.setValue("comfort_noise_volume_db", "0"), 0);
    ASSERT_EQ(b.setValue("comfort_noise_volume_db", "0"), 0);
    std::vector<int16_t> other(16, 0);
    a.process(samples.size(), samples.data(), 1, &mask);
    b.process(other.size(), other.data(), 1, &mask);
    // Settings and input are equal, so the difference comes from the seeds.
    EXPECT_NE(samples, other);
}

}  // namespace
}  // namespace com::corvelant::audio::playback
