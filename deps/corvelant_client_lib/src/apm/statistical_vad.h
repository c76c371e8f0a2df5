// The audio-processing library's statistical voice detector: a Gaussian mixture model of speech
// and of noise over six frequency bands, whose noise model adapts by itself. One decision per
// 10 ms chunk of 16-bit mono samples at 8, 16, 32 or 48 kHz. Aggressiveness 0 (quality: the
// fewest missed syllables) to 3 (the fewest noise chunks taken for speech). One detector per
// stream; one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace com::corvelant::audio {

class StatisticalVad {
public:
    explicit StatisticalVad(int aggressiveness);
    ~StatisticalVad();
    StatisticalVad(const StatisticalVad&) = delete;
    StatisticalVad& operator=(const StatisticalVad&) = delete;

    enum Decision { kUnavailable = -1, kNoSpeech = 0, kSpeech = 1 };

    // kUnavailable when the detector could not be made or the rate and length are not one it takes.
    [[nodiscard]] Decision process(const int16_t* samples, size_t frames, int sample_rate_hz);

    bool available() const { return m_handle != nullptr; }

private:
    struct Handle;
    Handle* m_handle = nullptr;
};

}  // namespace com::corvelant::audio
