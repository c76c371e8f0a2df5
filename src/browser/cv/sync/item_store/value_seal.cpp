/*
 * Seals and opens single values with AES-GCM, binding each to its table and row key. seal_value
 * and open_value key the cipher on each call, while Value_Sealer keys a GCM state once in its
 * constructor and resets it before each value. Both sealing paths fill one buffer at the same
 * offsets, so open_value reads the output of either. A failed seal throws; a value that does not
 * authenticate opens to nothing, though a missing cipher throws there too.
 */
#include "cv/sync/item_store/value_seal.h"

#include <stdexcept>

#include "corvelant_common_lib/src/encryption/crypto_provider.h"
#include "corvelant_common_lib/src/encryption/cryptlib.h"

namespace com::corvelant::client::ui::sync {
namespace {

// Table and row key, with a NUL between them so that ("ab", "c") and ("a", "bc") differ.
std::string associated_data(std::string_view table, std::string_view row_key) {
    // The first NUL marks the split, so pairs stay distinct as long as the table name holds no
    // NUL; the row key may hold one.
    std::string ad(table);
    ad.push_back('\0');
    ad.append(row_key);
    return ad;
}

int rijndael() {
    // The static is set once, even when several threads arrive together, and keeps its outcome:
    // after a failed registration later calls throw as well.
    static const int cipher = [] {
        if (cryptlib_register() != CRYPT_OK) return -1;
        return cryptlib_find_cipher_rijndael();
    }();
    if (cipher < 0) throw std::runtime_error("AES is not available");
    return cipher;
}

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

}  // namespace

std::string seal_value(std::span<const uint8_t, 32> key, Cryptlib& random, std::string_view table,
                       std::string_view row_key, std::string_view plain) {
    const std::string ad = associated_data(table, row_key);
    // For an 8-byte value this is 36 bytes: nonce at 0, ciphertext at 12, tag at 20.
    std::string sealed(kSealNonceBytes + plain.size() + kSealTagBytes, '\0');
    // The nonce must be in place before the cipher call, which reads it from this buffer. Two
    // values sealed under the same key and nonce would lose GCM's protection.
    corvenative_crypto::random_bytes(random, bytes(sealed), kSealNonceBytes);
    std::string work(plain);  // the cipher's plain-text argument is not const
    unsigned long tag_length = kSealTagBytes;
    const int err = cryptlib_gcm_memory(rijndael(), key.data(), key.size(), bytes(sealed), kSealNonceBytes, bytes(ad),
                                        ad.size(), bytes(work), work.size(), bytes(sealed) + kSealNonceBytes,
                                        bytes(sealed) + kSealNonceBytes + plain.size(), &tag_length, GCM_ENCRYPT);
    // Wiped before the error check, because the throw would skip it.
    zeromem(work.data(), work.size());
    if (err != CRYPT_OK || tag_length != kSealTagBytes) throw std::runtime_error("cannot seal a stored value");
    return sealed;
}

// Defined here so that the header needs no cipher type. The destructor is out of line for the same
// reason: unique_ptr needs the complete type to delete it.
struct Value_Sealer::State {
    gcm_state gcm;
};

Value_Sealer::Value_Sealer(std::span<const uint8_t, 32> key, Cryptlib& random)
    : state_(std::make_unique<State>()), random_(random) {
    if (gcm_init(&state_->gcm, rijndael(), key.data(), static_cast<int>(key.size())) != CRYPT_OK) {
        // The destructor does not run for an object whose constructor throws, so a partly keyed
        // state is wiped here.
        zeromem(&state_->gcm, sizeof state_->gcm);
        throw std::runtime_error("cannot key the seal");
    }
}

// The state holds material expanded from the key, so it is cleared before unique_ptr frees the
// memory.
Value_Sealer::~Value_Sealer() { zeromem(&state_->gcm, sizeof state_->gcm); }

std::string Value_Sealer::seal(std::string_view table, std::string_view row_key, std::string_view plain) {
    const std::string ad = associated_data(table, row_key);
    std::string sealed(kSealNonceBytes + plain.size() + kSealTagBytes, '\0');
    corvenative_crypto::random_bytes(random_, bytes(sealed), kSealNonceBytes);
    std::string work(plain);  // the cipher's plain-text argument is not const
    unsigned long tag_length = kSealTagBytes;
    gcm_state* gcm = &state_->gcm;
    // Reset drops the previous value's nonce, associated data and counters but keeps the keying.
    // GCM then takes nonce, associated data, text and tag in that order, and the first error stops
    // the chain.
    int err = gcm_reset(gcm);
    if (err == CRYPT_OK) err = gcm_add_iv(gcm, bytes(sealed), kSealNonceBytes);
    if (err == CRYPT_OK && !ad.empty()) err = gcm_add_aad(gcm, bytes(ad), ad.size());
    if (err == CRYPT_OK && !work.empty())
        err = gcm_process(gcm, bytes(work), work.size(), bytes(sealed) + kSealNonceBytes, GCM_ENCRYPT);
    if (err == CRYPT_OK) err = gcm_done(gcm, bytes(sealed) + kSealNonceBytes + plain.size(), &tag_length);
    zeromem(work.data(), work.size());
    if (err != CRYPT_OK || tag_length != kSealTagBytes) throw std::runtime_error("cannot seal a stored value");
    return sealed;
}

std::optional<std::string> open_value(std::span<const uint8_t, 32> key, std::string_view table,
                                      std::string_view row_key, std::string_view sealed) {
    // Without this check the subtraction would wrap: 27 bytes would give a huge length instead of
    // -1.
    if (sealed.size() < kSealNonceBytes + kSealTagBytes) return std::nullopt;
    const size_t length = sealed.size() - kSealNonceBytes - kSealTagBytes;
    const std::string ad = associated_data(table, row_key);
    // The cipher call writes to this argument when sealing, so it wants a writable buffer, which
    // the view cannot give.
    std::string cipher_text(sealed.substr(kSealNonceBytes, length));
    std::string plain(length, '\0');
    unsigned char tag[kSealTagBytes];
    unsigned long tag_length = sizeof tag;
    const int err = cryptlib_gcm_memory(rijndael(), key.data(), key.size(), bytes(sealed), kSealNonceBytes, bytes(ad),
                                        ad.size(), bytes(plain), length, bytes(cipher_text), tag, &tag_length,
                                        GCM_DECRYPT);
    // Decryption yields bytes even under a wrong key or row, so the tag decides: the computed one
    // must equal the last 16 bytes of the sealed value. mem_neq takes the same time wherever the
    // first difference lies.
    if (err != CRYPT_OK || tag_length != kSealTagBytes ||
        mem_neq(tag, bytes(sealed) + kSealNonceBytes + length, kSealTagBytes) != 0) {
        // Text that failed authentication is wiped and never reaches the caller.
        zeromem(plain.data(), plain.size());
        return std::nullopt;
    }
    return plain;
}

}  // namespace com::corvelant::client::ui::sync
