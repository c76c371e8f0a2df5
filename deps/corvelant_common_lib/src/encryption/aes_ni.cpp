/*
 * Runs AES with 128, 192 and 256-bit keys on the CPU's AES instructions, as plain functions and as
 * a libtomcrypt cipher descriptor. Both surfaces expand a key first, then feed the stored round
 * keys and round count to the same block and counter routines, so a schedule has to be filled
 * before any other call uses it. Expanded keys are only read afterwards; what changes from call to
 * call is the caller's counter or chaining block. None of these routines checks for the
 * instructions, so cpu_has_aes_ni() has to return true before the others run.
 */
#include "corvelant_common_lib/src/encryption/aes_ni.h"

#include <cpuid.h>
#include <immintrin.h>

#include <cstring>

#include <tomcrypt.h>

namespace corvenative_crypto::aes_ni {
namespace {

// Unaligned loads and stores, so keys, schedules and data buffers may start at any address.
inline __m128i load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// SubWord(RotWord(w)) through the key-generation assist: for input dword 1 = w, output dword 1
// is RotWord(SubWord(w)) (with a zero round constant) and output dword 0 is SubWord(w).
inline uint32_t sub_rot_word(uint32_t w) {
    __m128i v = _mm_aeskeygenassist_si128(_mm_set_epi32(0, 0, static_cast<int>(w), 0), 0);
    return static_cast<uint32_t>(_mm_extract_epi32(v, 1));
}
inline uint32_t sub_word(uint32_t w) {
    __m128i v = _mm_aeskeygenassist_si128(_mm_set_epi32(0, 0, static_cast<int>(w), 0), 0);
    return static_cast<uint32_t>(_mm_extract_epi32(v, 0));
}

// One AES-128 round key from the previous one: the running XOR of its four words (two shifted
// XORs) with RotWord(SubWord(last word)) ^ rcon broadcast into every word. The round constant is
// an immediate of the instruction, hence the template.
template <int Rcon>
inline __m128i next_key_128(__m128i key) {
    const __m128i t = _mm_shuffle_epi32(_mm_aeskeygenassist_si128(key, Rcon), 0xFF);
    // With words (a, b, c, d), the 4-byte shift gives (a, a^b, b^c, c^d) and the 8-byte shift then
    // gives (a, a^b, a^b^c, a^b^c^d), the running XOR the key schedule needs.
    key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
    key = _mm_xor_si128(key, _mm_slli_si128(key, 8));
    return _mm_xor_si128(key, t);
}

// The AES-128 expansion in registers: ten dependent steps, no scalar word loop.
void expand_enc_128(const uint8_t* key, uint8_t* enc) {
    __m128i k = load(key);
    store(enc, k);
    k = next_key_128<0x01>(k);
    store(enc + 16, k);
    k = next_key_128<0x02>(k);
    store(enc + 32, k);
    k = next_key_128<0x04>(k);
    store(enc + 48, k);
    k = next_key_128<0x08>(k);
    store(enc + 64, k);
    k = next_key_128<0x10>(k);
    store(enc + 80, k);
    k = next_key_128<0x20>(k);
    store(enc + 96, k);
    k = next_key_128<0x40>(k);
    store(enc + 112, k);
    k = next_key_128<0x80>(k);
    store(enc + 128, k);
    // Doubling 0x80 leaves the byte range, so the constant is reduced: 0x100 ^ 0x11b = 0x1B, and
    // doubling that gives 0x36.
    k = next_key_128<0x1B>(k);
    store(enc + 144, k);
    k = next_key_128<0x36>(k);
    store(enc + 160, k);
}

// FIPS-197 key expansion of the encryption keys on little-endian words (byte 0 of a word is its
// lowest byte); returns the number of rounds.
int expand_enc(const uint8_t* key, size_t key_length, uint8_t* enc) {
    if (key_length == 16) {
        expand_enc_128(key, enc);
        return 10;
    }
    // Only 24 and 32 bytes get here, as the callers refuse other lengths. 24 bytes give nk = 6, 12
    // rounds and 52 words; 32 bytes give nk = 8, 14 rounds and 60 words, which fills w exactly.
    size_t nk = key_length / 4;
    int rounds = static_cast<int>(nk) + 6;
    size_t total = 4 * static_cast<size_t>(rounds + 1);
    uint32_t w[60];
    std::memcpy(w, key, key_length);
    uint32_t rcon = 1;
    for (size_t i = nk; i < total; ++i) {
        uint32_t t = w[i - 1];
        if (i % nk == 0) {
            // The constant belongs to byte 0 of the word, which is the lowest byte here, so a
            // plain XOR puts it in the right place.
            t = sub_rot_word(t) ^ rcon;
            rcon = (rcon << 1) ^ ((rcon & 0x80) ? 0x11b : 0);
        } else if (nk > 6 && i % nk == 4) {
            // Only 256-bit keys take this extra substitution, halfway through each group of eight
            // words (i = 12, 20, 28 and so on).
            t = sub_word(t);
        }
        w[i] = w[i - nk] ^ t;
    }
    std::memcpy(enc, w, total * 4);
    return rounds;
}

// The encryption keys, then the decryption keys of the equivalent inverse cipher.
int expand(const uint8_t* key, size_t key_length, uint8_t* enc, uint8_t* dec) {
    const int rounds = expand_enc(key, key_length, enc);
    store(dec, load(enc + 16 * rounds));
    // The decryption keys run backwards: with 10 rounds, slot 1 comes from encryption key 9. The
    // inner keys pass through InvMixColumns because aesdec applies that step before it adds the
    // round key; the first and last keys are used without it and are copied as they are.
    for (int r = 1; r < rounds; ++r) store(dec + 16 * r, _mm_aesimc_si128(load(enc + 16 * (rounds - r))));
    store(dec + 16 * rounds, load(enc));
    return rounds;
}

inline __m128i encrypt1(const uint8_t* rk, int rounds, __m128i b) {
    b = _mm_xor_si128(b, load(rk));
    for (int r = 1; r < rounds; ++r) b = _mm_aesenc_si128(b, load(rk + 16 * r));
    return _mm_aesenclast_si128(b, load(rk + 16 * rounds));
}

// N independent blocks through the rounds side by side, so their latencies overlap.
template <size_t N>
void encrypt_n(const uint8_t* rk, int rounds, uint8_t* blocks) {
    // Works in place: all N blocks are loaded before the first result is stored.
    __m128i b[N];
    __m128i k = load(rk);
    for (size_t j = 0; j < N; ++j) b[j] = _mm_xor_si128(load(blocks + 16 * j), k);
    for (int r = 1; r < rounds; ++r) {
        k = load(rk + 16 * r);
        for (size_t j = 0; j < N; ++j) b[j] = _mm_aesenc_si128(b[j], k);
    }
    k = load(rk + 16 * rounds);
    for (size_t j = 0; j < N; ++j) store(blocks + 16 * j, _mm_aesenclast_si128(b[j], k));
}

inline __m128i decrypt1(const uint8_t* dk, int rounds, __m128i b) {
    b = _mm_xor_si128(b, load(dk));
    for (int r = 1; r < rounds; ++r) b = _mm_aesdec_si128(b, load(dk + 16 * r));
    return _mm_aesdeclast_si128(b, load(dk + 16 * rounds));
}

// The counter as a 128-bit number (lo, hi) in either byte order.
struct Counter {
    uint64_t lo, hi;
};
inline Counter read_counter(const uint8_t* c, bool big_endian) {
    uint64_t a, b;
    std::memcpy(&a, c, 8);
    std::memcpy(&b, c + 8, 8);
    // In big-endian order the last eight bytes are the low half, so a block whose byte 15 is 1 and
    // whose other bytes are 0 reads as lo = 1, hi = 0.
    return big_endian ? Counter{__builtin_bswap64(b), __builtin_bswap64(a)} : Counter{a, b};
}
inline __m128i counter_block(Counter n, bool big_endian) {
    if (big_endian) {
        // The first argument fills bytes 8 to 15, so the swapped low half lands at the end of the
        // block, the exact inverse of read_counter.
        return _mm_set_epi64x(static_cast<long long>(__builtin_bswap64(n.lo)),
                              static_cast<long long>(__builtin_bswap64(n.hi)));
    }
    return _mm_set_epi64x(static_cast<long long>(n.hi), static_cast<long long>(n.lo));
}
inline void increment(Counter& n) {
    // The carry moves into the high half when the low half wraps to 0; past the largest 128-bit
    // value the counter starts again at 0.
    if (++n.lo == 0) ++n.hi;
}

void ctr_run(const uint8_t* rk, int rounds, const uint8_t* in, uint8_t* out, size_t blocks,
             uint8_t* counter, bool big_endian) {
    // The counter is raised before each block, so the value passed in is never encrypted itself.
    // Starting at 5 with 10 blocks, the lanes use 6 to 13, the single-block loop uses 14 and 15,
    // and 15 is written back.
    Counter n = read_counter(counter, big_endian);
    constexpr size_t LANES = 8;  // enough independent blocks to keep the AES unit busy
    while (blocks >= LANES) {
        __m128i b[LANES];
        __m128i k = load(rk);
        for (size_t j = 0; j < LANES; ++j) {
            increment(n);
            b[j] = _mm_xor_si128(counter_block(n, big_endian), k);
        }
        for (int r = 1; r < rounds; ++r) {
            k = load(rk + 16 * r);
            for (size_t j = 0; j < LANES; ++j) b[j] = _mm_aesenc_si128(b[j], k);
        }
        k = load(rk + 16 * rounds);
        for (size_t j = 0; j < LANES; ++j) {
            b[j] = _mm_aesenclast_si128(b[j], k);
            // Each input block is loaded before its output is stored, so in and out may be the
            // same buffer.
            store(out + 16 * j, _mm_xor_si128(b[j], load(in + 16 * j)));
        }
        in += 16 * LANES;
        out += 16 * LANES;
        blocks -= LANES;
    }
    for (; blocks > 0; --blocks) {
        increment(n);
        store(out, _mm_xor_si128(encrypt1(rk, rounds, counter_block(n, big_endian)), load(in)));
        in += 16;
        out += 16;
    }
    // Holds the last value used, so a following call continues the key stream without a gap or a
    // repeat; with zero blocks it is unchanged.
    store(counter, counter_block(n, big_endian));
}

// --- libtomcrypt descriptor ---

int ltc_setup(const unsigned char* key, int keylen, int num_rounds, symmetric_key* skey) {
    if (key == nullptr || skey == nullptr) return CRYPT_INVALID_ARG;
    if (keylen != 16 && keylen != 24 && keylen != 32) return CRYPT_INVALID_KEYSIZE;
    // 0 asks for the default; any other count has to fit the key: 10 for 16 bytes, 12 for 24, 14
    // for 32.
    if (num_rounds != 0 && num_rounds != 10 + (keylen / 8 - 2) * 2) return CRYPT_INVALID_ROUNDS;
    // The largest key needs 15 round keys of 16 bytes. They are stored in the byte order the
    // instructions load, so a key set up here belongs with this descriptor's functions.
    static_assert(sizeof(skey->rijndael.eK) >= 15 * 16 && sizeof(skey->rijndael.dK) >= 15 * 16);
    skey->rijndael.Nr = expand(key, static_cast<size_t>(keylen),
                               reinterpret_cast<uint8_t*>(skey->rijndael.eK),
                               reinterpret_cast<uint8_t*>(skey->rijndael.dK));
    return CRYPT_OK;
}

int ltc_ecb_encrypt(const unsigned char* pt, unsigned char* ct, symmetric_key* skey) {
    if (pt == nullptr || ct == nullptr || skey == nullptr) return CRYPT_INVALID_ARG;
    auto* rk = reinterpret_cast<const uint8_t*>(skey->rijndael.eK);
    store(ct, encrypt1(rk, skey->rijndael.Nr, load(pt)));
    return CRYPT_OK;
}

int ltc_ecb_decrypt(const unsigned char* ct, unsigned char* pt, symmetric_key* skey) {
    if (pt == nullptr || ct == nullptr || skey == nullptr) return CRYPT_INVALID_ARG;
    auto* dk = reinterpret_cast<const uint8_t*>(skey->rijndael.dK);
    store(pt, decrypt1(dk, skey->rijndael.Nr, load(ct)));
    return CRYPT_OK;
}

// CRYPT_NOP tells libtomcrypt that no self-test was run.
int ltc_test() { return CRYPT_NOP; }

void ltc_done(symmetric_key*) {}

// Rounds a proposed key length down to a supported one: 20 becomes 16, 31 becomes 24 and 40
// becomes 32. Below 16 it fails and leaves the value alone.
int ltc_keysize(int* keysize) {
    if (keysize == nullptr) return CRYPT_INVALID_ARG;
    if (*keysize < 16) return CRYPT_INVALID_KEYSIZE;
    *keysize = *keysize < 24 ? 16 : (*keysize < 32 ? 24 : 32);
    return CRYPT_OK;
}

int ltc_accel_ctr(const unsigned char* pt, unsigned char* ct, unsigned long blocks, unsigned char* iv,
                  int mode, symmetric_key* skey) {
    if (pt == nullptr || ct == nullptr || iv == nullptr || skey == nullptr) return CRYPT_INVALID_ARG;
    // Of mode, only the byte-order bit is read; the counter spans all 16 bytes of iv, which is
    // advanced in place.
    ctr_run(reinterpret_cast<const uint8_t*>(skey->rijndael.eK), skey->rijndael.Nr, pt, ct, blocks, iv,
            (mode & CTR_COUNTER_BIG_ENDIAN) != 0);
    return CRYPT_OK;
}

ltc_cipher_descriptor make_descriptor() {
    ltc_cipher_descriptor d;
    // Hooks left null count as absent, so libtomcrypt falls back to its generic code for those
    // modes.
    std::memset(&d, 0, sizeof d);
    d.name = "rijndael";
    d.ID = 6;  // the table descriptor's id: both are the same cipher
    d.min_key_length = 16;
    d.max_key_length = 32;
    d.block_length = 16;
    d.default_rounds = 10;
    d.setup = ltc_setup;
    d.ecb_encrypt = ltc_ecb_encrypt;
    d.ecb_decrypt = ltc_ecb_decrypt;
    d.test = ltc_test;
    d.done = ltc_done;
    d.keysize = ltc_keysize;
    d.accel_ctr_encrypt = ltc_accel_ctr;
    return d;
}

}  // namespace

bool cpu_has_aes_ni() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
    // Bit 25 of ECX in CPUID leaf 1 reports the AES instructions.
    return (c & (1u << 25)) != 0;
}

