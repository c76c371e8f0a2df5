/*
 * Fills libtomcrypt's process-wide descriptor tables and wraps its calls so that failures come
 * back as codes. cryptlib_register has to succeed before the other calls, because they look up
 * their algorithm by name or take an index from those tables. CTR and Yarrow states are created by
 * one call, handed to the caller through a pointer and released by the matching done or free call,
 * while GCM builds and wipes its state within a single call. RandomNumber ties these together: it
 * registers, creates one Yarrow state per thread and reads from it in pieces.
 */
#include "corvelant_common_lib/src/encryption/cryptlib.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>

#include "corvelant_common_lib/src/encryption/aes_ni.h"
#include "secret_memory/secret_bytes.h"

namespace {

// Stops at the first failure and leaves what was already registered in place; a later call can go
// on from there, since libtomcrypt returns the existing index for a descriptor it already holds.
int register_all() {
    ltc_mp = ltm_desc;
    // Either descriptor has to carry the name "rijndael", because later lookups go by name and
    // cannot tell which one was chosen.
    const ltc_cipher_descriptor& aes = corvenative_crypto::aes_ni::cpu_has_aes_ni()
                                           ? corvenative_crypto::aes_ni::descriptor()
                                           : rijndael_desc;
    if (register_cipher(&aes) < 0) return cryptlib_error::cipher_registration;
    if (register_prng(&yarrow_desc) < 0) return cryptlib_error::prng_registration;
    if (register_hash(&sha256_desc) < 0) return cryptlib_error::hash_registration;
    if (register_hash(&sha512_desc) < 0) return cryptlib_error::hash_registration;
    if (register_hash(&sha1_desc) < 0) return cryptlib_error::hash_registration;
    return CRYPT_OK;
}

// A function-local static is built on first use, so registration also works from the static
// initialisers of other files.
std::mutex& registry_lock() {
    static std::mutex m;
    return m;
}

// The volatile writes count as visible effects, so the compiler may not drop them even though the
// memory is freed right afterwards.
void wipe(void* p, size_t n) {
    volatile unsigned char* b = static_cast<volatile unsigned char*>(p);
    while (n-- > 0) *b++ = 0;
}

}  // namespace

// The lock makes the whole sequence one step, including the plain write to ltc_mp, for threads
// that register at the same time.
int cryptlib_register() {
    std::lock_guard<std::mutex> guard(registry_lock());
    return register_all();
}

int cryptlib_find_cipher_rijndael() {
    int index = find_cipher("rijndael");
    return index < 0 ? cryptlib_error::rijndael_not_registered : index;
}

// The caller owns the state and must hand it to cryptlib_ctr_done. It comes from allocate_secret,
// so std::free does not fit it.
int cryptlib_ctr_start_on(int cipher, const unsigned char* key, const unsigned char* iv, symmetric_CTR** state) {
    if (state == nullptr || key == nullptr || iv == nullptr) return CRYPT_INVALID_ARG;
    *state = nullptr;
    // The state holds the key schedule, which gives the key: it lives in memory that core dumps
    // leave out, wiped when it goes.
    auto* s = static_cast<symmetric_CTR*>(cvplatform::allocate_secret(sizeof(symmetric_CTR)));
    if (s == nullptr) return cryptlib_error::out_of_memory;
    // libtomcrypt takes the IV before the key, the reverse of this function's own order. 32 is the
    // key length in bytes and 0 selects the cipher's default number of rounds. With the
    // little-endian counter the first byte moves first: a block starting ff 00 is followed by one
    // starting 00 01.
    int err = ctr_start(cipher, iv, key, 32, 0, CTR_COUNTER_LITTLE_ENDIAN, s);
    if (err != CRYPT_OK) {
        // *state is still null here, so a failed start leaves the caller nothing to release.
        cvplatform::release_secret(s, sizeof *s);
        return err;
    }
    *state = s;
    return CRYPT_OK;
}

int cryptlib_ctr_start(const unsigned char* key, const unsigned char* iv, symmetric_CTR** state) {
    // Cleared before the lookup, so that a missing cipher also leaves null rather than an old
    // pointer.
    if (state != nullptr) *state = nullptr;
    int cipher = cryptlib_find_cipher_rijndael();
    if (cipher < 0) return cipher;
    return cryptlib_ctr_start_on(cipher, key, iv, state);
}

