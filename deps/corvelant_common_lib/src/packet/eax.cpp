#include "packet/eax.h"

#include <cstring>

#include "corvelant_common_lib/src/encryption/aes_ni.h"

namespace cvtransport::eax {
namespace {

namespace aes = corvenative_crypto::aes_ni;

// out = a ^ b over 16 bytes, as two 64-bit words.
inline void xor16(const uint8_t* a, const uint8_t* b, uint8_t* out) {
    uint64_t x[2], y[2];
    std::memcpy(x, a, 16);
    std::memcpy(y, b, 16);
    x[0] ^= y[0];
    x[1] ^= y[1];
    std::memcpy(out, x, 16);
}

void doubleBlock(const uint8_t in[16], uint8_t out[16]) {
    const uint8_t carry = in[0] >> 7;
    for (int i = 0; i < 15; ++i) out[i] = static_cast<uint8_t>((in[i] << 1) | (in[i + 1] >> 7));
    out[15] = static_cast<uint8_t>((in[15] << 1) ^ (carry ? 0x87 : 0));
}

// OMAC (CMAC) with the three EAX tweaks. Each tweaked OMAC starts with the block [t] = 0^15 || t,
// whose encryption E([t]) does not depend on the data: E([0]) (which is also the subkey block
// L = E(0^16)), E([1]) and E([2]) come from one interleaved pass, so each chain starts one block in.
//
// The three OMACs of a packet are independent chains. They run in lockstep, one interleaved AES
// pass per step over the chains that still have a block, so a packet costs about the latency of
// its longest chain rather than the sum of all three.
struct Omac {
    const aes::Encrypt_Schedule& ks;
    uint8_t k1[16];
    uint8_t k2[16];
    uint8_t tweak[3][16];  // E([0]) = L, E([1]), E([2])

    explicit Omac(const aes::Encrypt_Schedule& schedule) : ks(schedule) {
        std::memset(tweak, 0, sizeof tweak);
        tweak[1][15] = 1;
        tweak[2][15] = 2;
        aes::encrypt_lanes(ks, &tweak[0][0], 3);
        doubleBlock(tweak[0], k1);
        doubleBlock(k1, k2);
    }
};

// One tweaked OMAC in progress: the chaining value and the data not yet absorbed.
struct Chain {
    uint8_t x[16];
    const uint8_t* data;
    size_t left;
    uint8_t t;
    bool started = false;
    bool finished = false;  // the last block has gone through: x is the MAC

    Chain(uint8_t tweak, const uint8_t* d, size_t length) : data(d), left(length), t(tweak) {}

    // Once the chain is the only one left: all but its last block in one tight call.
    void absorbAlone(const Omac& omac) {
        if (!started || finished || left <= 16) return;
        const size_t blocks = (left - 1) / 16;
        aes::cbc_mac_blocks(omac.ks, x, data, blocks);
        data += 16 * blocks;
        left -= 16 * blocks;
    }

