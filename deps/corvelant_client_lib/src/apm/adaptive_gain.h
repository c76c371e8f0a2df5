// Digital gain control of one talker: a fixed gain, then an adaptive gain that brings the speech
// level (RMS estimate of the speech chunks) towards a target while the saturation protector keeps
// the estimated peak, plus an extra margin, below full scale, then a soft limiter. Float samples in
// -1..1, in place, one 10 ms chunk per call. One instance per talker; one thread at a time.
#pragma once

#include <cstddef>

namespace com::corvelant::audio {

class AdaptiveDigitalGain {
public:
    struct Settings {
        float fixedGainDb = 0.0f;
        bool adaptive = false;
        bool saturationProtector = true;
        float extraSaturationMarginDb = 2.0f;
    };

    void configure(const Settings& settings);
    void process(float* samples, size_t frames);

    float adaptiveGainDb() const { return m_gain_db; }
    float speechLevelDb() const { return m_level_db; }

    static constexpr float kTargetLevelDbfs = -20.0f;
    static constexpr float kMaxAdaptiveGainDb = 30.0f;
    static constexpr float kMaxGainChangeDbPerChunk = 0.3f;  // 30 dB per second

private:
    Settings m_settings;
    float m_fixed_factor = 1.0f;
    float m_gain_db = 0.0f;
    float m_level_db = -90.0f;
    float m_peak_db = -90.0f;
};

}  // namespace com::corvelant::audio
