/*
 * Resamples each channel of a planar buffer and swaps the result in. configure reuses the
 * per-channel resamplers where it can, because they hold the history that joins one chunk to the
 * next, and convert works with the sizes it set last.
 */
#include "resample/sample_rate_converter.h"

#include <span>

namespace com::corvelant::audio {

template <typename T>
int32_t Sample_Rate_Converter<T>::configure(uint64_t inputFrames, uint64_t outputFrames, uint64_t channels) {
    if (inputFrames == m_input_frames && outputFrames == m_output_frames && channels == m_channels) return 0;
    if (inputFrames == 0 || outputFrames == 0 || channels == 0) return -1;
    // Coefficients are computed for one pair of block sizes, so a new size replaces the resamplers
    // and loses their history. A change of channel count alone leaves the remaining channels'
    // history in place.
    if (inputFrames != m_input_frames || outputFrames != m_output_frames) {
        for (size_t i = 0; i < m_resamplers.size() && i < channels; ++i) {
            m_resamplers[i] = std::make_unique<BlockResampler>(inputFrames, outputFrames);
        }
    }
    m_input_frames = inputFrames;
    m_output_frames = outputFrames;
    if (m_resamplers.size() > channels) m_resamplers.resize(channels);
    while (m_resamplers.size() < channels) {
        m_resamplers.push_back(std::make_unique<BlockResampler>(inputFrames, outputFrames));
    }
    m_channels = channels;
    return 0;
}

template <typename T>
uint64_t Sample_Rate_Converter<T>::convert(Audio_Buffer& buffer) {
    const uint64_t n = buffer.channelCount();
    const uint64_t frames = buffer.frameCount();
    // Equal sizes bypass the filter, so this path adds no delay and checks no channel count.
    if (m_output_frames == m_input_frames) return n * frames;
    std::vector<float>& planes = buffer.samples();
    m_input.assign(planes.begin(), planes.begin() + static_cast<std::ptrdiff_t>(n * frames));
    m_output.resize(n * m_output_frames);
    for (uint64_t i = 0; i < n; ++i) {
        // A throw here leaves the buffer's content as it was, since results collect in m_output
        // until the swap.
        BlockResampler& resampler = *m_resamplers.at(i);
        // A chunk of another length than configured is cut or padded to the configured block.
        std::span<const float> plane(m_input.data() + i * frames, frames);
        if (frames != m_input_frames) {
            std::vector<float> fitted(m_input_frames, 0.0f);
            for (uint64_t s = 0; s < frames && s < m_input_frames; ++s) fitted[s] = plane[s];
            resampler.process(fitted, std::span<float>(m_output.data() + i * m_output_frames, m_output_frames));
        } else {
            resampler.process(plane, std::span<float>(m_output.data() + i * m_output_frames, m_output_frames));
        }
    }
    // The buffer's old storage goes to m_output for reuse. Two channels going from 480 to 160
    // frames end with 320 samples.
    planes.swap(m_output);
    buffer.setFrameCount(m_output_frames);
    return n * m_output_frames;
}

template class Sample_Rate_Converter<short>;

std::unique_ptr<I_Sample_Rate_Converter<short>> createSampleRateConverter() {
    return std::make_unique<Sample_Rate_Converter<short>>();
}

}  // namespace com::corvelant::audio
