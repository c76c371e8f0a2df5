// One received datagram of the voice protocol and its voice getters.
//
// This is the part of the transport's packet that the decoding side reads. The transport completes it
// (decryption, the other packet types); the voice getters and the layout below are fixed:
//   bytes 0..7 tag, 8..9 packet id, 10 type (low 4 bits) and flags (0x10 frame count present,
//   0x40 jitter trailer present), 11..12 voice packet id (big-endian), 13..14 talking client id
//   (big-endian), 15 codec (low 3 bits), 16 frame count when flag 0x10 is set, then the voice data,
//   then the trailer byte when flag 0x40 is set.
// Getters never read past the datagram: a missing byte reads as 0, and a datagram too short for its
// voice header reports a negative voice data size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class IncomingPacket {
public:
    // A local voice packet: the own voice looped back in local test mode (type 0, client id 0).
    IncomingPacket(const uint8_t* voiceData, int length, uint16_t packetId, uint8_t codec);
    // A received datagram exactly as the server sent it.
    IncomingPacket(const uint8_t* datagram, size_t size);
    ~IncomingPacket();

    IncomingPacket(const IncomingPacket&) = delete;
    IncomingPacket& operator=(const IncomingPacket&) = delete;

    uint8_t getPacketType() const;          // 0 voice, 1 whisper
    uint16_t getVoicePacketId() const;
    uint16_t getVoiceClientId() const;
    uint8_t getVoiceCodec() const;          // 0..7
    uint8_t getVoiceFrameCount() const;     // may be 0
    const uint8_t* getVoiceData() const;
    int getVoiceDataSize() const;           // negative when the datagram is too short for its header
    uint8_t getVoiceTrailerByte() const;    // 255 when absent

private:
    uint8_t byteAt(size_t index) const { return index < m_data.size() ? m_data[index] : 0; }
    uint8_t flags() const { return byteAt(10); }

    std::vector<uint8_t> m_data;
};
