/*
 * Seals and opens messages with libsodium's AES-256-GCM, XChaCha20-Poly1305 and X25519 box, and
 * still opens XOR data. The sealing engines check the key length, draw a fresh nonce from the
 * provider's random generator and pack everything except the key into one buffer. Decryption finds
 * the parts again by fixed offsets from the start or end of that buffer, so each encrypt and
 * decrypt pair must change together. Expected failures return a copy of a result built in the
 * constructor. The engines hold the provider by reference, so it must outlive them.
 */
#include "crypto/Encryption_Engines.h"

#include <sodium.h>

#include <algorithm>

#include "crypto/Crypto_Provider.h"
#include "messenger_client_lib/src/lib/errors/Client_Error_Category.h"
#include "client_errors.pb.h"

namespace com::corvelant::messenger::crypto {
namespace {

// Key length shared by AES-256 and XChaCha20; libsodium takes a bare pointer and reads this many
// bytes, so sizes are checked before each call.
constexpr size_t KEY_BYTES = 32;

// The algorithm number 0 here equals PASSPHRASE_XOR, so a caller has to look at the error and not
// at the number to recognise a failure.
Encryption_Result encryption_failure() { return {{}, 0, lib::make_client_error_code(client_errors::ENCRYPTION_ERROR)}; }

Decryption_Result decryption_failure(int error = client_errors::DECRYPTION_ERROR) {
    return {{}, lib::make_client_error_code(error)};
}

// A plaintext buffer that did not authenticate is wiped before it is dropped.
Decryption_Result refuse(Bytes& plaintext, const Decryption_Result& failure) {
    // sodium_memzero is not optimised away, whereas a plain memset on a buffer about to be freed
    // may be.
    sodium_memzero(plaintext.data(), plaintext.size());
    return failure;
}

}  // namespace

// ---- XOR ----

Passphrase_Xor_Encryption_Engine::Passphrase_Xor_Encryption_Engine()
    : decryption_failure_(decryption_failure(client_errors::ENCRYPTION_ERROR)) {}

Encryption_Result Passphrase_Xor_Encryption_Engine::encrypt(const Bytes&, const Bytes&) {
    throw Crypto_Exception("Support for encryption under this algorithm has been deprecated.");
}

Decryption_Result Passphrase_Xor_Encryption_Engine::decrypt(const Bytes& input, const Bytes& key) {
    // std::transform takes its length from the input alone, so a shorter key would be read past
    // its end. Two empty buffers pass and give an empty success.
    if (input.size() != key.size()) {
        return decryption_failure_;
    }
    Decryption_Result result;
    result.data.resize(input.size());
    // For example, input byte 0x5A with key byte 0x0F gives 0x55.
    std::transform(input.begin(), input.end(), key.begin(), result.data.begin(),
                   [](uint8_t a, uint8_t b) { return static_cast<uint8_t>(a ^ b); });
    return result;
}

// ---- AES-256-GCM ----

namespace {
constexpr size_t AES_NONCE_BYTES = crypto_aead_aes256gcm_NPUBBYTES;  // 12
constexpr size_t AES_TAG_BYTES = crypto_aead_aes256gcm_ABYTES;       // 16
}  // namespace

Aes256_Encryption_Engine::Aes256_Encryption_Engine(Crypto_Provider& provider)
    : provider_(provider), encryption_failure_(encryption_failure()),
      decryption_failure_(decryption_failure()) {}

// sodium_init has to come first, because it detects the processor's features. It returns 0 on the
// first call and 1 when already initialised, so both count as success and only a negative value
// fails. The static makes the test run once, even with several threads.
bool Aes256_Encryption_Engine::is_available() {
    // The processor's features do not change while the process runs.
    static const bool available =
        sodium_init() >= 0 && crypto_aead_aes256gcm_is_available() == 1;
    return available;
}

// Each message needs its own nonce: GCM loses both secrecy and authenticity when a nonce repeats
// under one key.
Bytes Aes256_Encryption_Engine::make_nonce() {
    return provider_.get_random_number_generator().random_bytes(AES_NONCE_BYTES);
}

Encryption_Result Aes256_Encryption_Engine::encrypt(const Bytes& plaintext, const Bytes& key) {
    if (key.size() != KEY_BYTES || !is_available()) {
        return encryption_failure_;
    }
    const Bytes nonce = make_nonce();
    // libsodium writes the ciphertext with the tag appended, so this buffer is only an
    // intermediate form that is rearranged below.
    Bytes sealed(plaintext.size() + AES_TAG_BYTES);
    unsigned long long sealed_size = 0;
    if (crypto_aead_aes256gcm_encrypt(sealed.data(), &sealed_size, plaintext.data(), plaintext.size(),
                                      additional_data_.data(), additional_data_.size(), nullptr,
                                      nonce.data(), key.data()) != 0 ||
        sealed_size != sealed.size()) {
        return encryption_failure_;
    }
    Encryption_Result result;
    result.algorithm_type = static_cast<int32_t>(Encryption_Algorithm_Type::AES256);
    // Moves the tag to the front, followed by nonce and ciphertext. A 5-byte plaintext gives 21
    // sealed bytes and 33 bytes of output: tag at 0 to 15, nonce at 16 to 27, ciphertext at 28 to
    // 32.
    result.data.reserve(AES_TAG_BYTES + AES_NONCE_BYTES + plaintext.size());
    result.data.insert(result.data.end(), sealed.end() - AES_TAG_BYTES, sealed.end());
    result.data.insert(result.data.end(), nonce.begin(), nonce.end());
    result.data.insert(result.data.end(), sealed.begin(), sealed.end() - AES_TAG_BYTES);
    return result;
}

Decryption_Result Aes256_Encryption_Engine::decrypt(const Bytes& input, const Bytes& key) {
    constexpr size_t header = AES_TAG_BYTES + AES_NONCE_BYTES;
    // The length test also keeps the subtraction below from wrapping around. An input of exactly
    // 28 bytes is valid and stands for an empty plaintext.
    if (key.size() != KEY_BYTES || input.size() < header || !is_available()) {
        return decryption_failure_;
    }
    const uint8_t* tag = input.data();
    const uint8_t* nonce = input.data() + AES_TAG_BYTES;
    const size_t plaintext_size = input.size() - header;
    // libsodium wants ciphertext | tag.
    Bytes sealed(input.begin() + header, input.end());
    sealed.insert(sealed.end(), tag, tag + AES_TAG_BYTES);
    Decryption_Result result;
    result.data.resize(plaintext_size);
    unsigned long long opened_size = 0;
    // The additional data must match what encrypt passed, since the tag covers it too; a
    // difference would fail like a wrong key.
    if (crypto_aead_aes256gcm_decrypt(result.data.data(), &opened_size, nullptr, sealed.data(),
                                      sealed.size(), additional_data_.data(), additional_data_.size(),
                                      nonce, key.data()) != 0 ||
        opened_size != plaintext_size) {
        return refuse(result.data, decryption_failure_);
    }
    return result;
}

// ---- XChaCha20-Poly1305 ----

namespace {
constexpr size_t XCHACHA_NONCE_BYTES = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;  // 24
constexpr size_t XCHACHA_TAG_BYTES = crypto_aead_xchacha20poly1305_ietf_ABYTES;       // 16
}  // namespace

Xchacha20_Poly1305_Encryption_Engine::Xchacha20_Poly1305_Encryption_Engine(
    Crypto_Provider& provider)
    : provider_(provider), encryption_failure_(encryption_failure()),
      decryption_failure_(decryption_failure()) {}

Bytes Xchacha20_Poly1305_Encryption_Engine::make_nonce() {
    return provider_.get_random_number_generator().random_bytes(XCHACHA_NONCE_BYTES);
}

// Keeps libsodium's own order of ciphertext and tag, so it can seal directly into the result and
// needs no second buffer.
Encryption_Result Xchacha20_Poly1305_Encryption_Engine::encrypt(const Bytes& plaintext,
                                                                const Bytes& key) {
    if (key.size() != KEY_BYTES) {
        return encryption_failure_;
    }
    const Bytes nonce = make_nonce();
    Encryption_Result result;
    result.data.resize(plaintext.size() + XCHACHA_TAG_BYTES + XCHACHA_NONCE_BYTES);
    unsigned long long sealed_size = 0;
    if (crypto_aead_xchacha20poly1305_ietf_encrypt(result.data.data(), &sealed_size,
                                                   plaintext.data(), plaintext.size(), nullptr, 0,
                                                   nullptr, nonce.data(), key.data()) != 0 ||
        sealed_size != plaintext.size() + XCHACHA_TAG_BYTES) {
        return encryption_failure_;
    }
    // The nonce goes right behind the tag. With a 5-byte plaintext sealed_size is 21, so the nonce
    // fills bytes 21 to 44 of a 45-byte result.
    std::copy(nonce.begin(), nonce.end(), result.data.begin() + sealed_size);
    result.algorithm_type = static_cast<int32_t>(Encryption_Algorithm_Type::XCHACHA20_POLY1305);
    return result;
}

Decryption_Result Xchacha20_Poly1305_Encryption_Engine::decrypt(const Bytes& input,
                                                                const Bytes& key) {
    constexpr size_t overhead = XCHACHA_TAG_BYTES + XCHACHA_NONCE_BYTES;
    if (key.size() != KEY_BYTES || input.size() < overhead) {
        return decryption_failure_;
    }
    // Works back from the end: a 45-byte input has 21 sealed bytes, its nonce at offset 21 and 5
    // bytes of plaintext. The check above guarantees that neither subtraction goes below zero.
    const size_t sealed_size = input.size() - XCHACHA_NONCE_BYTES;
    const uint8_t* nonce = input.data() + sealed_size;
    Decryption_Result result;
    result.data.resize(input.size() - overhead);
    unsigned long long opened_size = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(result.data.data(), &opened_size, nullptr,
                                                   input.data(), sealed_size, nullptr, 0, nonce,
                                                   key.data()) != 0 ||
        opened_size != result.data.size()) {
        return refuse(result.data, decryption_failure_);
    }
    return result;
}

