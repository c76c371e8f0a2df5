/*
 * Seals and opens datagrams in place under a key and nonce derived for each packet from the
 * 64-byte state. Both directions take the same path: readHeader finds packet id and type, keyNonce
 * yields key and nonce, and the unencrypted flag decides how the datagram is split for EAX. The
 * two ends must agree on state, sender role and generation; the last is passed in because the
 * header does not carry it.
 */
#include "packet/packet_crypto.h"

#include <cstring>

#include "corvelant_common_lib/src/encryption/sha.h"
#include "packet/eax.h"
#include "packet/packet_header.h"

namespace cvtransport {

const std::array<uint8_t, 64>& PacketCrypto::defaultState() {
    // Public: it only makes the first packets of a connection well-formed, it hides nothing.
    static const std::array<uint8_t, 64> state = [] {
        corvenative_crypto::Sha<512> sha;
        sha.update("corvelant voice transport default state");
        std::array<uint8_t, 64> s{};
        sha.finish(s.data());
        return s;
    }();
    return state;
}

PacketCrypto::PacketCrypto() : m_state(defaultState()) {}

void PacketCrypto::startCrypto(uint8_t secretType, const uint8_t sharedIv[64], const uint8_t secret[64],
                               const uint8_t transcript[32]) {
    corvenative_crypto::Sha<512> sha;
    sha.update(&secretType, 1);
    sha.update(sharedIv, 64);
    sha.update(secret, 64);
    sha.update(transcript, 32);
    sha.finish(m_state.data());
    m_agreed = true;
    // The cached digests were made from the old state; left valid, they would go on giving old
    // keys for the generation they hold.
    for (auto& row : m_cache)
        for (auto& entry : row) entry.valid = false;
}

void PacketCrypto::keyNonce(uint8_t selector, uint16_t packetId, uint8_t type, uint32_t generation,
                            uint8_t key[16], uint8_t nonce[16]) {
    CacheEntry& entry = m_cache[selector & 1][type % kPacketTypeCount];
    // Each slot keeps one generation, so packets of generations 4, 5, 4 in turn hash three times.
    if (!entry.valid || entry.generation != generation) {
        uint8_t input[6 + 64];
        input[0] = selector;
        input[1] = type;
        putU32(input + 2, generation);
        std::memcpy(input + 6, m_state.data(), 64);
        corvenative_crypto::Sha<256> sha;
        sha.update(input, sizeof input);
        sha.finish(entry.digest);
        entry.generation = generation;
        entry.valid = true;
    }
    std::memcpy(key, entry.digest, 16);
    std::memcpy(nonce, entry.digest + 16, 16);
    // Changes the copy, not the cached digest. Packet id 0x0102 flips key[0] by 0x01 and key[1] by
    // 0x02; the nonce is the same for the whole generation.
    key[0] ^= static_cast<uint8_t>(packetId >> 8);
    key[1] ^= static_cast<uint8_t>(packetId);
}

namespace {
uint8_t selectorOf(Role sender) {
    return sender == Role::Client ? kSelectorClientToServer : kSelectorServerToClient;
}
}  // namespace

void PacketCrypto::seal(Role sender, uint32_t generation, uint8_t* datagram, size_t size) {
    PacketHeader header;
    if (!readHeader(sender, datagram, size, header)) return;
    uint8_t key[16];
    uint8_t nonce[16];
    keyNonce(selectorOf(sender), header.packetId, static_cast<uint8_t>(header.type()), generation, key, nonce);
    const size_t h = headerSize(sender);
    if (header.typeFlags & kFlagUnencrypted) {
        // Header and clear payload are all associated data.
        eax::seal(key, nonce, datagram + kTagSize, size - kTagSize, nullptr, nullptr, 0, datagram, kTagSize);
    } else {
        // Only the header bytes after the tag are associated data, 13 - 8 = 5 for a client. They
        // stay readable because the receiver needs them to derive the key.
        eax::seal(key, nonce, datagram + kTagSize, h - kTagSize, datagram + h, datagram + h, size - h, datagram,
                  kTagSize);
    }
}

bool PacketCrypto::open(Role sender, uint32_t generation, uint8_t* datagram, size_t size) {
    PacketHeader header;
    // Id and type are used here before anything is verified; they count as authentic only once
    // eax::open succeeds.
    if (!readHeader(sender, datagram, size, header)) return false;
    uint8_t key[16];
    uint8_t nonce[16];
    keyNonce(selectorOf(sender), header.packetId, static_cast<uint8_t>(header.type()), generation, key, nonce);
    const size_t h = headerSize(sender);
    if (header.typeFlags & kFlagUnencrypted) {
        return eax::open(key, nonce, datagram + kTagSize, size - kTagSize, nullptr, nullptr, 0, datagram, kTagSize);
    }
    return eax::open(key, nonce, datagram + kTagSize, h - kTagSize, datagram + h, datagram + h, size - h, datagram,
                     kTagSize);
}

}  // namespace cvtransport
