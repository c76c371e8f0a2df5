// An encoder that records what it is handed: every frame's first sample and channel layout, and
// the ends of talk. Its format is set by the test (by default 48 kHz mono frames of 10 ms, so that
// one capture chunk is one frame). Thread-safe counters.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "codecs/encode_base.h"

namespace capture_fakes {

class RecordingEncoder final : public EncodeBase {
public:
    explicit RecordingEncoder(int sampleRate = 48000, int frameSize = 480, int channels = 1)
        : EncodeBase(nullptr), m_rate(sampleRate), m_frame(frameSize), m_channels(channels) {}

    void encode(const short* frame) override {
        std::lock_guard guard(m_lock);
        if (frame) {
            m_frames.push_back(std::vector<short>(frame, frame + m_frame * m_channels));
            m_events.push_back(1);
        } else {
            m_events.push_back(0);
        }
    }
    void setQuality(unsigned quality) override { m_quality = clampQuality(quality); }
    bool isVoiceCodec() const override { return true; }
    bool isConstantBitrate() const override { return false; }
    int bitsPerSample() const override { return 16; }
    int channelCount() const override { return m_channels; }
    int sampleRate() const override { return m_rate; }
    int frameSize() const override { return m_frame; }
    uint16_t getConfigValue(const std::string&, std::string&) override { return 2306; }

    // 1 per frame, 0 per end of talk, in order.
    std::vector<int> events() const {
        std::lock_guard guard(m_lock);
        return m_events;
    }
    std::vector<std::vector<short>> frames() const {
        std::lock_guard guard(m_lock);
        return m_frames;
    }
    size_t frameCount() const {
        std::lock_guard guard(m_lock);
        return m_frames.size();
    }
    void clear() {
        std::lock_guard guard(m_lock);
        m_frames.clear();
        m_events.clear();
    }

private:
    mutable std::mutex m_lock;
    int m_rate;
    int m_frame;
    int m_channels;
    std::vector<std::vector<short>> m_frames;
    std::vector<int> m_events;
};

}  // namespace capture_fakes
