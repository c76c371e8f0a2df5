// Measures the speech level of a 10 ms capture chunk: the mean power of the spectrum bins from
// 300 Hz to 2000 Hz of the chunk's mono mix, in units where 0.0095 is 0 dB. The spectrum comes from a
// Speex preprocessor state run with all its processing off (analysis only); the chunk is never
// changed. The state is built on the first chunk and rebuilt when the frame count or rate changes.
// Capture thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "soundprims/audio_buffer.h"

struct SpeexPreprocessState_;

namespace com::corvelant::audio {

class Speech_Level_Meter {
public:
    static constexpr float kPowerScale = 9.313226e-6f;  // 625 / 2^26

    Speech_Level_Meter() = default;
    ~Speech_Level_Meter();
    Speech_Level_Meter(const Speech_Level_Meter&) = delete;
    Speech_Level_Meter& operator=(const Speech_Level_Meter&) = delete;

    float measure(const Audio_Buffer& chunk, int32_t sampleRate);

    int32_t firstBin() const { return m_first_bin; }
    int32_t lastBin() const { return m_last_bin; }

private:
    void prepare(int32_t frames, int32_t sampleRate);
    void request(int id, const char* name, void* value);

    SpeexPreprocessState_* m_state = nullptr;
    int32_t m_first_bin = 0;
    int32_t m_last_bin = 0;
    std::vector<int32_t> m_spectrum;
    float m_scale = 0.0f;
    int32_t m_sample_rate = 0;
    int32_t m_frames = 0;
    std::vector<int16_t> m_samples;  // kept between chunks so that a chunk costs no allocation
};

}  // namespace com::corvelant::audio
