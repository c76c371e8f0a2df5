// The RIFF/WAVE rules of the wave reader as pure functions of bytes: the 20-byte file start, the
// "fmt " chunk body and the conversion of sample blocks to interleaved signed 16-bit samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>
#include "corvelant_common_lib/src/errors/error_codes.h"

namespace wave {

// Rates outside this range are refused: the playback side sizes buffers from the rate.
constexpr uint32_t kMinSampleRate = 1000;
constexpr uint32_t kMaxSampleRate = 384000;

struct Format {
    int32_t channels = 0;
    int32_t sampleRate = 0;
    int32_t bytesPerSample = 0;
    uint32_t channelMask = 0;
    bool isFloat = false;
    bool isExtensible = false;
};

uint32_t readLe32(const uint8_t* p);
uint16_t readLe16(const uint8_t* p);

// Checks "RIFF" and "WAVE" of the first 20 bytes: 0, 2315 or 2316.
uint16_t checkFileStart(std::span<const uint8_t> start);
// Parses a "fmt " body of `body.size()` bytes: 0 (format filled), 2315 or 2316.
uint16_t parseFmt(std::span<const uint8_t> body, Format& format);
// Frames in a "data" chunk of `size` bytes (capped to the signed 32-bit range).
int32_t framesInData(uint32_t size, const Format& format);
// Converts whole frames of `bytes` to 16-bit samples (float samples are clamped to -1..1 first).
std::vector<int16_t> toSamples16(std::span<const uint8_t> bytes, const Format& format);

}  // namespace wave
