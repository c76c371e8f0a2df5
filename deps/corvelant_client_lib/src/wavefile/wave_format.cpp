/*
 * Checks the header fields of a wave file against each other and converts its sample bytes to 16
 * bits. parseFmt comes first: the Format it fills supplies the frame size that framesInData and
 * toSamples16 rely on. Nothing here keeps state or does any I/O, and the byte readers leave it to
 * their callers to have checked the length.
 */
#include "wavefile/wave_format.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

namespace wave {

namespace {
constexpr uint8_t kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
}

// Builds the value byte by byte, so neither the alignment of p nor the byte order of the machine
// matters. The widening before the shift keeps the top byte out of the sign bit of an int.
uint32_t readLe32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
uint16_t readLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint16_t checkFileStart(std::span<const uint8_t> start) {
    // The size test comes first so that neither comparison reads past the end. The length field in
    // bytes 4 to 7 is not examined.
    if (start.size() < 12 || std::memcmp(start.data(), "RIFF", 4) != 0) return cverr::sound_invalid_wave;
    if (std::memcmp(start.data() + 8, "WAVE", 4) != 0) return cverr::sound_wave_not_supported;
    return 0;
}

// Works on a local copy and assigns it only at the end, so a refused body leaves the caller's
// format untouched.
uint16_t parseFmt(std::span<const uint8_t> body, Format& format) {
    if (body.size() < 16) return cverr::sound_wave_not_supported;
    const uint8_t* p = body.data();
    const uint16_t tag = readLe16(p);
    Format f;
    // Integer samples need no flag, as the defaults of Format already describe them.
    if (tag == 1) {
    } else if (tag == 3) {
        f.isFloat = true;
    } else if (tag == 0xFFFE && body.size() >= 40) {
        f.isExtensible = true;
    } else {
        return cverr::sound_wave_not_supported;
    }
    const uint16_t channels = readLe16(p + 2);
    if (channels < 1 || channels > (f.isExtensible ? 31 : 2)) return cverr::sound_wave_not_supported;
    const uint32_t rate = readLe32(p + 4);
    const uint32_t bytesPerSecond = readLe32(p + 8);
    const uint16_t blockAlign = readLe16(p + 12);
    const uint16_t bits = readLe16(p + 14);
    if (bits % 8 != 0 || bits == 0 || bits > 32) return cverr::sound_wave_not_supported;
    const uint32_t bytesPerSample = bits / 8u;
    // Multiplied in 64 bits because the rate has not been range-checked yet and a 32-bit product
    // could wrap round to a matching value. 16-bit stereo at 44100 must state 176400 bytes per
    // second and a block of 4.
    if (uint64_t(bytesPerSample) * channels * rate != bytesPerSecond) return cverr::sound_invalid_wave;
    if (bytesPerSample * channels != blockAlign) return cverr::sound_invalid_wave;
    if (rate < kMinSampleRate || rate > kMaxSampleRate) return cverr::sound_wave_not_supported;
    f.channelMask = channels == 1 ? 0x40000000u : 0x3u;
    if (f.isExtensible) {
        if (readLe16(p + 16) != 22) return cverr::sound_wave_not_supported;
        if (readLe16(p + 18) > bits) return cverr::sound_wave_not_supported;
        const uint32_t mask = readLe32(p + 20);
        // Each channel needs its own speaker bit, since later code finds channels by counting
        // bits. This also refuses an empty mask.
        if (std::popcount(mask) != channels) return cverr::sound_wave_not_supported;
        f.channelMask = mask;
        const uint8_t* guid = p + 24;
        if (std::memcmp(guid + 2, kGuidTail, sizeof kGuidTail) != 0 || guid[1] != 0) return cverr::sound_wave_not_supported;
        if (guid[0] == 3) {
            f.isFloat = true;
        } else if (guid[0] != 1) {
            return cverr::sound_wave_not_supported;
        }
    }
    // Placed after both ways of setting isFloat, so that toSamples16 meets float samples only at
    // four bytes each.
    if (f.isFloat && bits != 32) return cverr::sound_wave_not_supported;
    f.channels = channels;
    f.sampleRate = static_cast<int32_t>(rate);
    f.bytesPerSample = static_cast<int32_t>(bytesPerSample);
    format = f;
    return 0;
}

// Needs an accepted format, as a zero frame size would divide by zero. An incomplete last frame is
// not counted.
int32_t framesInData(uint32_t size, const Format& format) {
    const uint64_t frames = size / (uint64_t(format.bytesPerSample) * uint64_t(format.channels));
    return static_cast<int32_t>(std::min<uint64_t>(frames, std::numeric_limits<int32_t>::max()));
}

std::vector<int16_t> toSamples16(std::span<const uint8_t> bytes, const Format& format) {
    const size_t bps = static_cast<size_t>(format.bytesPerSample);
    const size_t frameBytes = bps * static_cast<size_t>(format.channels);
    const size_t count = frameBytes == 0 ? 0 : bytes.size() / frameBytes * static_cast<size_t>(format.channels);
    std::vector<int16_t> out(count);
    const uint8_t* p = bytes.data();
    for (size_t i = 0; i < count; ++i, p += bps) {
        switch (bps) {
            case 1:
                // 8-bit samples are unsigned around 128: 0 becomes -32768 and 255 becomes 32512.
                out[i] = static_cast<int16_t>((int(p[0]) - 128) * 256);
                break;
            case 2:
                out[i] = static_cast<int16_t>(readLe16(p));
                break;
            case 3:
                // Keeps the upper two of the three bytes and drops the lowest; 32-bit integers are
                // cut the same way below.
                out[i] = static_cast<int16_t>(p[1] | (p[2] << 8));
                break;
            default:
                if (format.isFloat) {
                    float value;
                    std::memcpy(&value, p, sizeof value);
                    // NaN and out-of-range values would make the conversion undefined.
                    if (!(value == value)) value = 0.0f;
                    value = std::clamp(value, -1.0f, 1.0f);
                    // Scaling by 32767 keeps 1.0 within range; -1.0 gives -32767, and the cast
                    // cuts towards zero.
                    out[i] = static_cast<int16_t>(value * 32767.0f);
                } else {
                    out[i] = static_cast<int16_t>(p[2] | (p[3] << 8));
                }
                break;
        }
    }
    return out;
}

}  // namespace wave
