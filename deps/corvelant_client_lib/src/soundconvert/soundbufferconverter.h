// Converts blocks of interleaved frames between signed 16-bit samples and one other sample format
// (8-bit unsigned, 24-bit packed, 32-bit float), changing the channel count in the same pass.
// Bit depths: 8 unsigned (128 is zero), 16 signed, 24 signed little-endian in 3 bytes, 32 float.
// Channel counts up to 8 are compile-time constants of the converter; above 8 they are read from the
// object. Immutable after creation; convert() keeps no state, allocates nothing, runs on any thread.
#pragma once

#include <cstdint>
#include <memory>

class SoundBufferConverter {
public:
    virtual ~SoundBufferConverter() = default;

    // Converts `frames` frames from `in` to `out` (distinct buffers). Writes every sample of every
    // output frame and nothing else; frames <= 0 does nothing.
    virtual void convert(const void* in, void* out, int32_t frames) const = 0;

    // A converter for the combination; one side must be 16-bit. A combination outside the family is
    // an internal error of the caller (CRITICAL, ends the process).
    static std::unique_ptr<SoundBufferConverter> create(int32_t in_bit_depth, int32_t in_channels,
                                                        int32_t out_bit_depth, int32_t out_channels);

    const int32_t in_bit_depth;
    const int32_t in_channels;
    const int32_t out_bit_depth;
    const int32_t out_channels;

protected:
    SoundBufferConverter(int32_t inBits, int32_t inChannels, int32_t outBits, int32_t outChannels)
        : in_bit_depth(inBits), in_channels(inChannels), out_bit_depth(outBits), out_channels(outChannels) {}
};
