// Comfort noise laid over a completely silent device mix: a 32-bit LFSR noise generator shaped by
// two small FIR tables, 16 values per step, scaled by a gain set in decibels. Disabled until a
// setting enables it. process() runs on the device's audio thread; setValue() on the playback
// engine's housekeeping thread; the settings are single atomic words, the generator state belongs
// to the audio thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "soundmix/genericsoundchannel.h"

namespace com::corvelant::audio::playback {

class Cng final : public I_Dsp {
public:
    Cng();
    // A generator with a given register seed (tests).
    explicit Cng(int32_t seed);

    void process(size_t count, int16_t* samples, int channelCount, uint32_t* fillMask) override;
    // "comfort_noise_enabled": "true" or "1" enable, else disable. "comfort_noise_volume_db":
    // decimal dB (2305 when not a number). Other keys: 1538.
    [[nodiscard]] uint16_t setValue(const std::string& key, const std::string& value) override;

    bool enabled() const { return m_enabled.load(); }
    float gain() const { return m_gain.load(); }
    float volumeDb() const { return m_volume_db.load(); }
    int32_t seed() const { return m_seed; }

private:
    void generateBlock();

    int32_t m_lfsr;
    int32_t m_inc = 0x0CCC;
    int32_t m_dec = 0x0CCC;
    int32_t m_accu = 0;
    uint8_t m_cnt = 0;
    std::array<int16_t, 16> m_block{};
    std::atomic<bool> m_enabled{false};
    std::atomic<float> m_volume_db{-60.0f};
    std::atomic<float> m_gain{0.001f};
    int32_t m_seed;
};

}  // namespace com::corvelant::audio::playback
