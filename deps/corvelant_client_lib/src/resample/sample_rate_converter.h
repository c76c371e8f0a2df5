// Converts the content of an Audio_Buffer in place from one frame count per chunk to another,
// which for fixed 10 ms chunks is a change of sample rate. One BlockResampler per channel keeps its
// own filter state, so consecutive chunks join without a seam. Used on the capture thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "resample/block_resampler.h"
#include "soundprims/audio_buffer.h"

namespace com::corvelant::audio {

template <typename T>
class I_Sample_Rate_Converter {
public:
    virtual ~I_Sample_Rate_Converter() = default;
    // 0 on success; -1 (nothing changed) when any argument is 0. Unchanged values cost nothing.
    virtual int32_t configure(uint64_t inputFrames, uint64_t outputFrames, uint64_t channels) = 0;
    // The number of samples (channels x frames) the buffer holds afterwards. A buffer with more
    // channels than configured throws std::out_of_range.
    virtual uint64_t convert(Audio_Buffer& buffer) = 0;
};

template <typename T>
class Sample_Rate_Converter final : public I_Sample_Rate_Converter<T> {
public:
    int32_t configure(uint64_t inputFrames, uint64_t outputFrames, uint64_t channels) override;
    uint64_t convert(Audio_Buffer& buffer) override;

    uint64_t channelCount() const { return m_channels; }
    // The resampler of a channel, for tests that check that its state survives a reconfiguration.
    const BlockResampler* resampler(size_t channel) const {
        return channel < m_resamplers.size() ? m_resamplers[channel].get() : nullptr;
    }

private:
    uint64_t m_channels = 0;
    uint64_t m_input_frames = 0;
    uint64_t m_output_frames = 0;
    std::vector<std::unique_ptr<BlockResampler>> m_resamplers;
    std::vector<float> m_input;   // copy of the buffer's planes
    std::vector<float> m_output;  // kept between chunks so that a chunk costs no allocation
};

std::unique_ptr<I_Sample_Rate_Converter<short>> createSampleRateConverter();

}  // namespace com::corvelant::audio
