// The voice transport's packet header: encode and decode of the bytes after the tag.
//   client to server (13 bytes): tag[8] | packet id u16 | client id u16 | type-and-flags u8
//   server to client (11 bytes): tag[8] | packet id u16 | type-and-flags u8
// Pure functions of bytes; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "packet/packet_types.h"

namespace cvtransport {

struct PacketHeader {
    uint16_t packetId = 0;
    uint16_t clientId = 0;  // client to server only
    uint8_t typeFlags = 0;

    PacketType type() const { return static_cast<PacketType>(typeFlags & kTypeMask); }
    uint8_t flags() const { return static_cast<uint8_t>(typeFlags & ~kTypeMask); }
};

// Writes the header fields after the tag (bytes 8.. of `datagram`); the tag is left alone.
void writeHeader(Role sender, const PacketHeader& header, uint8_t* datagram);
// Reads them; false when `size` is shorter than the sender's header.
[[nodiscard]] bool readHeader(Role sender, const uint8_t* datagram, size_t size, PacketHeader& out);

inline void putU16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline uint16_t getU16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline void putU32(uint8_t* p, uint32_t v) {
    putU16(p, static_cast<uint16_t>(v >> 16));
    putU16(p + 2, static_cast<uint16_t>(v));
}
inline uint32_t getU32(const uint8_t* p) { return (uint32_t{getU16(p)} << 16) | getU16(p + 2); }

}  // namespace cvtransport
