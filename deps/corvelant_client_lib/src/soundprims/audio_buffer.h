// One chunk of multichannel capture audio held as float planes in 16-bit scale (full scale 32767 /
// -32768). Imports interleaved or planar 16-bit or float samples, selecting channels by a 64-bit
// mask (0x40000000 or all bits: every channel), optionally mixing the selected channels to mono;
// exports them back, optionally restoring the imported channel layout.
// Used on the capture thread only; the sample vector keeps its capacity between chunks.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace com::corvelant::audio {

class I_Audio_Buffer {
public:
    virtual ~I_Audio_Buffer() = default;
    virtual void setMonoMix(bool monoMix) = 0;
    virtual void importSamples16(std::span<const int16_t> samples, uint16_t channels, bool interleaved,
                                 uint64_t channelMask) = 0;
    virtual void importSamplesFloat(std::span<const float> samples, uint16_t channels, bool interleaved,
                                    uint64_t channelMask) = 0;
    virtual uint16_t inputChannelCount() const = 0;
    virtual uint16_t channelCount() const = 0;
    virtual uint64_t frameCount() const = 0;
    virtual void exportSamples16(std::span<int16_t> out, bool interleaved, bool restoreLayout) const = 0;
    virtual void exportSamplesFloat(std::span<float> out, bool interleaved, bool restoreLayout) const = 0;
};

class Audio_Buffer final : public I_Audio_Buffer {
public:
    static constexpr uint64_t ALL_CHANNELS = 0x40000000;

    explicit Audio_Buffer(bool monoMix);

    void setMonoMix(bool monoMix) override;
    void importSamples16(std::span<const int16_t> samples, uint16_t channels, bool interleaved,
                         uint64_t channelMask) override;
    void importSamplesFloat(std::span<const float> samples, uint16_t channels, bool interleaved,
                            uint64_t channelMask) override;
    uint16_t inputChannelCount() const override { return m_input_channels; }
    uint16_t channelCount() const override { return m_mono_mix ? 1 : m_stored_channels; }
    uint64_t frameCount() const override { return m_frame_count; }
    void exportSamples16(std::span<int16_t> out, bool interleaved, bool restoreLayout) const override;
    void exportSamplesFloat(std::span<float> out, bool interleaved, bool restoreLayout) const override;

    // The planes themselves, for the sample-rate converter, which replaces them in place and then
    // sets the new frame count.
    std::vector<float>& samples() { return m_samples; }
    void setFrameCount(uint64_t frames) { m_frame_count = frames; }

    static int16_t toSample16(float stored);
    static float toSampleFloat(float stored);

private:
    template <typename T, typename ToStored>
    void importSamples(std::span<const T> samples, uint16_t channels, bool interleaved, uint64_t mask,
                       ToStored toStored);
    template <typename T, typename FromStored>
    void exportSamples(std::span<T> out, bool interleaved, bool restoreLayout, FromStored fromStored) const;
    bool selected(uint64_t mask, size_t channel) const;

    uint64_t m_frame_count = 0;
    uint16_t m_input_channels = 0;
    std::vector<float> m_samples;
    bool m_mono_mix;
    uint16_t m_stored_channels = 0;
    uint64_t m_channel_mask = 0;
    bool m_content_valid = false;
};

std::unique_ptr<I_Audio_Buffer> createAudioBuffer(bool monoMix);

}  // namespace com::corvelant::audio
