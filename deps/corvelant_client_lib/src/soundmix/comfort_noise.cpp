/*
 * Fills an all-zero buffer with generated noise. process leaves the buffer alone when the
 * generator is disabled or a single sample is not zero; otherwise it calls generateBlock for every
 * 16 samples and scales the result. The generator state carries on from block to block, so the
 * noise continues across calls. setValue turns the decibel setting into the linear gain in
 * advance, so the audio thread only loads it.
 */
#include "soundmix/comfort_noise.h"

#include <algorithm>
#include <system_error>

#include "soundmix/decibel.h"
#include "strings/strings_numbers.h"

namespace com::corvelant::audio::playback {

namespace {
constexpr int16_t kLow[64] = {
    -2839, 2036, -2173, 2702, -2830, 2045, -2164, 2711, -2735, 2141, -2069, 2807, -2726, 2150, -2060, 2816,
    -2846, 2030, -2180, 2696, -2837, 2039, -2171, 2705, -2741, 2134, -2075, 2800, -2732, 2143, -2066, 2809,
    -2809, 2066, -2143, 2732, -2800, 2075, -2134, 2741, -2705, 2171, -2039, 2837, -2696, 2180, -2030, 2846,
    -2816, 2060, -2150, 2726, -2807, 2069, -2141, 2735, -2711, 2164, -2045, 2830, -2702, 2173, -2036, 2839};
constexpr int16_t kHigh[64] = {
    -14, -7, 4,  11, -20, -13, -2, 4,  -11, -3, 7,  14, -17, -10, 0,  8,  -16, -9, 2,  9,  -22, -15,
    -4,  2,  -13, -5, 5,  12, -19, -12, -1, 6,  -6, 1,  12, 19, -12, -5, 5,  13, -2, 4,  15, 22,
    -9,  -2, 9,  16, -8, 0,  10, 17,  -14, -7, 3,  11, -4, 2,  13, 20, -11, -4, 7,  14};
// Entry k - 1 is 0x800 shifted right by the trailing zero bits of k, so k = 8 gives 0x100.
// rowEntry continues the series with lower bits.
constexpr int32_t kMasks[15] = {0x800, 0x400, 0x800, 0x200, 0x800, 0x400, 0x800, 0x100,
                                0x800, 0x400, 0x800, 0x200, 0x800, 0x400, 0x800};

// Picks 128 shifted right by the trailing zeros of i: 1 gives 128, 6 gives 64, 128 gives 1. Zero
// has no set bit and would never end the loop, so it returns early.
int32_t rowEntry(uint8_t i) {
    if (i == 0) return 0;
    int zeros = 0;
    while (!(i & (1u << zeros))) ++zeros;
    return 128 >> zeros;
}

std::atomic<int32_t> g_generators{0};
}  // namespace

// The counter gives each generator built this way its own seed, so several devices do not play the
// same sequence.
Cng::Cng() : Cng(static_cast<int32_t>(0x5EEED1F5u + static_cast<uint32_t>(g_generators.fetch_add(1)))) {}

Cng::Cng(int32_t seed) : m_lfsr(seed), m_seed(seed) {}

void Cng::generateBlock() {
    // Unsigned arithmetic gives the 32-bit two's-complement wrap without undefined behaviour.
    uint32_t lfsr = static_cast<uint32_t>(m_lfsr);
    uint32_t inc = static_cast<uint32_t>(m_inc);
    uint32_t dec = static_cast<uint32_t>(m_dec);
    uint32_t accu = static_cast<uint32_t>(m_accu);
    for (int k = 0; k < 16; ++k) {
        uint32_t mask;
        if (k == 0) {
            mask = static_cast<uint32_t>(rowEntry(m_cnt));
            // Wraps from 255 to 0, and in that block the first mask is 0 and changes nothing.
            ++m_cnt;
        } else {
            mask = static_cast<uint32_t>(kMasks[k - 1]);
        }
        const uint32_t top = (lfsr & 0x80000000u) ? 0xFFFFFFFFu : 0u;
        // dec must take the old bit before inc may flip it. In the other order both bits would be
        // equal and add nothing to accu.
        dec = (dec & ~mask) | (inc & mask);
        inc ^= top & mask;
        lfsr = (lfsr << 1) ^ (top & 0x46000001u);
        accu = accu + inc - dec;
        // Two separate groups of six register bits index the tables, so both indices stay within 0
        // to 63.
        const uint32_t value = accu + static_cast<uint32_t>(kLow[lfsr & 63]) + static_cast<uint32_t>(kHigh[(lfsr >> 6) & 63]);
        m_block[k] = static_cast<int16_t>(static_cast<uint16_t>(value & 0xFFFFu));
    }
    m_lfsr = static_cast<int32_t>(lfsr);
    m_inc = static_cast<int32_t>(inc);
    m_dec = static_cast<int32_t>(dec);
    m_accu = static_cast<int32_t>(accu);
}

void Cng::process(size_t count, int16_t* samples, int channelCount, uint32_t* fillMask) {
    if (!m_enabled.load()) return;
    for (size_t i = 0; i < count; ++i) {
        if (samples[i] != 0) return;
    }
    const float gain = m_gain.load();
    // Whole blocks only; a last partial block is left silent.
    for (size_t start = 0; start + 16 <= count; start += 16) {
        generateBlock();
        for (size_t j = 0; j < 16; ++j) {
            // Clamped: a loud setting must not turn into an out-of-range conversion.
            const float v = std::clamp(static_cast<float>(m_block[j]) * gain, -32768.0f, 32767.0f);
            samples[start + j] = static_cast<int16_t>(v);
        }
    }
    for (int c = 0; c < channelCount && c < 32; ++c) *fillMask |= 1u << c;
}

uint16_t Cng::setValue(const std::string& key, const std::string& value) {
    if (key == "comfort_noise_enabled") {
        m_enabled.store(value == "true" || value == "1");
        return 0;
    }
    if (key == "comfort_noise_volume_db") {
        std::error_code ec;
        const float db = strings::parse_float(value, ec);
        if (ec) return 2305;
        m_volume_db.store(db);
        float gain = 0.0f;
        // A refused level, such as 35 dB, mutes the noise, while volumeDb still reports 35.
        if (decibel_to_volume(db, &gain) != 0) gain = 0.0f;
        m_gain.store(gain);
        return 0;
    }
    return 1538;
}

}  // namespace com::corvelant::audio::playback
