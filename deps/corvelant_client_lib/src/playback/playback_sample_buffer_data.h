// Holds a talker's last decoded period and hands it out at the mixing rate: a plain copy when the
// rates agree, else through one speexdsp resampler that is re-rated, not rebuilt, while the channel
// count stays. A run list records which stretches of the output were mono and which stereo
// (entry = frames x 2 + channels - 1). Used under the connection's playback lock.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

struct SpeexResamplerState_;

namespace com::corvelant::audio::playback {

using RunList = std::vector<uint32_t>;

class Sample_Buffer_Data {
public:
    Sample_Buffer_Data() = default;
    ~Sample_Buffer_Data();
    Sample_Buffer_Data(const Sample_Buffer_Data&) = delete;
    Sample_Buffer_Data& operator=(const Sample_Buffer_Data&) = delete;

    // Copies `frames` x `channels` samples (the decoder keeps its array).
    void push(const int16_t* samples, int32_t frames, int32_t channels, int32_t inRate, int32_t outRate);
    int32_t take(int16_t* out, int32_t maxFrames, RunList& runs);

    bool hasResampler() const { return m_resampler != nullptr; }
    int32_t remainingFrames() const { return m_frames - m_position; }

private:
    std::vector<int16_t> m_samples;
    SpeexResamplerState_* m_resampler = nullptr;
    int32_t m_frames = 0;
    int32_t m_channels = 1;
    int32_t m_position = 0;
};

// Mono speaker destination of a mixer (0, 1, 2) to the channel converter's mono placement.
int mono_destination_to_conversion_mode(int destination);

}  // namespace com::corvelant::audio::playback