// The key schedule stays as it is, so one state can serve many messages under the same key, each
// with its own IV.
int cryptlib_ctr_setiv(const unsigned char* iv, unsigned long length, symmetric_CTR* state) {
    if (iv == nullptr || state == nullptr || length != 16) return CRYPT_INVALID_ARG;
    return ctr_setiv(iv, length, state);
}

// The keystream position carries over between calls: 10 bytes followed by 6 use up the same
// 16-byte block that one call with 16 bytes would. An empty input returns early, so its buffers
// may be null.
int cryptlib_ctr_encrypt(const unsigned char* in, unsigned char* out, unsigned long length, symmetric_CTR* state) {
    if (state == nullptr) return CRYPT_INVALID_ARG;
    if (length == 0) return CRYPT_OK;
    return ctr_encrypt(in, out, length, state);
}

// CTR mode XORs the data with the keystream, so applying it a second time restores the text.
int cryptlib_ctr_decrypt(const unsigned char* in, unsigned char* out, unsigned long length, symmetric_CTR* state) {
    return cryptlib_ctr_encrypt(in, out, length, state);
}

void cryptlib_ctr_done(symmetric_CTR* state) {
    if (state == nullptr) return;
    (void)ctr_done(state);
    // The size has to be the one given to allocate_secret.
    cvplatform::release_secret(state, sizeof *state);
}

// The direction decides which buffer is read: encryption reads pt and writes ct, decryption reads
// ct and writes pt. When decrypting, pt is already filled when the call returns, so the caller has
// to compare the tag before using it.
int cryptlib_gcm_memory(int cipher, const unsigned char* key, unsigned long key_length, const unsigned char* iv,
                        unsigned long iv_length, const unsigned char* adata, unsigned long adata_length,
                        unsigned char* pt, unsigned long pt_length, unsigned char* ct, unsigned char* tag,
                        unsigned long* tag_length, int direction) {
    // Checked up front, so a wrong direction is refused even when there is no text and gcm_process
    // is skipped.
    if (direction != GCM_ENCRYPT && direction != GCM_DECRYPT) return CRYPT_INVALID_ARG;
    if (tag == nullptr || tag_length == nullptr) return CRYPT_INVALID_ARG;
    // Step by step rather than libtomcrypt's one-shot call, whose decryption may compare the tag
    // itself: here the tag is always computed and handed back.
    std::unique_ptr<gcm_state> gcm(new (std::nothrow) gcm_state);
    if (!gcm) return cryptlib_error::out_of_memory;
    int err = gcm_init(gcm.get(), cipher, key, static_cast<int>(key_length));
    // GCM fixes this order: IV, additional data, text, tag. The first error skips the remaining
    // steps, and empty data or text is not passed on, so its pointer may be null.
    if (err == CRYPT_OK) err = gcm_add_iv(gcm.get(), iv, iv_length);
    if (err == CRYPT_OK && adata_length > 0) err = gcm_add_aad(gcm.get(), adata, adata_length);
    if (err == CRYPT_OK && pt_length > 0) err = gcm_process(gcm.get(), pt, pt_length, ct, direction);
    if (err == CRYPT_OK) err = gcm_done(gcm.get(), tag, tag_length);
    // Reached after success and failure alike; the state holds the key schedule, and the
    // unique_ptr would only free it.
    wipe(gcm.get(), sizeof(gcm_state));
    return err;
}

int cryptlib_sha512(const unsigned char* data, unsigned long length, unsigned char* out, unsigned long* out_length) {
    int hash = find_hash("sha512");
    if (hash < 0) return cryptlib_error::sha512_not_registered;
    return hash_memory(hash, data, length, out, out_length);
}

// The value of *out_length on entry sets how many bytes are derived: 100 takes two 64-byte SHA-512
// blocks, the second cut to 36.
int cryptlib_pbkdf2_sha512(const unsigned char* password, unsigned long password_length, const unsigned char* salt,
                           unsigned long salt_length, int iterations, unsigned char* out, unsigned long* out_length) {
    int hash = find_hash("sha512");
    if (hash < 0) return cryptlib_error::sha512_not_registered;
    return pkcs_5_alg2(password, password_length, salt, salt_length, iterations, hash, out, out_length);
}

