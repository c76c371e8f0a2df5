// The speech-probability estimator on sustained and on quiet speech: a held vowel stays speech for
// ten seconds; syllables 20 dB above a -45 dBFS noise pass, the noise between them does not.
#include <gtest/gtest.h>

#include <vector>

#include "apm/voice_activity.h"
#include "speech_fixture.h"
#include "tempdir/temp_dir.h"

namespace com::corvelant::audio {
namespace {

constexpr int kRate = 48000;
// 10 ms at 48 kHz; the chunk counts below convert to time on that basis.
constexpr size_t kChunk = 480;
constexpr float kLikelihood = 0.5f;  // the default voice-activation likelihood

// The fixtures produce samples between -1 and 1 while the estimator works on the 16-bit scale,
// hence the factor of 32768 on a copy. The pointer must have kChunk readable samples behind it.
float analyze(VoiceActivityEstimator& vad, const float* samples) {
    std::vector<float> scaled(samples, samples + kChunk);
    for (float& s : scaled) s *= 32768.0f;
    return vad.analyze(scaled.data(), kChunk);
}

TEST(VoiceActivityFixtures, HeldVowelStaysSpeechForTenSeconds) {
    const auto lead = speech_fixture::noise(kRate, -60.0, 3);
    const auto vowel = speech_fixture::heldVowel(kRate, 10.0, 120.0, -20.0);
    const auto hiss = speech_fixture::noise(vowel.size(), -60.0, 4);
    VoiceActivityEstimator vad;
    // A second of noise alone comes first and its results are ignored; it lets the estimator hear
    // the background before the vowel starts.
    for (size_t at = 0; at + kChunk <= lead.size(); at += kChunk) analyze(vad, lead.data() + at);
    std::vector<float> mixed(vowel.size());
    for (size_t i = 0; i < mixed.size(); ++i) mixed[i] = vowel[i] + hiss[i];
    // The minimum over all chunks is kept, so a single dip below 0.9 anywhere in the ten seconds
    // fails the test, and the message tells when it happened.
    float lowest = 1.0f;
    size_t lowestChunk = 0;
    for (size_t c = 0; (c + 1) * kChunk <= mixed.size(); ++c) {
        const float p = analyze(vad, mixed.data() + c * kChunk);
        if (p < lowest) {
            lowest = p;
            lowestChunk = c;
        }
    }
    EXPECT_GE(lowest, 0.9f) << "at " << lowestChunk * 10 << " ms";
}

TEST(VoiceActivityFixtures, SyllablesTwentyDecibelsAboveNoisePassAndPausesDoNot) {
    constexpr size_t kOn = 25, kOff = 6;  // chunks: 250 ms syllables, 60 ms gaps (connected speech)
    const size_t chunks = 10 * 100;
    std::vector<float> signal = speech_fixture::noise(chunks * kChunk, -45.0, 5);
    const auto vowel = speech_fixture::heldVowel(kRate, kOn / 100.0, 140.0, -25.0);
    std::vector<int> kind(chunks, 0);  // 1 voiced, -1 pause, 0 edge
    // The first 100 chunks stay pure noise, and kind 0 keeps them out of both counts. Syllables
    // then start every 31 chunks, at 100, 131 and so on, as long as a whole one fits.
    for (size_t start = 100; start + kOn <= chunks; start += kOn + kOff) {
        for (size_t i = 0; i < vowel.size(); ++i) {
            // Fades the vowel over 480 samples at either end, sample 240 being at half level,
            // because a hard edge would be a click with energy across the spectrum.
            const double ramp = std::min({1.0, double(i) / 480.0, double(vowel.size() - i) / 480.0});
            signal[start * kChunk + i] += float(vowel[i] * ramp);
        }
        // The faded first and last chunks stay unlabelled, as does the chunk right after the
        // syllable. For the syllable at 100, chunks 101 to 123 count as voiced and 126 to 130 as
        // pause.
        for (size_t c = start + 1; c + 1 < start + kOn; ++c) kind[c] = 1;
        for (size_t c = start + kOn + 1; c < std::min(chunks, start + kOn + kOff); ++c) kind[c] = -1;
    }
    VoiceActivityEstimator vad;
    int voiced = 0, voicedPassed = 0, pauses = 0, pausesPassed = 0;
    for (size_t c = 0; c < chunks; ++c) {
        const bool passes = analyze(vad, signal.data() + c * kChunk) >= kLikelihood;
        if (kind[c] == 1) {
            ++voiced;
            voicedPassed += passes;
        } else if (kind[c] == -1) {
            ++pauses;
            pausesPassed += passes;
        }
    }
    EXPECT_GE(voicedPassed, voiced * 9 / 10) << voicedPassed << " of " << voiced;
    // One pause chunk in 50 may pass; integer division rounds the allowance down.
    EXPECT_LE(pausesPassed, pauses / 50) << pausesPassed << " of " << pauses;
}

// A spoken sentence 20 dB above -45 dBFS noise: its louder chunks (within 10 dB of its speech
// level) pass, the noise in its pauses does not.
TEST(VoiceActivityFixtures, SpokenSentenceTwentyDecibelsAboveNoisePasses) {
    cvtest::TempDir dir;
    std::vector<float> clean = speech_fixture::speak(
        dir.path(), "Please call Stella and ask her to bring these things with her from the store.", kRate);
    speech_fixture::scaleActiveLevel(clean, kChunk, -25.0);
    const auto lead = speech_fixture::noise(kRate, -45.0, 8);
    const auto hiss = speech_fixture::noise(clean.size(), -45.0, 9);
    VoiceActivityEstimator vad;
    for (size_t at = 0; at + kChunk <= lead.size(); at += kChunk) analyze(vad, lead.data() + at);
    // Levels come from the clean speech, because in the mix a pause would measure as the noise and
    // could not be told from faint speech.
    const auto levels = speech_fixture::chunkLevels(clean, kChunk);
    int voiced = 0, voicedPassed = 0, pauses = 0, pausesPassed = 0;
    std::vector<float> chunk(kChunk);
    for (size_t c = 0; c < levels.size(); ++c) {
        for (size_t i = 0; i < kChunk; ++i) chunk[i] = clean[c * kChunk + i] + hiss[c * kChunk + i];
        const bool passes = analyze(vad, chunk.data()) >= kLikelihood;
        // Chunks between -80 and -35 dBFS, such as word endings, are neither clearly speech nor
        // clearly pause and count for neither.
        if (levels[c] >= -35.0) {
            ++voiced;
            voicedPassed += passes;
        } else if (levels[c] < -80.0) {
            ++pauses;
            pausesPassed += passes;
        }
    }
    // Guards the ratio below: with hardly any voiced chunks it would say little. 100 chunks are
    // one second of speech.
    ASSERT_GT(voiced, 100);
    EXPECT_GE(voicedPassed, voiced * 9 / 10) << voicedPassed << " of " << voiced;
    // The extra one keeps the allowance above zero when the sentence has fewer than 50 pause
    // chunks.
    EXPECT_LE(pausesPassed, pauses / 50 + 1) << pausesPassed << " of " << pauses;
}

}  // namespace
}  // namespace com::corvelant::audio
