// Jitter-buffer timestamps of a talker's voice packets: (wrap x 65536 + packet id) x 60 in 32 bits,
// where wrap counts the wraps of the 16-bit packet id. A packet that arrives late from before the
// last wrap keeps the timestamp of its own wrap. Not thread-safe: its owner serialises calls.
#pragma once

#include <cstdint>

class VoiceTimestamps {
public:
    static constexpr uint32_t kSpan = 60;

    uint32_t timestampFor(uint16_t packetId) {
        if (m_wrap < 0) {
            m_last_id = packetId;
            m_wrap = 0;
        }
        int64_t wrap = m_wrap;
        const auto diff = static_cast<int16_t>(static_cast<uint16_t>(packetId - m_last_id));
        if (diff < 0) {
            if (packetId > m_last_id) wrap = m_wrap - 1;
        } else if (diff > 0) {
            if (packetId < m_last_id) wrap = ++m_wrap;
            m_last_id = packetId;
        }
        return (static_cast<uint32_t>(wrap) * 65536u + packetId) * kSpan;
    }

private:
    int64_t m_wrap = -1;  // -1 until the first packet
    uint16_t m_last_id = 0;
};
