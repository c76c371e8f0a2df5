#include "apm/adaptive_gain.h"

#include <algorithm>
#include <cmath>

namespace com::corvelant::audio {

namespace {
float dbToFactor(float db) { return std::pow(10.0f, db / 20.0f); }

constexpr float kSilenceDb = -90.0f;
constexpr float kFloorNearDb = 10.0f;          // "near" the floor: it may rise towards the level
constexpr float kFloorRiseNearDb = 0.05f;      // per chunk: 5 dB/s while the level stays near
constexpr float kFloorRiseFarDb = 0.01f;       // per chunk: 1 dB/s otherwise (a new, louder room)
constexpr float kFloorFall = 0.3f;             // share of the step towards a quieter chunk
constexpr float kLevelRise = 0.05f;            // speech level: share of the step per speech chunk
constexpr float kLevelFall = 0.02f;
constexpr float kPeakDecayDbPerChunk = 0.03f;  // 3 dB per second of speech
constexpr float kLimiterReleasePerChunk = 1.023f;  // 0.2 dB per chunk
constexpr size_t kLimiterAttackFrames = 48;        // 1 ms at 48 kHz
}  // namespace

void AdaptiveDigitalGain::configure(const Settings& settings) {
    m_settings = settings;
    if (!settings.adaptive) {
        m_gain_db = settings.fixedGainDb;
        m_applied_factor = dbToFactor(m_gain_db);
    }
}

void AdaptiveDigitalGain::track(float rms_db, float peak_db, bool& speech) {
    if (rms_db < m_floor_db) {
        m_floor_db += kFloorFall * (rms_db - m_floor_db);
    } else if (rms_db < m_floor_db + kFloorNearDb) {
        m_floor_db = std::min(rms_db, m_floor_db + kFloorRiseNearDb);
    } else {
        m_floor_db += kFloorRiseFarDb;
    }
    m_floor_db = std::max(m_floor_db, kSilenceDb);
    speech = rms_db > m_floor_db + kSpeechAboveFloorDb && rms_db > -75.0f;
    if (!speech) return;
    if (!m_has_level) {
        m_level_db = rms_db;
        m_peak_db = peak_db;
        m_has_level = true;
        return;
    }
    m_level_db += (rms_db > m_level_db ? kLevelRise : kLevelFall) * (rms_db - m_level_db);
    m_peak_db = std::max(peak_db, m_peak_db - kPeakDecayDbPerChunk);
}

void AdaptiveDigitalGain::process(float* samples, size_t frames) {
    if (frames == 0) return;
    double energy = 0.0;
    float peak = 0.0f;
    for (size_t i = 0; i < frames; ++i) {
        energy += double(samples[i]) * samples[i];
        peak = std::max(peak, std::fabs(samples[i]));
    }
    if (m_settings.adaptive) {
        const float rms_db = static_cast<float>(10.0 * std::log10(energy / double(frames) + 1e-12));
        const float peak_db = 20.0f * std::log10(peak + 1e-9f);
        bool speech = false;
        track(rms_db, peak_db, speech);
        if (speech) {
            float wanted = std::clamp(kTargetLevelDbfs - m_level_db, -kMaxAttenuationDb,
                                      m_settings.fixedGainDb + kMaxAdaptiveGainDb);
            if (m_settings.saturationProtector)
                wanted = std::min(wanted, -m_peak_db - m_settings.extraSaturationMarginDb);
            m_gain_db += std::clamp(wanted - m_gain_db, -kMaxGainFallDbPerChunk, kMaxGainRiseDbPerChunk);
        }
    }
    // One gain for the chunk, interpolated from where the last chunk ended.
    const float start = m_applied_factor;
    const float end = dbToFactor(m_gain_db);
    const float step = (end - start) / static_cast<float>(frames);
    float chunk_peak = 0.0f;
    for (size_t i = 0; i < frames; ++i) {
        samples[i] *= start + step * static_cast<float>(i + 1);
        chunk_peak = std::max(chunk_peak, std::fabs(samples[i]));
    }
    m_applied_factor = end;

    // The limiter: a factor that drops within the chunk's first millisecond when its peak would pass
    // the ceiling, and rises slowly back to 1 otherwise.
    const float wanted_limiter =
        std::min({1.0f, m_limiter * kLimiterReleasePerChunk,
                  chunk_peak > kLimiterCeiling ? kLimiterCeiling / chunk_peak : 1.0f});
    const float from = m_limiter;
    m_limiter = wanted_limiter;
    if (from == 1.0f && wanted_limiter == 1.0f) return;
    const size_t ramp = wanted_limiter < from ? std::min(kLimiterAttackFrames, frames) : frames;
    for (size_t i = 0; i < frames; ++i) {
        const float f = i < ramp ? from + (wanted_limiter - from) * static_cast<float>(i + 1) / float(ramp)
                                 : wanted_limiter;
        samples[i] = std::clamp(samples[i] * f, -1.0f, 1.0f);
    }
}

}  // namespace com::corvelant::audio
