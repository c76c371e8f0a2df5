// The digest of a voice handshake's public values, mixed into the agreed crypto state so that
// the keys are bound to both parties: a substituted key or chain on either side yields a state
// nobody else shares. Pure function; any thread.
//
// SHA-256 over, in this order, each value as a 4-byte big-endian length and its bytes:
//   alpha (the client's 10 random bytes), beta (the server's 54), the decoded chain "l", the
//   client's "omega" text and the server's "omega" text (exactly as sent, base64), "ek" (the
//   client's 32-byte ephemeral key).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace cvtransport {

struct HandshakeTranscript {
    std::vector<uint8_t> alpha;
    std::vector<uint8_t> beta;
    std::vector<uint8_t> chain;
    std::string_view clientOmega;
    std::string_view serverOmega;
    std::vector<uint8_t> ek;
};

std::array<uint8_t, 32> transcriptDigest(const HandshakeTranscript& t);

}  // namespace cvtransport
