// Per-connection packet protection: the 64-byte crypto state, the per-packet key and nonce, and
// sealing and opening of whole datagrams in place with AES-128-EAX and an 8-byte tag.
//
// Key schedule (docs/voice-transport.md): before keys are agreed the state is the public default
// state; after startCrypto it is SHA-512(secret type || shared IV || shared secret || transcript
// digest), the digest binding the state to both parties of the handshake. For a packet,
// SHA-256(selector || type || generation u32 BE || state) gives key (bytes 0..15) and nonce
// (16..31); the packet id is XORed big-endian into the key's first two bytes. The digest depends
// on (selector, type, generation) only, so one is cached per selector and type: sealing and
// opening allocate nothing and hash only when a generation changes.
// Not thread-safe: the owning connection serialises access.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "packet/packet_types.h"

namespace cvtransport {

class PacketCrypto {
public:
    PacketCrypto();

    // Switches to agreed keys derived from the shared IV, the 64-byte shared secret and the
    // 32-byte digest of the handshake transcript (handshake_transcript.h).
    void startCrypto(uint8_t secretType, const uint8_t sharedIv[64], const uint8_t secret[64],
                     const uint8_t transcript[32]);
    bool hasAgreedKeys() const { return m_agreed; }

    void keyNonce(uint8_t selector, uint16_t packetId, uint8_t type, uint32_t generation,
                  uint8_t key[16], uint8_t nonce[16]);

    // The datagram holds the sender's header at bytes 8.. and the payload after it; the tag is
    // written into bytes 0..7. Flag 0x80 leaves the payload in the clear but authenticated.
    void seal(Role sender, uint32_t generation, uint8_t* datagram, size_t size);
    // Verifies the tag and decrypts in place; false (nothing changed) when it does not verify.
    [[nodiscard]] bool open(Role sender, uint32_t generation, uint8_t* datagram, size_t size);

    static const std::array<uint8_t, 64>& defaultState();

private:
    struct CacheEntry {
        bool valid = false;
        uint32_t generation = 0;
        uint8_t digest[32];
    };
    std::array<uint8_t, 64> m_state;
    bool m_agreed = false;
    CacheEntry m_cache[2][kPacketTypeCount];
};

}  // namespace cvtransport
