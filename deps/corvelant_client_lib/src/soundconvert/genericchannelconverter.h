// Maps interleaved 16-bit frames of one channel mask (speaker bits) to frames of another at the same
// rate: mono or stereo spread to surround, surround folded to stereo or mono, and any surround layout
// to another through a weighted matrix. Immutable after construction; convert() keeps no state,
// allocates nothing and may run on any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

class GenericChannelConverter {
public:
    virtual ~GenericChannelConverter() = default;

    // Converts all frames of `in` (count / input channels). Returns false, writing nothing, when `out`
    // is too small; else stores the written set (bit i: output channel i was written) and returns
    // true. Output channels outside the written set are left untouched.
    virtual bool convert(std::span<const int16_t> in, std::span<int16_t> out, uint32_t& written) const = 0;

    // Mono placement: 1 center, 3 all speakers, anything else front left and right.
    // Null when either mask is 0.
    static std::unique_ptr<GenericChannelConverter> create(uint32_t inputMask, uint32_t outputMask,
                                                           int32_t monoPlacement);

    uint32_t writtenSet() const { return m_written; }
    uint32_t inputMask() const { return m_input_mask; }
    uint32_t outputMask() const { return m_output_mask; }
    int32_t monoPlacement() const { return m_mono_placement; }

protected:
    GenericChannelConverter(uint32_t written, uint32_t inputMask, uint32_t outputMask, int32_t placement)
        : m_written(written), m_input_mask(inputMask), m_output_mask(outputMask), m_mono_placement(placement) {}

    uint32_t m_written;
    uint32_t m_input_mask;
    uint32_t m_output_mask;
    int32_t m_mono_placement;
};

class ChannelConverter_NoConverting;
class ChannelConverter_MonoToStereo;
class ChannelConverter_MonoToCenter;
class ChannelConverter_MonoToFrontLeftRight;
class ChannelConverter_MonoToSurround;
class ChannelConverter_StereoToMono;
class ChannelConverter_StereoToFrontLeftRight;
class ChannelConverter_StereoToSurround;
class ChannelConverter_SurroundToStereo;
class ChannelConverter_SurroundWithLFEToMono;
class ChannelConverter_SurroundWithoutLFEToMono;
class ChannelConverter_SurroundConvert;
