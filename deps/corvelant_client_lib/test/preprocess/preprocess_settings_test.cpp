#include "preprocess/preprocess_settings.h"

#include <gtest/gtest.h>

#include <limits>

namespace com::corvelant::audio {
namespace {

// Each row writes a value (or only reads when `write` is null) and reads the key back.
TEST(PreProcessSettings, Table) {
    struct Row {
        const char* key;
        const char* write;
        uint16_t code;
        const char* readBack;  // null: the read itself fails with 2305
    };
    const Row rows[] = {
        {"name", nullptr, 0, "Corvelant Audio Capture Preprocessor"},
        {"name", "x", 2305, "Corvelant Audio Capture Preprocessor"},
        {"aec", nullptr, 0, "false"},
        {"aec", "true", 0, "true"},
        {"echo_canceling", nullptr, 0, "true"},
        {"aec", "1", 0, "false"},  // only "true" switches on
        {"vad", "true", 0, "true"},
        {"vad_rnn", "false", 0, "true"},
        {"vad_mode", nullptr, 0, "0"},
        {"vad_mode", "3", 0, "3"},
        {"vad_mode", "4", 1538, "3"},
        {"vad_mode", "-1", 1538, "3"},
        {"vad_mode", "x", 2305, "3"},
        {"voiceactivation_level", nullptr, 0, "-40.0000"},
        {"voiceactivation_level", "-30", 0, "-30.0000"},
        {"voiceactivation_level", "loud", 2305, "-30.0000"},
        {"vad_likelihood", nullptr, 0, "0.50"},
        {"vad_likelihood", "0.25", 0, "0.25"},
        {"vad_likelihood", "1.5", 1538, "0.25"},
        {"vad_likelihood", "0", 0, "0.00"},
        {"vad_extrabuffersize", nullptr, 0, "2"},
        {"vad_extrabuffersize", "0", 0, "1"},
        {"vad_extrabuffersize", "255", 0, "255"},
        {"vad_extrabuffersize", "300", 2305, "255"},
        {"denoise", nullptr, 0, "true"},
        {"denoise", "no", 0, "false"},
        {"denoiser_level", "3", 0, "3"},
        {"denoiser_level", "4", 2305, "3"},
        {"agc", "true", 0, "false"},
        {"agc_extra_saturation_margin_db", nullptr, 0, "4.00"},
        {"agc_extra_saturation_margin_db", "6.5", 0, "6.50"},
        {"Vad", "true", 2305, nullptr},
        {"unknown", nullptr, 0, nullptr},
    };
    PreProcessSettings settings;
    for (const Row& row : rows) {
        if (row.write) {
            EXPECT_EQ(settings.set(row.key, row.write), row.code) << row.key << "=" << row.write;
        }
        std::string value = "untouched";
        if (row.readBack) {
            EXPECT_EQ(settings.get(row.key, value), 0) << row.key;
            EXPECT_EQ(value, row.readBack) << row.key;
        } else {
            EXPECT_EQ(settings.get(row.key, value), 2305) << row.key;
            EXPECT_EQ(value, "untouched");
        }
    }
    EXPECT_EQ(settings.extraBufferEnabled.load(), 1);
    ASSERT_EQ(settings.set("vad_extrabuffersize", "1"), 0);
    EXPECT_EQ(settings.extraBufferEnabled.load(), 0);
}

TEST(PreProcessSettings, LevelUnits) {
    EXPECT_EQ(PreProcessSettings::powerToDb(0.0f), std::numeric_limits<float>::lowest());
    EXPECT_NEAR(PreProcessSettings::powerToDb(0.0095f), 0.0f, 1e-5f);
    EXPECT_NEAR(PreProcessSettings::dbToPower(-30.0f), 0.0095e-3f, 1e-9f);
}

}  // namespace
}  // namespace com::corvelant::audio
