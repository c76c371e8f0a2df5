// The capture preprocessor of one server connection, as the capture manager and the generic
// capture see it. process() runs on the capture thread; the settings calls on the connection's
// threads (settings are atomic words read once per chunk).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "soundprims/audio_buffer.h"
#include "corvelant_common_lib/src/errors/error_codes.h"

class EncodeBase;
class SoundConnection;

namespace com::corvelant::audio {

// Slot 38 of the UI table: (connection id, interleaved samples, frames, channels, in/out flags).
using CapturedVoiceEditCallback = void (*)(uint64_t connectionId, short* samples, int frames, int channels, int* flags);

class PreProcessBase {
public:
    PreProcessBase(SoundConnection* connection, int32_t outputSampleRate)
        : m_connection(connection), m_output_sample_rate(outputSampleRate) {}
    virtual ~PreProcessBase() = default;

    [[nodiscard]] virtual uint16_t getInfoValue(std::string_view key, float& value) = 0;
    [[nodiscard]] virtual uint16_t getConfigValue(std::string_view key, std::string& value) = 0;
    [[nodiscard]] virtual uint16_t setConfigValue(std::string_view key, std::string_view value) = 0;
    virtual void setEncoder(int32_t outputSampleRate, EncodeBase* encoder) = 0;
    virtual bool isEchoCanceling() const = 0;
    virtual int32_t encoderChannelCount() const = 0;
    virtual void process(Audio_Buffer* chunk, int32_t sampleRate, bool allowed, bool restart, bool blockedByMute,
                         int32_t testMode) = 0;

    int32_t getTalkState() const { return m_talk_state.load(); }
    int32_t requestKeyPressed() {
        m_key_pressed.store(1);
        return 0;
    }

protected:
    std::recursive_mutex m_processing;
    SoundConnection* m_connection;
    int32_t m_output_sample_rate;
    std::atomic<int32_t> m_talk_state{0};
    std::atomic<int32_t> m_key_pressed{0};
};

}  // namespace com::corvelant::audio
