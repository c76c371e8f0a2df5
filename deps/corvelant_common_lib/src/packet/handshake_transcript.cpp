/*
 * Hashes the six handshake values in one fixed order, so both sides must hold byte-identical
 * fields to reach the same digest.
 */
#include "packet/handshake_transcript.h"

#include "corvelant_common_lib/src/encryption/sha.h"
#include "packet/packet_header.h"

namespace cvtransport {

std::array<uint8_t, 32> transcriptDigest(const HandshakeTranscript& t) {
    corvenative_crypto::Sha<256> sha;
    auto field = [&](const void* data, size_t size) {
        uint8_t length[4];
        // The length goes in first so that field boundaries count: without it, "ab" then "c" would
        // hash like "a" then "bc".
        putU32(length, static_cast<uint32_t>(size));
        sha.update(length, 4);
        if (size) sha.update(static_cast<const uint8_t*>(data), size);
    };
    field(t.alpha.data(), t.alpha.size());
    field(t.beta.data(), t.beta.size());
    field(t.chain.data(), t.chain.size());
    field(t.clientOmega.data(), t.clientOmega.size());
    field(t.serverOmega.data(), t.serverOmega.size());
    field(t.ek.data(), t.ek.size());
    std::array<uint8_t, 32> digest{};
    sha.finish(digest.data());
    return digest;
}

}  // namespace cvtransport
