#include "apm/voice_activity.h"

#include <algorithm>
#include <cmath>

namespace com::corvelant::audio {

float VoiceActivityEstimator::analyze(const float* samples, size_t frames) {
    if (frames == 0) return 0.0f;
    double energy = 0.0;
    size_t crossings = 0;
    for (size_t i = 0; i < frames; ++i) {
        const double x = samples[i] / 32768.0;
        energy += x * x;
        if (i > 0 && ((samples[i] >= 0.0f) != (samples[i - 1] >= 0.0f))) ++crossings;
    }
    const float levelDb = static_cast<float>(10.0 * std::log10(energy / static_cast<double>(frames) + 1e-12));
    const float zcr = static_cast<float>(crossings) / static_cast<float>(frames);

    if (!m_started) {
        // A capture that starts with the talker already speaking must not take speech for the floor.
        m_floor_db = std::clamp(levelDb, -90.0f, kInitialFloorCeilingDb);
        m_started = true;
    }
    // The floor follows minima: it falls quickly to a quieter chunk, rises (5 dB/s) only while the
    // level stays within kNearFloorDb of it, and otherwise creeps up by 1 dB/s, so sustained speech
    // (a held vowel) keeps its distance from the floor while a louder room is learnt in time.
    if (levelDb < m_floor_db) {
        m_floor_db = 0.7f * m_floor_db + 0.3f * levelDb;
    } else if (levelDb < m_floor_db + kNearFloorDb) {
        m_floor_db = std::min(m_floor_db + 0.05f, levelDb);
    } else {
        m_floor_db += 0.01f;
    }
    m_floor_db = std::max(m_floor_db, -90.0f);
    const float snr = levelDb - std::max(m_floor_db, -75.0f);
    float p = 1.0f / (1.0f + std::exp(-(snr - 8.0f) * 0.5f));
    if (levelDb < -65.0f) p = 0.0f;          // too quiet to be speech
    if (zcr > 0.45f) p *= 0.3f;               // hiss-like content
    m_smoothed = 0.5f * m_smoothed + 0.5f * p;
    return std::clamp(std::max(p, m_smoothed * 0.9f), 0.0f, 1.0f);
}

}  // namespace com::corvelant::audio
