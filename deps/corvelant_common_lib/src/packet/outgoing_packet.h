// Packets a client hands to its PacketHandler, which owns them from then on: the command
// packets and the voice payloads. Each holds its packet type, header flags, the own client id
// and the payload after the 13-byte client header; the transport adds packet id and tag.
// Voice payload (big-endian): voice packet id u16 | codec u8 | [frame byte, flag 0x10] |
// whisper targets | frames | [quality byte, flag 0x40].
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "packet/packet_types.h"

class OutgoingPacket {
public:
    virtual ~OutgoingPacket() = default;

    cvtransport::PacketType getType() const { return m_type; }
    uint8_t getFlags() const { return m_flags; }
    uint16_t getClientId() const { return m_clientId; }
    const std::vector<uint8_t>& getPayload() const { return m_payload; }
    // Removes flag 0x40 and the quality byte behind it (voice and whisper).
    void dropQualityByte();

protected:
    OutgoingPacket(cvtransport::PacketType type, uint16_t clientId) : m_type(type), m_clientId(clientId) {}

    cvtransport::PacketType m_type;
    uint8_t m_flags = 0;
    uint16_t m_clientId;
    std::vector<uint8_t> m_payload;
};

// A reliable command (type 2). The handshake flag marks a command of the connect sequence; the
// final flag marks the last command before the client leaves.
class OutgoingCommandPacket : public OutgoingPacket {
public:
    OutgoingCommandPacket(std::string_view command, uint16_t clientId);

    std::string_view getCommand() const {
        return {reinterpret_cast<const char*>(m_payload.data()), m_payload.size()};
    }
    void setHandshake(bool on) { m_handshake = on; }
    bool isHandshake() const { return m_handshake; }
    void setFinal(bool on) { m_final = on; }
    bool isFinal() const { return m_final; }

protected:
    OutgoingCommandPacket(cvtransport::PacketType type, std::string_view command, uint16_t clientId);

private:
    bool m_handshake = false;
    bool m_final = false;
};

// The low-priority command (type 3): its own ordered stream.
class OutgoingCommandLowPacket : public OutgoingCommandPacket {
public:
    OutgoingCommandLowPacket(std::string_view command, uint16_t clientId);
};

class OutgoingVoicePacket : public OutgoingPacket {
public:
    // quality 255 means none.
    OutgoingVoicePacket(const uint8_t* data, size_t size, uint16_t clientId, uint16_t voicePacketId, uint8_t codec,
                        int frames, bool unencrypted, uint8_t quality);

protected:
    OutgoingVoicePacket(cvtransport::PacketType type, uint16_t clientId, uint16_t voicePacketId, uint8_t codec,
                        int frames, bool unencrypted);
    void finish(const uint8_t* data, size_t size, uint8_t quality);
};

class OutgoingVoiceWhisperPacket : public OutgoingVoicePacket {
public:
    // Whisper to lists. A count above 255 or one that differs from its list is a caller's error
    // (logged at CRITICAL).
    OutgoingVoiceWhisperPacket(const uint8_t* data, size_t size, uint16_t clientId, uint16_t voicePacketId,
                               uint8_t codec, int frames, bool unencrypted, uint8_t quality, int channelCount,
                               int clientCount, const std::vector<uint64_t>& channelIds,
                               const std::vector<uint16_t>& clientIds);
    // Group whisper (flag 0x20).
    OutgoingVoiceWhisperPacket(const uint8_t* data, size_t size, uint16_t clientId, uint16_t voicePacketId,
                               uint8_t codec, int frames, bool unencrypted, uint8_t quality, uint8_t groupType,
                               uint8_t targetMode, uint64_t targetId);
};