// ---- X25519 box ----

namespace {
constexpr size_t BOX_PUBLIC_KEY_BYTES = crypto_box_PUBLICKEYBYTES;  // 32
constexpr size_t BOX_SECRET_KEY_BYTES = crypto_box_SECRETKEYBYTES;  // 32
constexpr size_t BOX_NONCE_BYTES = crypto_box_NONCEBYTES;           // 24
constexpr size_t BOX_TAG_BYTES = crypto_box_MACBYTES;               // 16
// Offset of the box itself, 56 bytes, used by both encrypt and decrypt.
constexpr size_t BOX_HEADER_BYTES = BOX_PUBLIC_KEY_BYTES + BOX_NONCE_BYTES;
}  // namespace

X25519_Xsalsa20_Poly1305_Encryption_Engine::X25519_Xsalsa20_Poly1305_Encryption_Engine(
    Crypto_Provider& provider)
    : provider_(provider), encryption_failure_(encryption_failure()),
      decryption_failure_(decryption_failure()) {}

Bytes X25519_Xsalsa20_Poly1305_Encryption_Engine::make_nonce() {
    return provider_.get_random_number_generator().random_bytes(BOX_NONCE_BYTES);
}

keys::Public_Private_Key_Pair X25519_Xsalsa20_Poly1305_Encryption_Engine::make_ephemeral_key_pair() {
    return provider_.get_encryption_key_pair_generator().generate_key_pair(
        Key_Usage::IDENTITY_ENCRYPT);
}

