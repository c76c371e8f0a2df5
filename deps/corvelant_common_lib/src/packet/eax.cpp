#include "packet/eax.h"

#include <cstring>

#include "encryption/aes_ni.h"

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

// OMAC (CMAC) with the three EAX tweaks. The subkey block L = E(0) is also E([0]); L, E([1]) and
// E([2]) come from one pipelined counter-mode call, so each tweaked OMAC starts one block in.
struct Omac {
    const aes::Key_Schedule& ks;
    uint8_t k1[16];
    uint8_t k2[16];
    uint8_t tweak[3][16];  // E([0]) = L, E([1]), E([2])

    explicit Omac(const aes::Key_Schedule& schedule) : ks(schedule) {
        uint8_t zeros[48] = {};
        uint8_t counter[16];
        std::memset(counter, 0xFF, 16);  // incremented to 0, 1, 2 before use
        aes::ctr_blocks(ks, zeros, &tweak[0][0], 3, counter, /*big_endian=*/true);
        doubleBlock(tweak[0], k1);
        doubleBlock(k1, k2);
    }

    static void doubleBlock(const uint8_t in[16], uint8_t out[16]) {
        const uint8_t carry = in[0] >> 7;
        for (int i = 0; i < 15; ++i) out[i] = static_cast<uint8_t>((in[i] << 1) | (in[i + 1] >> 7));
        out[15] = static_cast<uint8_t>((in[15] << 1) ^ (carry ? 0x87 : 0));
    }

    // CMAC of ([0]^15 || t) || data.
    void tweaked(uint8_t t, const uint8_t* data, size_t length, uint8_t out[16]) const {
        uint8_t x[16];
        if (length == 0) {
            // The tweak block alone is the complete last block.
            std::memcpy(x, k1, 16);
            x[15] ^= t;
            aes::encrypt_block(ks, x, out);
            return;
        }
        std::memcpy(x, tweak[t], 16);
        while (length > 16) {
            xor16(x, data, x);
            aes::encrypt_block(ks, x, x);
            data += 16;
            length -= 16;
        }
        if (length == 16) {
            xor16(x, data, x);
            xor16(x, k1, x);
        } else {
            for (size_t i = 0; i < length; ++i) x[i] ^= data[i];
            x[length] ^= 0x80;
            xor16(x, k2, x);
        }
        aes::encrypt_block(ks, x, out);
    }
};

// CTR with a 128-bit big-endian counter starting at `iv` itself, all blocks in one pipelined
// call (a partial last block goes through a padded copy).
void ctr(const aes::Key_Schedule& ks, const uint8_t iv[16], const uint8_t* in, uint8_t* out, size_t length) {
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

void fullTag(const Omac& omac, const uint8_t n[16], const uint8_t* header, size_t header_length,
             const uint8_t* cipher, size_t length, uint8_t tag[16]) {
    uint8_t h[16];
    uint8_t c[16];
    omac.tweaked(1, header, header_length, h);
    omac.tweaked(2, cipher, length, c);
    xor16(n, h, tag);
    xor16(tag, c, tag);
}

}  // namespace

void seal(const uint8_t key[16], const uint8_t nonce[16], const uint8_t* header, size_t header_length,
          const uint8_t* in, uint8_t* out, size_t length, uint8_t* tag, size_t tag_length) {
    aes::Key_Schedule ks;
    (void)aes::expand_key(key, 16, ks);
    const Omac omac(ks);
    uint8_t n[16];
    omac.tweaked(0, nonce, 16, n);
    ctr(ks, n, in, out, length);
    uint8_t full[16];
    fullTag(omac, n, header, header_length, out, length, full);
    std::memcpy(tag, full, tag_length > 16 ? 16 : tag_length);
}

bool open(const uint8_t key[16], const uint8_t nonce[16], const uint8_t* header, size_t header_length,
          const uint8_t* in, uint8_t* out, size_t length, const uint8_t* tag, size_t tag_length) {
    if (tag_length == 0 || tag_length > 16) return false;
    aes::Key_Schedule ks;
    (void)aes::expand_key(key, 16, ks);
    const Omac omac(ks);
    uint8_t n[16];
    omac.tweaked(0, nonce, 16, n);
    uint8_t full[16];
    fullTag(omac, n, header, header_length, in, length, full);
    uint8_t diff = 0;
    for (size_t i = 0; i < tag_length; ++i) diff |= static_cast<uint8_t>(full[i] ^ tag[i]);
    if (diff != 0) return false;
    ctr(ks, n, in, out, length);
    return true;
}

}  // namespace cvtransport::eax
