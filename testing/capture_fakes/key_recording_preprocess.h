// A capture preprocessor that does nothing but show whether the transmit-key re-check a hotkey
// notice asks for has reached it. Any thread.
#pragma once

#include <string>
#include <string_view>

#include "preprocess/preprocess_base.h"

namespace capture_fakes {

class KeyRecordingPreProcess final : public com::corvelant::audio::PreProcessBase {
public:
    KeyRecordingPreProcess() : PreProcessBase(nullptr, 48000) {}
    uint16_t getInfoValue(std::string_view, float&) override { return 0; }
    uint16_t getConfigValue(std::string_view, std::string&) override { return 0; }
    uint16_t setConfigValue(std::string_view, std::string_view) override { return 0; }
    void setEncoder(int32_t, EncodeBase*) override {}
    bool isEchoCanceling() const override { return false; }
    int32_t encoderChannelCount() const override { return 1; }
    void process(com::corvelant::audio::Audio_Buffer*, int32_t, bool, bool, bool, int32_t) override {}
    bool keyRecheckRequested() const { return m_key_pressed.load() == 1; }
};

}  // namespace capture_fakes
