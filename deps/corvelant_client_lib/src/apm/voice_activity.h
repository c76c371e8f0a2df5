// Speech probability of 10 ms capture chunks. The decision rests on the audio-processing library's
// statistical voice detector, and on how far the chunk's level stands above the measured noise
// floor of the room, so that steady room noise is never speech however the detector's own noise
// model has settled:
// - probability = p(level above the floor) when the detector (in its quality setting, which misses
//   the fewest first syllables) calls the chunk speech, else 0; p(d) rises from 0 to 1 around
//   kSpeechAboveFloorDb (0.5 there, the default activation likelihood);
// - the floor falls at once to a quieter chunk; it learns a louder room from the chunks that look
//   like room noise, and otherwise creeps up by 1 dB/s, so that speech, even a vowel held for
//   seconds, keeps its distance from the floor. A chunk looks like room noise when the detector
//   in its most aggressive setting calls it noise within kNearFloorDb of the floor (further above
//   it, such a chunk is learnt only slowly: it is as likely a fricative), or when the level has stayed within
//   kSteadyRangeDb for kSteadyChunks chunks and the sound has no pitch (voiced speech repeats
//   itself every pitch period; fans and hiss do not). The second rule learns a room that turns
//   loud after a quiet sentence within about 200 ms, long before the detector's own noise model
//   follows it (one to several seconds);
// - a chunk below kQuietestSpeechDbfs is never speech;
// - the start: the floor above knows nothing of a room that is loud from the first chunk. Until
//   the room has been heard, steady sound without pitch is taken for it: every chunk of a run
//   from the first chunk on whose levels stay within kSteadyRangeDb of each other, and that has
//   no pitch, is judged against the loudest level of the run, itself included, so steady noise is
//   never speech, not even its first chunk. A quieter chunk begins the run again (the room is at
//   most that loud: a click or a device's first chunk was not the room). A louder chunk or a
//   pitch ends the start for good (speech has begun, over a room that was quieter: the floor
//   above judges from then on; digital silence counts as a quiet room, since speech into a
//   microphone switched on just now must pass at once); a run that lasts kSteadyChunks is the room, and the floor starts
//   at its loudest level. The cost: speech from the very first chunk of a capture loses its
//   steady beginning without pitch (a plosive's burst, the first tens of milliseconds of a
//   fricative) until it rises; speech after as little as one quieter chunk loses nothing.
// Where the detector does not take the chunk (an unusual rate), the level above the floor decides
// alone. Samples in the 16-bit range as floats, mono. One estimator per capture path; capture
// thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "apm/statistical_vad.h"

namespace com::corvelant::audio {

class VoiceActivityEstimator {
public:
    VoiceActivityEstimator();

    // Probability in 0..1 that the chunk is speech; the floor adapts with every call.
    float analyze(const float* samples, size_t frames, int sample_rate_hz = 48000);
    float noiseFloorDb() const { return m_floor_db; }

    static constexpr float kSpeechAboveFloorDb = 6.0f;
    static constexpr float kNearFloorDb = 6.0f;
    static constexpr float kInitialFloorCeilingDb = -50.0f;
    static constexpr float kQuietestSpeechDbfs = -65.0f;
    static constexpr float kSteadyRangeDb = 6.0f;
    static constexpr size_t kSteadyChunks = 15;
    static constexpr float kPitchCorrelation = 0.5f;

    // For tests: the normalised autocorrelation peak over pitch lags (2.5 to 15 ms) of the last
    // 30 ms, or -1 when the rate is not a multiple of 8 kHz.
    float lastPeriodicity() const { return m_periodicity; }
    // For tests: true until the start has taken a run for the room or heard speech.
    bool learningRoom() const { return m_learning; }

private:
    float periodicity(const float* samples, size_t frames, int sample_rate_hz);
    void learnRoom(float levelDb);
    bool steady(float levelDb);

    StatisticalVad m_speech;  // quality setting: the decision
    StatisticalVad m_noise;   // most aggressive setting: which chunks teach the floor
    std::vector<int16_t> m_samples;
    std::vector<float> m_low;        // the last 30 ms at 8 kHz, pre-emphasised, oldest first
    float m_emphasis_last = 0.0f;
    float m_periodicity = -1.0f;
    float m_levels[kSteadyChunks] = {};
    size_t m_level_count = 0;
    size_t m_level_next = 0;
    float m_floor_db = -60.0f;  // dBFS
    bool m_started = false;
    // The start's run of steady sound without pitch (see above); over once the room is known.
    bool m_learning = true;
    size_t m_run_chunks = 0;
    float m_run_low_db = 0.0f;
    float m_run_high_db = 0.0f;
};

}  // namespace com::corvelant::audio
