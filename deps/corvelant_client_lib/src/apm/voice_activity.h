// Speech probability of 10 ms chunks, from the chunk's energy above a tracked noise floor (which
// follows the minima of the level) and its zero-crossing rate. Stands in for a neural
// voice-activity detector: it is quiet for stationary noise and silence and near 1 for voiced
// speech and tones well above the floor, however long they last. Samples in the 16-bit range as
// floats. One analyser per capture path; capture thread only.
#pragma once

#include <cstddef>

namespace com::corvelant::audio {

class VoiceActivityEstimator {
public:
    // Probability in 0..1 that the chunk is speech; the floor adapts with every call.
    float analyze(const float* samples, size_t frames);
    float noiseFloorDb() const { return m_floor_db; }

    static constexpr float kNearFloorDb = 6.0f;
    static constexpr float kInitialFloorCeilingDb = -50.0f;

private:
    float m_floor_db = -60.0f;  // dBFS
    float m_smoothed = 0.0f;
    bool m_started = false;
};

}  // namespace com::corvelant::audio
