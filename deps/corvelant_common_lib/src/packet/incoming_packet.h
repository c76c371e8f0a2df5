// One received datagram of the voice protocol, decrypted and (for commands) reassembled, with the
// endpoint it came from, its packet id and the generation of that id, and its voice getters.
// Owned by whoever holds the pointer. The voice layout (server to client):
//   bytes 0..7 tag, 8..9 packet id, 10 type (low 4 bits) and flags (0x10 frame count present,
//   0x40 jitter trailer present), 11..12 voice packet id (big-endian), 13..14 talking client id
//   (big-endian), 15 codec (low 3 bits), 16 frame count when flag 0x10 is set, then the voice data,
//   then the trailer byte when flag 0x40 is set.
// Getters never read past the datagram: a missing byte reads as 0, and a datagram too short for its
// voice header reports a negative voice data size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "net/source_endpoint.h"

class IncomingPacket {
public:
    // A local voice packet: the own voice looped back in local test mode (type 0, client id 0).
    IncomingPacket(const uint8_t* voiceData, int length, uint16_t packetId, uint8_t codec);
    // A received datagram exactly as the server sent it.
    IncomingPacket(const uint8_t* datagram, size_t size);
    // A datagram as the transport delivers it: the server's header, then the payload (for a
    // command, the whole command text).
    IncomingPacket(std::vector<uint8_t> datagram, const SourceEndpoint& source, uint32_t generation);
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
    // Removes the voice data bytes (header, frame byte and trailer stay): the voice data size is 0.
    void clearVoiceData();

    const uint8_t* data() const { return m_data.data(); }
    size_t size() const { return m_data.size(); }
    uint16_t getPacketId() const { return static_cast<uint16_t>((byteAt(8) << 8) | byteAt(9)); }
    uint32_t getGeneration() const { return m_generation; }
    uint8_t getFlags() const { return flags() & 0xF0; }
    const SourceEndpoint& getSource() const { return m_source; }
    std::string getSourceText() const { return m_source.toString(); }
    // Bytes 11 to the end: the text of a command packet.
    std::string_view getCommandText() const;

private:
    uint8_t byteAt(size_t index) const { return index < m_data.size() ? m_data[index] : 0; }
    uint8_t flags() const { return byteAt(10); }

    std::vector<uint8_t> m_data;
    SourceEndpoint m_source;
    uint32_t m_generation = 0;
};
