#include "apm/adaptive_gain.h"

#include <algorithm>
#include <cmath>

namespace com::corvelant::audio {

namespace {
float dbToFactor(float db) { return std::pow(10.0f, db / 20.0f); }

float limit(float x) {
    // Transparent below 0.9 of full scale, approaches +-1 smoothly above.
    const float a = std::fabs(x);
    if (a <= 0.9f) return x;
    const float y = 0.9f + 0.1f * std::tanh((a - 0.9f) / 0.1f);
    return x < 0.0f ? -y : y;
}
}  // namespace

void AdaptiveDigitalGain::configure(const Settings& settings) {
    m_settings = settings;
    m_fixed_factor = dbToFactor(settings.fixedGainDb);
}

void AdaptiveDigitalGain::process(float* samples, size_t frames) {
    if (frames == 0) return;
    double energy = 0.0;
    float peak = 0.0f;
    for (size_t i = 0; i < frames; ++i) {
        samples[i] *= m_fixed_factor;
        energy += double(samples[i]) * samples[i];
        peak = std::max(peak, std::fabs(samples[i]));
    }
    if (m_settings.adaptive) {
        const float rmsDb = static_cast<float>(10.0 * std::log10(energy / double(frames) + 1e-12));
        const float peakDb = 20.0f * std::log10(peak + 1e-9f);
        // Only chunks that plausibly hold speech move the estimates.
        if (rmsDb > -60.0f) {
            m_level_db += (rmsDb > m_level_db ? 0.3f : 0.05f) * (rmsDb - m_level_db);
            m_peak_db = std::max(peakDb, m_peak_db - 0.05f);
        }
        float wanted = std::clamp(kTargetLevelDbfs - m_level_db, 0.0f, kMaxAdaptiveGainDb);
        if (m_settings.saturationProtector) {
            wanted = std::min(wanted, std::max(0.0f, -m_peak_db - m_settings.extraSaturationMarginDb));
        }
        m_gain_db += std::clamp(wanted - m_gain_db, -kMaxGainChangeDbPerChunk, kMaxGainChangeDbPerChunk);
        const float factor = dbToFactor(m_gain_db);
        for (size_t i = 0; i < frames; ++i) samples[i] *= factor;
    }
    for (size_t i = 0; i < frames; ++i) samples[i] = limit(samples[i]);
}

}  // namespace com::corvelant::audio