bool expand_key(const uint8_t* key, size_t key_length, Key_Schedule& schedule) {
    // A refused key leaves the schedule as it was, so the result has to be checked before the
    // schedule is used.
    if (key == nullptr || (key_length != 16 && key_length != 24 && key_length != 32)) return false;
    schedule.rounds = expand(key, key_length, schedule.enc, schedule.dec);
    return true;
}

// Skips the decryption keys, which suits modes that only run the cipher forward, such as counter
// mode and CBC-MAC.
bool expand_encrypt_key(const uint8_t* key, size_t key_length, Encrypt_Schedule& schedule) {
    if (key == nullptr || (key_length != 16 && key_length != 24 && key_length != 32)) return false;
    schedule.rounds = expand_enc(key, key_length, schedule.enc);
    return true;
}

void encrypt_block(const Key_Schedule& s, const uint8_t in[16], uint8_t out[16]) {
    store(out, encrypt1(s.enc, s.rounds, load(in)));
}

void encrypt_block(const Encrypt_Schedule& s, const uint8_t in[16], uint8_t out[16]) {
    store(out, encrypt1(s.enc, s.rounds, load(in)));
}

// Encrypts 1 to 8 blocks in place. Any other count returns without touching the data and without
// an error, so longer runs have to be split by the caller.
void encrypt_lanes(const Encrypt_Schedule& s, uint8_t* blocks, size_t count) {
    switch (count) {
    case 1: return encrypt_n<1>(s.enc, s.rounds, blocks);
    case 2: return encrypt_n<2>(s.enc, s.rounds, blocks);
    case 3: return encrypt_n<3>(s.enc, s.rounds, blocks);
    case 4: return encrypt_n<4>(s.enc, s.rounds, blocks);
    case 5: return encrypt_n<5>(s.enc, s.rounds, blocks);
    case 6: return encrypt_n<6>(s.enc, s.rounds, blocks);
    case 7: return encrypt_n<7>(s.enc, s.rounds, blocks);
    case 8: return encrypt_n<8>(s.enc, s.rounds, blocks);
    default: return;
    }
}