int cryptlib_yarrow_new(prng_state** state) {
    if (state == nullptr) return CRYPT_INVALID_ARG;
    *state = nullptr;
    int index = find_prng("yarrow");
    if (index < 0) return CRYPT_INVALID_PRNG;
    auto* s = static_cast<prng_state*>(std::calloc(1, sizeof(prng_state)));
    if (s == nullptr) return cryptlib_error::out_of_memory;
    // Starts, seeds and readies the generator in one call, so the state can be read at once.
    int err = rng_make_prng(128, index, s, nullptr);
    if (err != CRYPT_OK) {
        std::free(s);
        return err;
    }
    *state = s;
    return CRYPT_OK;
}

// May return fewer bytes than asked, and 0 for null arguments; callers have to check the count, as
// RandomNumber::fill does.
unsigned long cryptlib_yarrow_read(unsigned char* out, unsigned long count, prng_state* state) {
    if (out == nullptr || state == nullptr) return 0;
    return yarrow_read(out, count, state);
}

void cryptlib_yarrow_free(prng_state* state) {
    if (state == nullptr) return;
    (void)yarrow_done(state);
    wipe(state, sizeof *state);
    // This state comes from calloc, unlike the CTR state, so it is wiped here and then freed
    // directly.
    std::free(state);
}

// libtomcrypt ends the process on a null argument, so these are refused before it is called; an
// empty input may come as null (an empty std::vector's data()).
static bool base64_arguments_ok(const unsigned char*& in, unsigned long length, const unsigned char* out,
                                const unsigned long* out_length) {
    static const unsigned char empty = 0;
    // The pointer is taken by reference, so this replaces the caller's variable; the byte is
    // static and stays valid after the return.
    if (in == nullptr && length == 0) in = &empty;
    return in != nullptr && out != nullptr && out_length != nullptr;
}

// libtomcrypt also writes a terminating zero: 3 input bytes need room for 5, and *out_length then
// reports 4.
int cryptlib_base64_encode(const unsigned char* in, unsigned long length, unsigned char* out,
                           unsigned long* out_length) {
    if (!base64_arguments_ok(in, length, out, out_length)) return CRYPT_INVALID_ARG;
    return base64_encode(in, length, out, out_length);
}

int cryptlib_base64_decode(const unsigned char* in, unsigned long length, unsigned char* out,
                           unsigned long* out_length) {
    if (!base64_arguments_ok(in, length, out, out_length)) return CRYPT_INVALID_ARG;
    // libtomcrypt's relaxed decoder also skips "=" and would decode text after the padding into
    // wrong bytes ("Zg==Zg==" as three bytes); such text is refused here.
    bool padded = false;
    // In "Zg==Zg==" the "=" at index 2 sets the flag and the "Z" at index 4 is refused. A line
    // break after the padding is not in the alphabet and passes.
    for (unsigned long i = 0; i < length; ++i) {
        unsigned char c = in[i];
        bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        c == '+' || c == '/';
        if (c == '=') padded = true;
        else if (padded && alphabet) return CRYPT_INVALID_PACKET;
    }
    return base64_decode(in, length, out, out_length);
}

int cryptlib_base64_decode_strict(const unsigned char* in, unsigned long length, unsigned char* out,
                                  unsigned long* out_length) {
    if (!base64_arguments_ok(in, length, out, out_length)) return CRYPT_INVALID_ARG;
    return base64_strict_decode(in, length, out, out_length);
}

RandomNumber::RandomNumber() {
    if (cryptlib_register() != CRYPT_OK) throw std::runtime_error("cannot register the random generator");
    m_index = find_prng("yarrow");
    // A throw here leaks nothing, since cryptlib_yarrow_new leaves m_state null on failure.
    if (cryptlib_yarrow_new(&m_state) != CRYPT_OK) throw std::runtime_error("cannot seed the random generator");
}

RandomNumber::~RandomNumber() { cryptlib_yarrow_free(m_state); }

RandomNumber& RandomNumber::threadInstance() {
    thread_local std::unique_ptr<RandomNumber> instance;
    // If the constructor throws, the pointer stays empty and the thread's next call tries again.
    // The returned reference ends with the thread.
    if (!instance) instance.reset(new RandomNumber());
    return *instance;
}

// Asks for at most 65536 bytes at a time and advances by what was really produced: 70000 becomes
// 65536 and 4464. After a throw the start of the buffer may already be filled.
void RandomNumber::fill(uint8_t* out, size_t count) {
    while (count > 0) {
        unsigned long piece = count > 0x10000 ? 0x10000 : static_cast<unsigned long>(count);
        unsigned long got = cryptlib_yarrow_read(out, piece, m_state);
        if (got == 0) throw std::runtime_error("random generator failed");
        out += got;
        count -= got;
    }
}
