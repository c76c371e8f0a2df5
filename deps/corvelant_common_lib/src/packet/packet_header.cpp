/*
 * Converts the header fields behind the tag to and from bytes, and names the drop reasons. A
 * client header has the client id before the type byte and a server header has none, so callers
 * pass the role of the sender, not their own.
 */
#include "packet/packet_header.h"

namespace cvtransport {

void writeHeader(Role sender, const PacketHeader& header, uint8_t* datagram) {
    uint8_t* p = datagram + kTagSize;
    putU16(p, header.packetId);
    if (sender == Role::Client) {
        putU16(p + 2, header.clientId);
        p[4] = header.typeFlags;
    } else {
        p[2] = header.typeFlags;
    }
}

bool readHeader(Role sender, const uint8_t* datagram, size_t size, PacketHeader& out) {
    // A short datagram leaves out untouched.
    if (size < headerSize(sender)) return false;
    const uint8_t* p = datagram + kTagSize;
    out.packetId = getU16(p);
    if (sender == Role::Client) {
        out.clientId = getU16(p + 2);
        out.typeFlags = p[4];
    } else {
        // Overwrites an id that an earlier client header may have left in out.
        out.clientId = 0;
        out.typeFlags = p[2];
    }
    return true;
}

const char* dropReasonName(DropReason reason) {
    switch (reason) {
    case DropReason::TooShort: return "too short";
    case DropReason::TooLong: return "too long";
    case DropReason::UnknownType: return "unknown type";
    case DropReason::UnknownSender: return "unknown sender";
    case DropReason::NotAuthentic: return "not authentic";
    case DropReason::Replayed: return "replayed";
    case DropReason::OutOfWindow: return "out of window";
    case DropReason::BadPayload: return "bad payload";
    case DropReason::NotReady: return "not ready";
    // Count names no reason and ends at the question mark, like a value outside the enumeration.
    case DropReason::Count: break;
    }
    return "?";
}

}  // namespace cvtransport
