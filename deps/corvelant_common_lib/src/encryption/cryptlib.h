// The libtomcrypt registry of the common foundation and thin calls over it: the "rijndael"
// cipher (AES-NI when the processor has it), CTR with a 32-byte key, GCM, SHA-512, PBKDF2,
// Yarrow generators and libtomcrypt's base64. Every function returns libtomcrypt's error code
// (CRYPT_OK is 0) or one of the negative codes below.
#pragma once

#include <cstddef>
#include <cstdint>

#include <tomcrypt.h>

namespace cryptlib_error {
constexpr int cipher_registration = -2;
constexpr int prng_registration = -3;
constexpr int hash_registration = -4;
constexpr int rijndael_not_registered = -5;
constexpr int sha512_not_registered = -7;
constexpr int out_of_memory = -9;
}  // namespace cryptlib_error

// Registers, in this order, LibTomMath as the big-number provider, "rijndael", "yarrow",
// "sha256", "sha512" and "sha1". Safe to call again and from several threads.
[[nodiscard]] int cryptlib_register();
// The index of the registered "rijndael", or -5.
[[nodiscard]] int cryptlib_find_cipher_rijndael();

// CTR over "rijndael" with a 32-byte key and a 16-byte IV; the whole block is a little-endian
// counter. On success *state is a new state, else null.
[[nodiscard]] int cryptlib_ctr_start(const unsigned char* key, const unsigned char* iv, symmetric_CTR** state);
// The same on a given registered cipher index (benchmarks compare descriptors with it).
[[nodiscard]] int cryptlib_ctr_start_on(int cipher, const unsigned char* key, const unsigned char* iv,
                                        symmetric_CTR** state);
// New IV (16 bytes, else CRYPT_INVALID_ARG); the keystream restarts at AES(IV).
[[nodiscard]] int cryptlib_ctr_setiv(const unsigned char* iv, unsigned long length, symmetric_CTR* state);
[[nodiscard]] int cryptlib_ctr_encrypt(const unsigned char* in, unsigned char* out, unsigned long length,
                                       symmetric_CTR* state);
[[nodiscard]] int cryptlib_ctr_decrypt(const unsigned char* in, unsigned char* out, unsigned long length,
                                       symmetric_CTR* state);
// Ends the state, wipes and frees it; null is allowed.
void cryptlib_ctr_done(symmetric_CTR* state);

// One-shot GCM; direction 0 (GCM_ENCRYPT) encrypts pt into ct, 1 (GCM_DECRYPT) decrypts ct into pt.
// The tag is computed in both directions; the caller compares it after decrypting.
[[nodiscard]] int cryptlib_gcm_memory(int cipher, const unsigned char* key, unsigned long key_length,
                                      const unsigned char* iv, unsigned long iv_length,
                                      const unsigned char* adata, unsigned long adata_length, unsigned char* pt,
                                      unsigned long pt_length, unsigned char* ct, unsigned char* tag,
                                      unsigned long* tag_length, int direction);

// SHA-512 through the registered "sha512" (-7 when it is not registered); *out_length in/out.
[[nodiscard]] int cryptlib_sha512(const unsigned char* data, unsigned long length, unsigned char* out,
                                  unsigned long* out_length);
// PBKDF2 (PKCS #5 v2) with HMAC-SHA512; *out_length in/out.
[[nodiscard]] int cryptlib_pbkdf2_sha512(const unsigned char* password, unsigned long password_length,
                                         const unsigned char* salt, unsigned long salt_length, int iterations,
                                         unsigned char* out, unsigned long* out_length);

// A new Yarrow state seeded from 128 bits of the platform's entropy; null on error.
[[nodiscard]] int cryptlib_yarrow_new(prng_state** state);
// Returns the number of bytes produced.
unsigned long cryptlib_yarrow_read(unsigned char* out, unsigned long count, prng_state* state);
void cryptlib_yarrow_free(prng_state* state);

// libtomcrypt base64 (RFC 4648 alphabet, "=" padding); *out_length in/out; a null pointer among
// the arguments is CRYPT_INVALID_ARG. The decoder skips
// characters outside the alphabet (and accepts text without padding); an incomplete last group or
// data after the padding is an error.
[[nodiscard]] int cryptlib_base64_encode(const unsigned char* in, unsigned long length, unsigned char* out,
                                         unsigned long* out_length);
[[nodiscard]] int cryptlib_base64_decode(const unsigned char* in, unsigned long length, unsigned char* out,
                                         unsigned long* out_length);
// Decoder into a fixed buffer that refuses every character outside the alphabet, misplaced
// padding and output that does not fit (CRYPT_BUFFER_OVERFLOW).
[[nodiscard]] int cryptlib_base64_decode_strict(const unsigned char* in, unsigned long length, unsigned char* out,
                                                unsigned long* out_length);

// The calling thread's Yarrow generator, made and seeded on first use in each thread and freed
// when the thread ends.
class RandomNumber {
public:
    // Throws std::runtime_error when the generator cannot be seeded.
    static RandomNumber& threadInstance();

    void fill(uint8_t* out, size_t count);
    prng_state* state() { return m_state; }
    int prngIndex() const { return m_index; }

    RandomNumber(const RandomNumber&) = delete;
    RandomNumber& operator=(const RandomNumber&) = delete;
    ~RandomNumber();

private:
    RandomNumber();
    prng_state* m_state = nullptr;
    int m_index = -1;
};
