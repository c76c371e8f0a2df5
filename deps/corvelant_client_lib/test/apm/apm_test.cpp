/*
 * Checks the audio processing chain and the speech estimator on synthetic signals fed in 10 ms
 * chunks. The processor tests apply a config, push phase-continuous tones through one processor
 * and judge the output peak, together with whether a library instance was needed. The echo test
 * also feeds a reference stream ahead of each capture chunk. The estimator test uses samples on
 * the 16-bit scale instead of -1 to 1, and lets the estimator hear noise before the tone.
 */
#include "apm/corve_apm.h"
#include "apm/voice_activity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace com::corvelant::audio {
namespace {

constexpr double kPi = 3.14159265358979323846;

// The start is an absolute sample index, so consecutive chunks join without a phase jump: at 16
// kHz chunk 1 begins at sample 160, where chunk 0 ended. A jump would add clicks and disturb the
// measured peaks.
std::vector<float> tone(double hz, int rate, int frames, int64_t start, double amplitude) {
    std::vector<float> out(frames);
    for (int i = 0; i < frames; ++i) out[i] = float(amplitude * std::sin(2 * kPi * hz * double(start + i) / rate));
    return out;
}

TEST(CorveApm, TalkerGainControlNeedsNoLibraryInstanceAndRaisesQuietSpeech) {
    auto wrapper = createCorveApm();
    apm::Processor* p = wrapper->get();
    apm::Config config;
    config.gain_controller2.enabled = true;
    config.gain_controller2.fixed_digital.gain_db = 20.0f;
    config.gain_controller2.adaptive_digital.enabled = true;
    config.gain_controller2.adaptive_digital.extra_saturation_margin_db = 9.0f;
    p->ApplyConfig(config);
    const apm::StreamConfig stream{16000, 1, false};
    float peak = 0.0f;
    // 300 chunks of 10 ms give the adaptive gain three seconds to rise.
    for (int chunk = 0; chunk < 300; ++chunk) {
        std::vector<float> samples = tone(440.0, 16000, 160, chunk * 160, 0.003);  // about -53 dBFS
        float* plane = samples.data();
        ASSERT_EQ(p->ProcessStream(&plane, stream, stream, &plane), 0);
        // The peak is taken from the last chunk, leaving out the time in which the gain was still
        // climbing.
        if (chunk == 299) {
            for (float s : samples) peak = std::max(peak, std::fabs(s));
        }
    }
    EXPECT_FALSE(p->HasLibraryInstance());
    // The fixed 20 dB is a factor of 10 and lifts 0.003 to 0.03; the bound of 0.09 therefore
    // demands a further factor of 3, about 9.5 dB, from the adaptive stage.
    EXPECT_GT(peak, 0.003f * 10.0f * 3.0f);  // fixed 20 dB plus adaptive gain on top
    EXPECT_LT(peak, 1.0f);
}

TEST(CorveApm, LoudInputIsLimitedBelowFullScale) {
    apm::Processor p;
    apm::Config config;
    config.gain_controller2.enabled = true;
    config.gain_controller2.fixed_digital.gain_db = 20.0f;
    p.ApplyConfig(config);
    const apm::StreamConfig stream{48000, 1, false};
    // With 20 dB of gain a peak of 0.5 would become 5.0. A single chunk is processed, so the
    // limiter has to hold from the first samples on, without time to settle.
    std::vector<float> samples = tone(1000.0, 48000, 480, 0, 0.5);
    float* plane = samples.data();
    ASSERT_EQ(p.ProcessStream(&plane, stream, stream, &plane), 0);
    for (float s : samples) EXPECT_LE(std::fabs(s), 1.0f);
}

struct ChainResult {
    float outputPeak;
    int rms;
    bool library;
};

// 44.1 kHz stereo capture of a tone through the chain to 48 kHz mono; the echo reference is
// either silence or the very signal captured (a perfect echo).
ChainResult runChain(bool echoCanceller, bool referenceIsCapture) {
    apm::Processor p;
    apm::Config config;
    config.echo_canceller.enabled = echoCanceller;
    config.level_estimation.enabled = true;
    p.ApplyConfig(config);
    const apm::StreamConfig in{44100, 2, false};
    const apm::StreamConfig out{48000, 1, false};
    const apm::StreamConfig refConfig{48000, 1, false};
    std::vector<float> output(480);
    float* dest = output.data();
    // 441 frames at 44.1 kHz and 480 at 48 kHz both last 10 ms, so capture and reference stay
    // aligned through all two seconds.
    for (int chunk = 0; chunk < 200; ++chunk) {
        std::vector<float> left = tone(500.0, 44100, 441, chunk * 441, 0.3);
        std::vector<float> right = left;
        const float* src[2] = {left.data(), right.data()};
        std::vector<float> reference = tone(500.0, 48000, 480, chunk * 480, referenceIsCapture ? 0.3 : 0.0);
        float* ref = reference.data();
        // The reference goes in before the capture chunk of the same 10 ms, so the canceller
        // already knows the signal whose echo it has to remove.
        EXPECT_EQ(p.ProcessReverseStream(&ref, refConfig, refConfig, &ref), 0);
        p.ProcessStream(src, in, out, &dest);
    }
    // Each call overwrites the output buffer, so this is the peak of the last chunk, after the
    // canceller has had two seconds to adapt.
    float peak = 0.0f;
    for (float s : output) peak = std::max(peak, std::fabs(s));
    return {peak, p.LevelEstimatorRms(), p.HasLibraryInstance()};
}

TEST(CorveApm, CaptureAtAnotherRateComesOutAt48kHzAndTheEchoIsRemoved) {
    const ChainResult plain = runChain(false, false);
    EXPECT_TRUE(plain.library);  // the level estimator is the library's
    EXPECT_NEAR(plain.outputPeak, 0.3f, 0.02f);
    // The level is reported as positive decibels below full scale, so a larger number means a
    // quieter signal.
    EXPECT_GE(plain.rms, 10);  // a 0.3 sine is about -13 dBFS
    EXPECT_LE(plain.rms, 16);
    const ChainResult echo = runChain(true, true);
    // A tenth of the tone's 0.3 peak: at least 20 dB of echo must be gone.
    EXPECT_LT(echo.outputPeak, 0.03f);
}

TEST(VoiceActivityEstimator, ToneAboveNoiseIsSpeechAndNoiseIsNot) {
    VoiceActivityEstimator vad;
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 30.0f);
    // Starts at the failing end, so the check below cannot pass unless the estimator has lowered
    // it.
    float noiseProbability = 1.0f;
    for (int chunk = 0; chunk < 100; ++chunk) {
        std::vector<float> samples(480);
        for (float& s : samples) s = noise(rng);
        noiseProbability = vad.analyze(samples.data(), samples.size());
    }
    EXPECT_LT(noiseProbability, 0.2f);
    float speechProbability = 0.0f;
    // The same estimator continues after a second of noise, and has five chunks, 50 ms, to
    // recognise the tone.
    for (int chunk = 0; chunk < 5; ++chunk) {
        std::vector<float> samples = tone(300.0, 48000, 480, chunk * 480, 8000.0);
        for (float& s : samples) s += noise(rng);
        speechProbability = vad.analyze(samples.data(), samples.size());
    }
    EXPECT_GT(speechProbability, 0.9f);
    std::vector<float> silence(480, 0.0f);
    // A new estimator has no noise history, so digital silence must give exactly zero from the
    // first chunk.
    VoiceActivityEstimator fresh;
    EXPECT_EQ(fresh.analyze(silence.data(), silence.size()), 0.0f);
}

}  // namespace
}  // namespace com::corvelant::audio
