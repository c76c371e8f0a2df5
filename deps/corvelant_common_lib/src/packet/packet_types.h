// Wire constants of the voice transport: packet types, header layouts, flags, size limits and
// the reasons a datagram is dropped. The layout is written down in docs/voice-transport.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include "corvelant_common_lib/src/errors/error_codes.h"

namespace cvtransport {

enum class PacketType : uint8_t {
    Voice = 0,
    VoiceWhisper = 1,
    Command = 2,
    CommandLow = 3,
    Ping = 4,
    Pong = 5,
    Ack = 6,
    AckLow = 7,
    Init1 = 8,
};
constexpr uint8_t kPacketTypeCount = 9;

// Header: 8-byte tag, then (client to server) packet id, client id, type-and-flags, or
// (server to client) packet id, type-and-flags. Multi-byte fields are big-endian.
constexpr size_t kTagSize = 8;
constexpr size_t kClientHeaderSize = 13;
constexpr size_t kServerHeaderSize = 11;

constexpr uint8_t kTypeMask = 0x0F;
// Voice and whisper: frame-count byte, group whisper, quality byte.
constexpr uint8_t kFlagFrameCount = 0x10;
constexpr uint8_t kFlagGroupWhisper = 0x20;
constexpr uint8_t kFlagQuality = 0x40;
// Commands: first and last packet of a fragmented command; compressed command.
constexpr uint8_t kFlagFragmented = 0x10;
constexpr uint8_t kFlagCompressed = 0x20;
// Any type: payload in the clear (still authenticated by the tag).
constexpr uint8_t kFlagUnencrypted = 0x80;

// Largest datagram the transport sends, per address family; commands above it are fragmented.
constexpr size_t kMtuIpv4 = 500;
constexpr size_t kMtuIpv6 = 1108;
// Largest datagram the gate accepts at all.
constexpr size_t kMaxDatagramSize = 1280;
// Largest command text after reassembly and decompression.
constexpr size_t kMaxCommandSize = 1024 * 1024;

// Direction selectors of the per-packet key derivation.
constexpr uint8_t kSelectorServerToClient = 0;
constexpr uint8_t kSelectorClientToServer = 1;

enum class Role : uint8_t { Client, Server };

inline size_t headerSize(Role sender) { return sender == Role::Client ? kClientHeaderSize : kServerHeaderSize; }

// Why a received datagram was not delivered; each has its own counter.
enum class DropReason : uint8_t {
    TooShort,
    TooLong,
    UnknownType,
    UnknownSender,
    NotAuthentic,
    Replayed,
    OutOfWindow,
    BadPayload,
    NotReady,
    Count,
};
const char* dropReasonName(DropReason reason);

// The three kinds of traffic the statistics count, and their sum.
enum TrafficKind : int { KindSpeech = 0, KindKeepalive = 1, KindControl = 2, KindTotal = 3 };
inline int trafficKindOf(PacketType type) {
    switch (type) {
    case PacketType::Voice:
    case PacketType::VoiceWhisper: return KindSpeech;
    case PacketType::Ping:
    case PacketType::Pong: return KindKeepalive;
    default: return KindControl;
    }
}

// Codes delivered with the internal commands and returned by the handler.

}  // namespace cvtransport
