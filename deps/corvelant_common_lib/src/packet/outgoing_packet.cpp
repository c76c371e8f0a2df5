/*
 * Builds the payloads of outgoing command and voice packets by appending bytes in wire order.
 * Voice packets are assembled in stages: the shared constructor writes the voice header, a whisper
 * adds its targets, and finish() appends the voice data and the optional quality byte. Flags are
 * set beside the bytes they announce, so the two must change together.
 */
#include "packet/outgoing_packet.h"

#include "corvelog/log.h"

using cvtransport::PacketType;

namespace {
constexpr uint8_t kCodecCeltMono = 3;

void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}
void put64(std::vector<uint8_t>& out, uint64_t v) {
    for (int i = 7; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
}  // namespace

// Works only while the quality byte is the last one in the payload. Clearing the flag along with
// it makes a second call do nothing, so no voice byte is lost.
void OutgoingPacket::dropQualityByte() {
    if (!(m_flags & cvtransport::kFlagQuality) || m_payload.empty()) return;
    m_payload.pop_back();
    m_flags &= static_cast<uint8_t>(~cvtransport::kFlagQuality);
}

OutgoingCommandPacket::OutgoingCommandPacket(PacketType type, std::string_view command, uint16_t clientId)
    : OutgoingPacket(type, clientId) {
    // The command text is the whole payload, copied without a length or a terminator, so the
    // caller's view need not outlive this constructor.
    m_payload.assign(command.begin(), command.end());
}

OutgoingCommandPacket::OutgoingCommandPacket(std::string_view command, uint16_t clientId)
    : OutgoingCommandPacket(PacketType::Command, command, clientId) {}

OutgoingCommandLowPacket::OutgoingCommandLowPacket(std::string_view command, uint16_t clientId)
    : OutgoingCommandPacket(PacketType::CommandLow, command, clientId) {}

OutgoingVoicePacket::OutgoingVoicePacket(PacketType type, uint16_t clientId, uint16_t voicePacketId, uint8_t codec,
                                         int frames, bool unencrypted)
    : OutgoingPacket(type, clientId) {
    put16(m_payload, voicePacketId);
    m_payload.push_back(codec);
    // Codec 3 carries the frame byte even for a single frame; other codecs leave it out then, and
    // a reader takes the missing byte as one frame.
    if (frames > 1 || codec == kCodecCeltMono) {
        m_flags |= cvtransport::kFlagFrameCount;
        // For codec 3, 3 frames are written as 11, and 8 or more fall back to 9, which is one
        // frame, because the count has only three bits. Other codecs write the plain number, so 2
        // frames are written as 2.
        const int byte = codec == kCodecCeltMono ? 8 + (frames < 8 ? frames : 1) : frames;
        m_payload.push_back(static_cast<uint8_t>(byte));
    }
    if (unencrypted) m_flags |= cvtransport::kFlagUnencrypted;
}

// Must be the last step of a constructor: whisper targets added after it would land behind the
// voice data, and the quality byte would no longer be at the end.
void OutgoingVoicePacket::finish(const uint8_t* data, size_t size, uint8_t quality) {
    if (size && data) m_payload.insert(m_payload.end(), data, data + size);
    // 255 stands for no quality value: neither the byte nor its flag is written.
    if (quality != 255) {
        m_flags |= cvtransport::kFlagQuality;
        m_payload.push_back(quality);
    }
}

OutgoingVoicePacket::OutgoingVoicePacket(const uint8_t* data, size_t size, uint16_t clientId, uint16_t voicePacketId,
                                         uint8_t codec, int frames, bool unencrypted, uint8_t quality)
    : OutgoingVoicePacket(PacketType::Voice, clientId, voicePacketId, codec, frames, unencrypted) {
    finish(data, size, quality);
}

OutgoingVoiceWhisperPacket::OutgoingVoiceWhisperPacket(const uint8_t* data, size_t size, uint16_t clientId,
                                                       uint16_t voicePacketId, uint8_t codec, int frames,
                                                       bool unencrypted, uint8_t quality, int channelCount,
                                                       int clientCount, const std::vector<uint64_t>& channelIds,
                                                       const std::vector<uint16_t>& clientIds)
    : OutgoingVoicePacket(PacketType::VoiceWhisper, clientId, voicePacketId, codec, frames, unencrypted) {
    if (channelCount < 0 || channelCount > 255 || clientCount < 0 || clientCount > 255 ||
        size_t(channelCount) != channelIds.size() || size_t(clientCount) != clientIds.size()) {
        writeLogEntry("whisper target counts out of range or not matching their lists", LogLevel_CRITICAL,
                      "SCHandler", 0);
    }
    // Both counts come before the lists, so a reader can find where the voice data starts: 2
    // channels and 3 clients take 2 + 16 + 6 = 24 bytes.
    m_payload.push_back(static_cast<uint8_t>(channelCount));
    m_payload.push_back(static_cast<uint8_t>(clientCount));
    for (uint64_t id : channelIds) put64(m_payload, id);
    for (uint16_t id : clientIds) put16(m_payload, id);
    finish(data, size, quality);
}

OutgoingVoiceWhisperPacket::OutgoingVoiceWhisperPacket(const uint8_t* data, size_t size, uint16_t clientId,
                                                       uint16_t voicePacketId, uint8_t codec, int frames,
                                                       bool unencrypted, uint8_t quality, uint8_t groupType,
                                                       uint8_t targetMode, uint64_t targetId)
    : OutgoingVoicePacket(PacketType::VoiceWhisper, clientId, voicePacketId, codec, frames, unencrypted) {
    // This flag tells the two whisper layouts apart: here the target block is a fixed 10 bytes,
    // with no counts or lists.
    m_flags |= cvtransport::kFlagGroupWhisper;
    m_payload.push_back(groupType);
    m_payload.push_back(targetMode);
    put64(m_payload, targetId);
    finish(data, size, quality);
}
