// Digital gain control of one talker: brings the talker's speech level (RMS of the chunks that hold
// speech) towards a target, attenuating loud talkers and lifting quiet ones, then a peak limiter.
// Float samples in -1..1, in place, one 10 ms chunk per call. One instance per talker; one thread
// at a time.
//
// Design:
// - The total gain starts at 0 dB and moves only on speech chunks: up by at most
//   kMaxGainRiseDbPerChunk, down by at most kMaxGainFallDbPerChunk. In pauses it is held, so the
//   noise between words is not lifted towards the target.
// - A chunk is speech when its level stands kSpeechAboveFloorDb above a noise floor that follows
//   minima: it falls at once to a quieter chunk and rises slowly only while the level stays near it.
// - The fixed gain widens the range upwards (up to fixed + kMaxAdaptiveGainDb); the adaptive part
//   may also attenuate (down to -kMaxAttenuationDb total). Both act as one gain, interpolated across
//   each chunk, so a steady input meets a steady gain (no distortion).
// - The saturation protector keeps the estimated speech peak plus a margin below full scale.
// - The limiter acts only when a chunk's peak after the gain would pass kLimiterCeiling: it lowers
//   the gain within the first millisecond of that chunk and releases slowly; a last clamp keeps
//   every sample within -1..1.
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

    // The total gain now applied (fixed and adaptive), before the limiter.
    float gainDb() const { return m_gain_db; }
    float speechLevelDb() const { return m_level_db; }
    float noiseFloorDb() const { return m_floor_db; }

    static constexpr float kTargetLevelDbfs = -20.0f;
    static constexpr float kMaxAdaptiveGainDb = 30.0f;
    static constexpr float kMaxAttenuationDb = 40.0f;
    static constexpr float kMaxGainRiseDbPerChunk = 0.2f;  // 20 dB per second of speech
    static constexpr float kMaxGainFallDbPerChunk = 0.5f;  // 50 dB per second of speech
    static constexpr float kSpeechAboveFloorDb = 12.0f;
    static constexpr float kLimiterCeiling = 0.89f;  // -1 dBFS

private:
    void track(float rms_db, float peak_db, bool& speech);

    Settings m_settings;
    float m_gain_db = 0.0f;
    float m_applied_factor = 1.0f;  // gain factor at the end of the last chunk
    float m_limiter = 1.0f;         // limiter factor at the end of the last chunk
    float m_level_db = -90.0f;
    float m_peak_db = -90.0f;
    float m_floor_db = -70.0f;
    bool m_has_level = false;
};

}  // namespace com::corvelant::audio