    // Writes the next block to encrypt, or returns false when the chain is complete.
    bool next(const Omac& omac, uint8_t block[16]) {
        if (finished) return false;
        if (!started) {
            started = true;
            if (left == 0) {
                // The tweak block alone is the complete last block.
                std::memcpy(block, omac.k1, 16);
                block[15] ^= t;
                finished = true;
                return true;
            }
            std::memcpy(x, omac.tweak[t], 16);
        }
        if (left > 16) {
            xor16(x, data, block);
            data += 16;
            left -= 16;
            return true;
        }
        if (left == 16) {
            xor16(x, data, block);
            xor16(block, omac.k1, block);
        } else {
            std::memcpy(block, x, 16);
            for (size_t i = 0; i < left; ++i) block[i] ^= data[i];
            block[left] ^= 0x80;
            xor16(block, omac.k2, block);
        }
        finished = true;
        return true;
    }
};

// Runs up to three chains to completion side by side.
void runChains(const Omac& omac, Chain* const* chains, size_t count) {
    alignas(16) uint8_t blocks[3][16];
    Chain* active[3];
    for (;;) {
        size_t lanes = 0;
        for (size_t i = 0; i < count; ++i) {
            if (chains[i]->next(omac, blocks[lanes])) active[lanes++] = chains[i];
        }
        if (lanes == 0) return;
        aes::encrypt_lanes(omac.ks, &blocks[0][0], lanes);
        for (size_t j = 0; j < lanes; ++j) std::memcpy(active[j]->x, blocks[j], 16);
        if (lanes == 1) active[0]->absorbAlone(omac);
    }
}

// CTR with a 128-bit big-endian counter starting at `iv` itself, all blocks in one pipelined
// call (a partial last block goes through a padded copy).
void ctr(const aes::Encrypt_Schedule& ks, const uint8_t iv[16], const uint8_t* in, uint8_t* out, size_t length) {
    if (length == 0) return;
    uint8_t counter[16];
    std::memcpy(counter, iv, 16);
    // ctr_blocks increments before use: start one below the first counter value.
    for (int i = 15; i >= 0; --i) {
        if (counter[i]-- != 0) break;
    }
    const size_t blocks = length / 16;
    const size_t rest = length % 16;
    if (rest == 0) {
        aes::ctr_blocks(ks, in, out, blocks, counter, /*big_endian=*/true);
        return;
    }
    constexpr size_t kStackBytes = 2048;
    if (length <= kStackBytes) {
        alignas(16) uint8_t buffer[kStackBytes + 16];
        std::memcpy(buffer, in, length);
        aes::ctr_blocks(ks, buffer, buffer, blocks + 1, counter, /*big_endian=*/true);
        std::memcpy(out, buffer, length);
        return;
    }
    if (blocks) aes::ctr_blocks(ks, in, out, blocks, counter, /*big_endian=*/true);
    uint8_t last[16] = {};
    std::memcpy(last, in + blocks * 16, rest);
    aes::ctr_blocks(ks, last, last, 1, counter, /*big_endian=*/true);
    std::memcpy(out + blocks * 16, last, rest);
}

// Only the encryption schedule: EAX never runs the inverse cipher.
aes::Encrypt_Schedule schedule(const uint8_t key[16]) {
    aes::Encrypt_Schedule ks;
    (void)aes::expand_encrypt_key(key, 16, ks);
    return ks;
}

}  // namespace

void seal(const uint8_t key[16], const uint8_t nonce[16], const uint8_t* header, size_t header_length,
          const uint8_t* in, uint8_t* out, size_t length, uint8_t* tag, size_t tag_length) {
    const aes::Encrypt_Schedule ks = schedule(key);
    const Omac omac(ks);
    // The nonce's and the header's OMACs together; the ciphertext's needs the counter output first.
    Chain n(0, nonce, 16), h(1, header, header_length);
    Chain* const first[] = {&n, &h};
    runChains(omac, first, 2);
    ctr(ks, n.x, in, out, length);
    Chain c(2, out, length);
    Chain* const second[] = {&c};
    runChains(omac, second, 1);
    uint8_t full[16];
    xor16(n.x, h.x, full);
    xor16(full, c.x, full);
    std::memcpy(tag, full, tag_length > 16 ? 16 : tag_length);
}

bool open(const uint8_t key[16], const uint8_t nonce[16], const uint8_t* header, size_t header_length,
          const uint8_t* in, uint8_t* out, size_t length, const uint8_t* tag, size_t tag_length) {
    if (tag_length == 0 || tag_length > 16) return false;
    const aes::Encrypt_Schedule ks = schedule(key);
    const Omac omac(ks);
    Chain n(0, nonce, 16), h(1, header, header_length), c(2, in, length);
    Chain* const all[] = {&n, &h, &c};
    runChains(omac, all, 3);
    uint8_t full[16];
    xor16(n.x, h.x, full);
    xor16(full, c.x, full);
    uint8_t diff = 0;
    for (size_t i = 0; i < tag_length; ++i) diff |= static_cast<uint8_t>(full[i] ^ tag[i]);
    if (diff != 0) return false;
    ctr(ks, n.x, in, out, length);
    return true;
}

}  // namespace cvtransport::eax
