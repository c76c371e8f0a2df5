// The key/value settings of the capture preprocessor: parsing, range checks and texts, as one
// table of atomic words that the page's thread writes and the capture thread reads once per chunk.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace com::corvelant::audio {

struct PreProcessSettings {
    static constexpr float kZeroDbPower = 0.0095f;

    std::atomic<bool> aec{false};
    std::atomic<bool> agc{false};  // fixed off
    std::atomic<float> agcExtraSaturationMarginDb{4.0f};
    std::atomic<bool> vad{false};
    std::atomic<int32_t> vadMode{0};
    std::atomic<float> vadLevel{kZeroDbPower * 1e-4f};  // -40 dB
    std::atomic<float> vadLikelihood{0.5f};
    std::atomic<bool> denoise{true};
    std::atomic<int32_t> denoiserLevel{1};
    std::atomic<uint8_t> extraBufferSize{2};
    std::atomic<uint8_t> extraBufferEnabled{1};

    [[nodiscard]] uint16_t get(std::string_view key, std::string& value) const;
    [[nodiscard]] uint16_t set(std::string_view key, std::string_view value);

    // Power in level-meter units to dB; the lowest finite float for a power of 0 or less.
    static float powerToDb(float power);
    static float dbToPower(float db);
};

}  // namespace com::corvelant::audio
