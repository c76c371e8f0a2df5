#include "packet/eax.h"

#include <cstring>

#include "encryption/aes_ni.h"

namespace cvtransport::eax {
namespace {

namespace aes = corvenative_crypto::aes_ni;

struct Omac {
    const aes::Key_Schedule& ks;
    uint8_t k1[16];
    uint8_t k2[16];

    explicit Omac(const aes::Key_Schedule& schedule) : ks(schedule) {
        uint8_t l[16] = {};
        aes::encrypt_block(ks, l, l);
        doubleBlock(l, k1);
        doubleBlock(k1, k2);
    }

    static void doubleBlock(const uint8_t in[16], uint8_t out[16]) {
        const uint8_t carry = in[0] >> 7;
        for (int i = 0; i < 15; ++i) out[i] = static_cast<uint8_t>((in[i] << 1) | (in[i + 1] >> 7));
        out[15] = static_cast<uint8_t>((in[15] << 1) ^ (carry ? 0x87 : 0));
    }

    // CMAC of ([0]^15 || t) || data.
    void tweaked(uint8_t t, const uint8_t* data, size_t length, uint8_t out[16]) const {
        uint8_t x[16] = {};
        x[15] = t;
        if (length == 0) {
            for (int i = 0; i < 16; ++i) x[i] ^= k1[i];
            aes::encrypt_block(ks, x, out);
            return;
        }
        aes::encrypt_block(ks, x, x);
        while (length > 16) {
            for (int i = 0; i < 16; ++i) x[i] ^= data[i];
            aes::encrypt_block(ks, x, x);
            data += 16;
            length -= 16;
        }
        if (length == 16) {
            for (int i = 0; i < 16; ++i) x[i] ^= data[i] ^ k1[i];
        } else {
            for (size_t i = 0; i < length; ++i) x[i] ^= data[i];
            x[length] ^= 0x80;
            for (int i = 0; i < 16; ++i) x[i] ^= k2[i];
        }
        aes::encrypt_block(ks, x, out);
    }
};

// CTR with a 128-bit big-endian counter starting at `iv` itself.
void ctr(const aes::Key_Schedule& ks, const uint8_t iv[16], const uint8_t* in, uint8_t* out, size_t length) {
    uint8_t counter[16];
    std::memcpy(counter, iv, 16);
    // ctr_blocks increments before use: start one below the first counter value.
    for (int i = 15; i >= 0; --i) {
        if (counter[i]-- != 0) break;
    }
    const size_t blocks = length / 16;
    if (blocks) aes::ctr_blocks(ks, in, out, blocks, counter, /*big_endian=*/true);
    const size_t rest = length % 16;
    if (rest) {
        for (int i = 15; i >= 0; --i) {
            if (++counter[i] != 0) break;
        }
        uint8_t pad[16];
        aes::encrypt_block(ks, counter, pad);
        for (size_t i = 0; i < rest; ++i) out[blocks * 16 + i] = in[blocks * 16 + i] ^ pad[i];
    }
}

void fullTag(const Omac& omac, const uint8_t n[16], const uint8_t* header, size_t header_length,
             const uint8_t* cipher, size_t length, uint8_t tag[16]) {
    uint8_t h[16];
    uint8_t c[16];
    omac.tweaked(1, header, header_length, h);
    omac.tweaked(2, cipher, length, c);
    for (int i = 0; i < 16; ++i) tag[i] = n[i] ^ h[i] ^ c[i];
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
