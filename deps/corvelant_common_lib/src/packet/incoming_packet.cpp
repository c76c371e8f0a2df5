/*
 * Keeps the whole datagram in one byte vector and reads each header field from its fixed offset on
 * demand, so nothing is parsed when the packet is built. The flags in byte 10 shape the rest: 0x10
 * moves the start of the voice data one byte on, and 0x40 takes the last byte away from it. The
 * data pointer, the data size and the removal must therefore agree on these flags.
 */
#include "packet/incoming_packet.h"

namespace {
constexpr size_t kVoiceHeaderSize = 16;
constexpr uint8_t kFlagFrameCount = 0x10;
constexpr uint8_t kFlagTrailer = 0x40;
constexpr uint8_t kCodecCeltMono = 3;
}  // namespace

// The bytes left at zero carry meaning: with no flags set, the frame count reads as 1 and no
// trailer is found.
IncomingPacket::IncomingPacket(const uint8_t* voiceData, int length, uint16_t packetId, uint8_t codec)
    : m_data(kVoiceHeaderSize + static_cast<size_t>(length > 0 ? length : 0), 0) {
    m_data[11] = static_cast<uint8_t>(packetId >> 8);
    m_data[12] = static_cast<uint8_t>(packetId & 0xFF);
    m_data[15] = codec;
    if (length > 0 && voiceData) {
        for (int i = 0; i < length; ++i) m_data[kVoiceHeaderSize + static_cast<size_t>(i)] = voiceData[i];
    }
}

IncomingPacket::IncomingPacket(const uint8_t* datagram, size_t size) : m_data(datagram, datagram + size) {}

IncomingPacket::IncomingPacket(std::vector<uint8_t> datagram, const SourceEndpoint& source, uint32_t generation)
    : m_data(std::move(datagram)), m_source(source), m_generation(generation) {}

IncomingPacket::~IncomingPacket() = default;

void IncomingPacket::clearVoiceData() {
    const int size = getVoiceDataSize();
    if (size <= 0) return;
    const size_t offset = (flags() & kFlagFrameCount) ? kVoiceHeaderSize + 1 : kVoiceHeaderSize;
    m_data.erase(m_data.begin() + static_cast<std::ptrdiff_t>(offset),
                 m_data.begin() + static_cast<std::ptrdiff_t>(offset) + size);
}

// The view points into m_data, so it is valid only while this packet lives.
std::string_view IncomingPacket::getCommandText() const {
    constexpr size_t kHeader = 11;
    if (m_data.size() <= kHeader) return {};
    return {reinterpret_cast<const char*>(m_data.data()) + kHeader, m_data.size() - kHeader};
}

uint8_t IncomingPacket::getPacketType() const { return flags() & 0x0F; }

uint16_t IncomingPacket::getVoicePacketId() const {
    return static_cast<uint16_t>((byteAt(11) << 8) | byteAt(12));
}

uint16_t IncomingPacket::getVoiceClientId() const {
    return static_cast<uint16_t>((byteAt(13) << 8) | byteAt(14));
}

uint8_t IncomingPacket::getVoiceCodec() const { return byteAt(15) & 0x07; }

uint8_t IncomingPacket::getVoiceFrameCount() const {
    if (!(flags() & kFlagFrameCount)) return 1;
    uint8_t count = byteAt(16);
    // For codec 3 only the low three bits count: a byte of 11 gives 3 frames.
    return getVoiceCodec() == kCodecCeltMono ? (count & 0x07) : count;
}

const uint8_t* IncomingPacket::getVoiceData() const {
    size_t offset = (flags() & kFlagFrameCount) ? kVoiceHeaderSize + 1 : kVoiceHeaderSize;
    // With nothing but a trailer after the header this points at the trailer, while
    // getVoiceDataSize() gives 0.
    return offset < m_data.size() ? m_data.data() + offset : nullptr;
}

int IncomingPacket::getVoiceDataSize() const {
    // Signed arithmetic keeps a short datagram negative: 10 bytes give -6 instead of wrapping.
    int size = static_cast<int>(m_data.size()) - static_cast<int>(kVoiceHeaderSize);
    if (flags() & kFlagFrameCount) --size;
    if (flags() & kFlagTrailer) --size;
    return size;
}

uint8_t IncomingPacket::getVoiceTrailerByte() const {
    if (!(flags() & kFlagTrailer) || m_data.empty()) return 255;
    return m_data.back();
}