// The shared secret comes from the ephemeral private key and the recipient's public key. The
// ephemeral public key travels in the header so that the recipient can derive the same secret; the
// pair is local to this call, so the sender cannot reopen the message later.
Encryption_Result X25519_Xsalsa20_Poly1305_Encryption_Engine::encrypt(const Bytes& plaintext,
                                                                      const Bytes& key) {
    if (key.size() != BOX_PUBLIC_KEY_BYTES) {
        return encryption_failure_;
    }
    const Bytes nonce = make_nonce();
    const keys::Public_Private_Key_Pair ephemeral = make_ephemeral_key_pair();
    // Checked before the copies below, because a longer public key would run into the nonce's
    // place, and crypto_box_easy reads a fixed 32 bytes of private key.
    if (ephemeral.public_key.size() != BOX_PUBLIC_KEY_BYTES ||
        ephemeral.private_key.size() != BOX_SECRET_KEY_BYTES) {
        return encryption_failure_;
    }
    Encryption_Result result;
    // For a 5-byte plaintext this is 77 bytes: public key at 0 to 31, nonce at 32 to 55, tag at 56
    // to 71, ciphertext at 72 to 76.
    result.data.resize(BOX_HEADER_BYTES + BOX_TAG_BYTES + plaintext.size());
    std::copy(ephemeral.public_key.begin(), ephemeral.public_key.end(), result.data.begin());
    std::copy(nonce.begin(), nonce.end(), result.data.begin() + BOX_PUBLIC_KEY_BYTES);
    // Fails for an all-zero or small-order recipient key (no shared secret), and then leaves
    // the box unwritten: that must not go out as a ciphertext.
    if (crypto_box_easy(result.data.data() + BOX_HEADER_BYTES, plaintext.data(), plaintext.size(),
                        nonce.data(), key.data(), ephemeral.private_key.data()) != 0) {
        return encryption_failure_;
    }
    result.algorithm_type =
        static_cast<int32_t>(Encryption_Algorithm_Type::X25519_XSALSA20_POLY1305);
    return result;
}

Decryption_Result X25519_Xsalsa20_Poly1305_Encryption_Engine::decrypt(const Bytes& input,
                                                                      const Bytes& key) {
    if (key.size() != BOX_SECRET_KEY_BYTES || input.size() < BOX_HEADER_BYTES + BOX_TAG_BYTES) {
        return decryption_failure_;
    }
    const uint8_t* sender_public_key = input.data();
    // X25519 ignores the top bit of a public key, so a key with it set is a second spelling of
    // another one that no honest sender produces; refusing it keeps every output bit
    // authenticated.
    if ((sender_public_key[BOX_PUBLIC_KEY_BYTES - 1] & 0x80) != 0) {
        return decryption_failure_;
    }
    const uint8_t* nonce = input.data() + BOX_PUBLIC_KEY_BYTES;
    const uint8_t* box = input.data() + BOX_HEADER_BYTES;
    const size_t box_size = input.size() - BOX_HEADER_BYTES;
    Decryption_Result result;
    // Cannot wrap around, since the input has at least 72 bytes and so the box at least 16. A
    // 77-byte input has a 21-byte box and 5 bytes of plaintext.
    result.data.resize(box_size - BOX_TAG_BYTES);
    // A wrong private key and a changed key, nonce, tag or ciphertext all end in the same failure,
    // so the caller cannot tell them apart.
    if (crypto_box_open_easy(result.data.data(), box, box_size, nonce, sender_public_key,
                             key.data()) != 0) {
        return refuse(result.data, decryption_failure_);
    }
    return result;
}

}  // namespace com::corvelant::messenger::crypto
