#include "apm/voice_activity.h"

#include <algorithm>
#include <cmath>

namespace com::corvelant::audio {

namespace {
constexpr float kLowestFloorDb = -90.0f;
constexpr float kFloorFall = 0.3f;            // share of the distance to a quieter chunk, per chunk
constexpr float kFloorLearn = 0.3f;           // share of the distance to a noise chunk, per chunk
constexpr float kFloorLearnFar = 0.03f;
constexpr int kLowRateHz = 8000;
constexpr size_t kLowWindow = 240;            // 30 ms at 8 kHz
constexpr size_t kMinLag = 20, kMaxLag = 120; // 2.5 to 15 ms: pitch from 67 to 400 Hz
constexpr float kFloorCreepDb = 0.01f;        // per chunk: 1 dB/s
constexpr float kNearFloorRiseDb = 0.05f;     // per chunk, without a detector: 5 dB/s
}  // namespace

VoiceActivityEstimator::VoiceActivityEstimator() : m_speech(0), m_noise(3) { m_low.reserve(kLowWindow + 480); }

float VoiceActivityEstimator::periodicity(const float* samples, size_t frames, int sample_rate_hz) {
    if (sample_rate_hz < kLowRateHz || sample_rate_hz % kLowRateHz != 0) return -1.0f;
    // Block means as the low-pass before taking every n-th sample, then a first difference, so
    // that the low hum of a room does not read as a repeating waveform.
    const size_t step = static_cast<size_t>(sample_rate_hz / kLowRateHz);
    for (size_t at = 0; at + step <= frames; at += step) {
        float sum = 0.0f;
        for (size_t i = 0; i < step; ++i) sum += samples[at + i];
        const float low = sum / static_cast<float>(step);
        m_low.push_back(low - 0.95f * m_emphasis_last);
        m_emphasis_last = low;
    }
    if (m_low.size() > kLowWindow) m_low.erase(m_low.begin(), m_low.end() - static_cast<long>(kLowWindow));
    if (m_low.size() < kLowWindow) return 0.0f;
    float best = 0.0f;
    for (size_t lag = kMinLag; lag <= kMaxLag; ++lag) {
        double cross = 0.0, head = 0.0, tail = 0.0;
        for (size_t i = 0; i + lag < kLowWindow; ++i) {
            cross += double(m_low[i]) * m_low[i + lag];
            head += double(m_low[i]) * m_low[i];
            tail += double(m_low[i + lag]) * m_low[i + lag];
        }
        if (head <= 0.0 || tail <= 0.0) continue;
        best = std::max(best, static_cast<float>(cross / std::sqrt(head * tail)));
    }
    return best;
}

bool VoiceActivityEstimator::steady(float levelDb) {
    m_levels[m_level_next] = levelDb;
    m_level_next = (m_level_next + 1) % kSteadyChunks;
    if (m_level_count < kSteadyChunks) ++m_level_count;
    if (m_level_count < kSteadyChunks) return false;
    const auto [low, high] = std::minmax_element(std::begin(m_levels), std::end(m_levels));
    return *high - *low <= kSteadyRangeDb;
}

void VoiceActivityEstimator::learnRoom(float levelDb) {
    if (!m_learning) return;
    if (m_run_chunks == 0 || levelDb < m_run_high_db - kSteadyRangeDb) {
        m_run_chunks = 1;
        m_run_low_db = m_run_high_db = levelDb;
    } else if (levelDb > m_run_low_db + kSteadyRangeDb || m_periodicity >= kPitchCorrelation) {
        m_learning = false;
        return;
    } else {
        ++m_run_chunks;
        m_run_low_db = std::min(m_run_low_db, levelDb);
        m_run_high_db = std::max(m_run_high_db, levelDb);
    }
    if (m_run_chunks >= kSteadyChunks) {
        m_floor_db = std::max(m_floor_db, m_run_high_db);
        m_learning = false;
    }
}

float VoiceActivityEstimator::analyze(const float* samples, size_t frames, int sample_rate_hz) {
    if (frames == 0 || !samples) return 0.0f;
    m_samples.resize(frames);
    double energy = 0.0;
    for (size_t i = 0; i < frames; ++i) {
        const double x = samples[i] / 32768.0;
        energy += x * x;
        m_samples[i] = static_cast<int16_t>(std::lround(std::clamp(samples[i], -32768.0f, 32767.0f)));
    }
    const float levelDb = static_cast<float>(10.0 * std::log10(energy / static_cast<double>(frames) + 1e-12));
    const StatisticalVad::Decision speech = m_speech.process(m_samples.data(), frames, sample_rate_hz);
    const StatisticalVad::Decision noise = m_noise.process(m_samples.data(), frames, sample_rate_hz);
    m_periodicity = periodicity(samples, frames, sample_rate_hz);
    const bool isSteady = steady(levelDb);
    const bool steadyHiss = isSteady && m_periodicity >= 0.0f && m_periodicity < kPitchCorrelation;
    const bool detectorNoise = noise == StatisticalVad::kNoSpeech;

    if (!m_started) {
        // A capture that starts with the talker already speaking must not take speech for the floor.
        m_floor_db = std::clamp(levelDb, kLowestFloorDb, kInitialFloorCeilingDb);
        m_started = true;
    }
    if (levelDb < m_floor_db) {
        m_floor_db += kFloorFall * (levelDb - m_floor_db);
    } else if (steadyHiss || (detectorNoise && levelDb < m_floor_db + kNearFloorDb)) {
        m_floor_db += kFloorLearn * (levelDb - m_floor_db);
    } else if (detectorNoise) {
        // Far above the floor the detector also calls the start of a fricative noise: learnt
        // slowly, so that the syllable after it still stands above the floor.
        m_floor_db += kFloorLearnFar * (levelDb - m_floor_db);
    } else if (noise == StatisticalVad::kUnavailable && levelDb < m_floor_db + kNearFloorDb) {
        m_floor_db = std::min(m_floor_db + kNearFloorRiseDb, levelDb);
    } else {
        m_floor_db += kFloorCreepDb;
    }
    m_floor_db = std::max(m_floor_db, kLowestFloorDb);
    learnRoom(levelDb);
    const float floorDb = m_learning ? std::max(m_floor_db, m_run_high_db) : m_floor_db;

    if (levelDb < kQuietestSpeechDbfs || speech == StatisticalVad::kNoSpeech) return 0.0f;
    const float aboveFloorDb = levelDb - std::max(floorDb, -75.0f);
    const float p = 1.0f / (1.0f + std::exp(-(aboveFloorDb - kSpeechAboveFloorDb) * 0.5f));
    return std::clamp(p, 0.0f, 1.0f);
}

}  // namespace com::corvelant::audio