void decrypt_block(const Key_Schedule& s, const uint8_t in[16], uint8_t out[16]) {
    store(out, decrypt1(s.dec, s.rounds, load(in)));
}

void cbc_mac_blocks(const Encrypt_Schedule& s, uint8_t x[16], const uint8_t* data, size_t blocks) {
    __m128i v = load(x);
    // Each block needs the previous result, so these cannot run side by side like the counter
    // blocks. x carries the chain: 3 blocks and then 2 more give the same value as 5 at once, and
    // zero blocks leave it unchanged.
    for (size_t i = 0; i < blocks; ++i) v = encrypt1(s.enc, s.rounds, _mm_xor_si128(v, load(data + 16 * i)));
    store(x, v);
}

void ctr_blocks(const Key_Schedule& s, const uint8_t* in, uint8_t* out, size_t blocks, uint8_t counter[16],
                bool big_endian) {
    ctr_run(s.enc, s.rounds, in, out, blocks, counter, big_endian);
}

void ctr_blocks(const Encrypt_Schedule& s, const uint8_t* in, uint8_t* out, size_t blocks, uint8_t counter[16],
                bool big_endian) {
    ctr_run(s.enc, s.rounds, in, out, blocks, counter, big_endian);
}

const ltc_cipher_descriptor& descriptor() {
    // Built once on the first call, even with several threads, and the reference stays valid for
    // the rest of the program.
    static const ltc_cipher_descriptor d = make_descriptor();
    return d;
}

}  // namespace corvenative_crypto::aes_ni
