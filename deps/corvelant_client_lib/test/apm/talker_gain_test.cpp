// The talker gain control as a talker gets it (fixed 20 dB, adaptive, saturation protector with a
// 9 dB margin): steady tones from -40 to -6 dBFS come out clean and near the target level; with a
// spoken sentence, the noise between words is not lifted and a quiet talker catches up.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "apm/corve_apm.h"
#include "speech_fixture.h"
#include "tempdir/temp_dir.h"

namespace com::corvelant::audio {
namespace {

constexpr int kRate = 48000;
constexpr size_t kChunk = 480;

apm::Config talkerConfig() {
    apm::Config config;
    config.gain_controller2.enabled = true;
    config.gain_controller2.fixed_digital.gain_db = 20.0f;
    config.gain_controller2.adaptive_digital.enabled = true;
    config.gain_controller2.adaptive_digital.use_saturation_protector = true;
    config.gain_controller2.adaptive_digital.extra_saturation_margin_db = 9.0f;
    return config;
}

std::vector<float> process(apm::Processor& p, std::vector<float> samples) {
    const apm::StreamConfig stream{kRate, 1, false};
    for (size_t at = 0; at + kChunk <= samples.size(); at += kChunk) {
        float* plane = samples.data() + at;
        EXPECT_EQ(p.ProcessStream(&plane, stream, stream, &plane), 0);
    }
    return samples;
}

std::vector<float> gainControlled(const std::vector<float>& in) {
    apm::Processor p;
    p.ApplyConfig(talkerConfig());
    return process(p, in);
}

const char* const kSentence =
    "The quick brown fox jumps over the lazy dog, while five boxing wizards jump quickly past the old "
    "stone bridge near the river.";

std::vector<float> spoken(double active_dbfs) {
    cvtest::TempDir dir;
    std::vector<float> speech = speech_fixture::speak(dir.path(), kSentence, kRate);
    speech_fixture::scaleActiveLevel(speech, kChunk, active_dbfs);
    return speech;
}

TEST(TalkerGainControl, SteadyTonesComeOutCleanNearTheTarget) {
    for (double level : {-40.0, -30.0, -24.0, -18.0, -12.0, -6.0}) {
        const auto out = gainControlled(speech_fixture::tone(kRate, 4.0, 440.0, level));
        const float* last = out.data() + out.size() - kRate;  // the last second: settled
        EXPECT_LE(speech_fixture::thdPlusN(last, kRate, 440.0, kRate), 0.01) << level << " dBFS";
        // Loud tones are attenuated and quiet ones lifted to about the target (-20 dBFS RMS).
        EXPECT_NEAR(speech_fixture::rmsDb(last, kRate), -20.0, 3.0) << level << " dBFS";
    }
}

TEST(TalkerGainControl, NoiseBetweenWordsIsNotLifted) {
    std::vector<float> clean = spoken(-23.0);
    const auto hiss = speech_fixture::noise(clean.size(), -60.0, 11);
    std::vector<float> in(clean.size());
    for (size_t i = 0; i < in.size(); ++i) in[i] = clean[i] + hiss[i];
    const auto out = gainControlled(in);

    // Pause chunks after the first word: the clean speech is silent there.
    const auto speechLevels = speech_fixture::chunkLevels(clean, kChunk);
    double inEnergy = 0, outEnergy = 0;
    int pauses = 0;
    for (size_t c = 100; c < speechLevels.size(); ++c) {
        if (speechLevels[c] > -80.0) continue;
        inEnergy += std::pow(10.0, speech_fixture::rmsDb(in.data() + c * kChunk, kChunk) / 10.0);
        outEnergy += std::pow(10.0, speech_fixture::rmsDb(out.data() + c * kChunk, kChunk) / 10.0);
        ++pauses;
    }
    ASSERT_GT(pauses, 20) << "the sentence has pauses";
    EXPECT_LE(10.0 * std::log10(outEnergy / inEnergy), 6.0);
    // The speech itself comes out without distortion worth the name: little energy is added above
    // 5 kHz (the spoken input has almost none there after the speech tools' band limit).
    EXPECT_LT(speech_fixture::energyShareAbove(out, kRate, 5000.0),
              speech_fixture::energyShareAbove(in, kRate, 5000.0) * 2.0 + 0.002);
}

TEST(TalkerGainControl, AQuietTalkerEndsNearANormalOneAfterTwoSeconds) {
    const auto normal = gainControlled(spoken(-23.0));
    const auto quiet = gainControlled(spoken(-43.0));
    const auto clean = spoken(-23.0);
    const auto levels = speech_fixture::chunkLevels(clean, kChunk);
    // Output speech level of the chunks after two seconds that hold speech.
    auto activeLevel = [&](const std::vector<float>& out) {
        double energy = 0;
        int count = 0;
        for (size_t c = 200; c < levels.size(); ++c) {
            if (levels[c] < -45.0) continue;
            energy += std::pow(10.0, speech_fixture::rmsDb(out.data() + c * kChunk, kChunk) / 10.0);
            ++count;
        }
        return 10.0 * std::log10(energy / count);
    };
    EXPECT_NEAR(activeLevel(quiet), activeLevel(normal), 6.0);
}

}  // namespace
}  // namespace com::corvelant::audio
