/*
 * Checks the conversion between decibels and linear volume factors in both directions, and the
 * parsing of a level given as text. Levels at or below -200 dB count as silence, and levels above
 * 30 dB are refused.
 */
#include "soundmix/decibel.h"

#include <gtest/gtest.h>

#include <limits>

namespace com::corvelant::audio {
namespace {

TEST(Decibel, ToVolumeTable) {
    struct Row {
        float db;
        uint16_t code;
        float factor;
    };
    const Row rows[] = {{30.0f, 0, 31.6228f}, {0.0f, 0, 1.0f}, {-200.0f, 0, 0.0f}, {-199.9f, 0, 1.0116e-10f},
                        {-6.0206f, 0, 0.5f},  {30.01f, 1541, 7.0f},
                        {std::numeric_limits<float>::quiet_NaN(), 1541, 7.0f},
                        {std::numeric_limits<float>::infinity(), 1541, 7.0f},
                        {-std::numeric_limits<float>::infinity(), 0, 0.0f}};
    for (const Row& row : rows) {
        float factor = 7.0f;  // untouched on error
        EXPECT_EQ(decibel_to_volume(row.db, &factor), row.code) << row.db;
        // The tolerance scales with the expected factor, so the rows that expect 0 must match
        // exactly. At -199.9 dB the factor is still 10^(-9.995), not 0.
        EXPECT_NEAR(factor, row.factor, row.factor * 1e-3f) << row.db;
    }
}

TEST(Decibel, FromVolumeAndParsing) {
    EXPECT_EQ(volume_to_decibel(0.0f), -200.0f);
    EXPECT_NEAR(volume_to_decibel(1.0f), 0.0f, 1e-6f);
    EXPECT_NEAR(volume_to_decibel(0.5f), -6.0206f, 1e-3f);
    float factor = 0.0f;
    // Text that is no number and a number out of range have separate codes, 1540 and 1541.
    EXPECT_EQ(parse_decibel_volume("abc", &factor), 1540);
    EXPECT_EQ(parse_decibel_volume("31", &factor), 1541);
    EXPECT_EQ(parse_decibel_volume("6", &factor), 0);
    EXPECT_NEAR(factor, 1.9953f, 1e-3f);
}

}  // namespace
}  // namespace com::corvelant::audio
