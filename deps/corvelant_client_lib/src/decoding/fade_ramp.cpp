/*
 * Builds one shared gain table on first use and applies it in place to the start or the end of a
 * block, with shapeFor choosing how many frames are faded and how far apart the gains are read.
 */
#include "decoding/fade_ramp.h"

#include "corvelog/log.h"

#include <cmath>


namespace fade_ramp {

const std::array<int32_t, kSteps>& gains() {
    static const std::array<int32_t, kSteps> table = [] {
        std::array<int32_t, kSteps> t{};
        for (int i = 0; i < kSteps; ++i) {
            // The divisor 480.5 makes both ends round exactly: entry 0 is about 0.35 and becomes
            // 0, entry 479 is about 32767.9 and becomes 32768.
            t[static_cast<size_t>(i)] =
                static_cast<int32_t>(std::lround(32768.0 * (1.0 - std::cos(M_PI * (i + 1) / 480.5)) / 2.0));
        }
        return t;
    }();
    return table;
}

Shape shapeFor(int sampleRate) {
    switch (sampleRate) {
        // Frames times stride must not exceed 480; here the last index read is 79 x 6 = 474.
        case 8000: return {80, 6};
        case 16000: return {160, 3};
        case 32000:
        case 48000: return {480, 1};
    }
    int m_SampleRate = sampleRate;
    CVLOG_ASSERT_CH(m_SampleRate == 8000, {}, "Decode", 0);
    // With zero frames both fades leave the samples unchanged.
    return {0, 1};
}

namespace {
// The product is at most 2^30 in magnitude, so it fits 32 bits; a gain of 32768 returns the sample
// unchanged.
inline int16_t scale(int16_t sample, int32_t gain) { return static_cast<int16_t>((sample * gain) >> 15); }
}  // namespace

void fadeIn(int16_t* samples, int frames, int channels, Shape shape) {
    const auto& g = gains();
    const int n = shape.frames < frames ? shape.frames : frames;
    for (int k = 0; k < n; ++k) {
        const int32_t gain = g[static_cast<size_t>(k * shape.stride)];
        for (int c = 0; c < channels; ++c) samples[k * channels + c] = scale(samples[k * channels + c], gain);
    }
}

void fadeOut(int16_t* samples, int frames, int channels, Shape shape) {
    const auto& g = gains();
    const int n = shape.frames < frames ? shape.frames : frames;
    for (int k = 0; k < n; ++k) {
        const int32_t gain = g[static_cast<size_t>(k * shape.stride)];
        // Walks backwards from the last frame, which gets gain 0, so the ramp is the mirror image
        // of the fade-in.
        int16_t* frame = samples + (frames - 1 - k) * channels;
        for (int c = 0; c < channels; ++c) frame[c] = scale(frame[c], gain);
    }
}

}  // namespace fade_ramp
