/*
 * Builds one instance of each engine and hands out references to them, so callers share engines
 * and own none. The accessors named after a purpose read a type number from the constant settings
 * and, where several engines exist, pass it to a by-type selector, which throws Crypto_Exception
 * for a number it does not know. The library is initialised before the first engine is built. The
 * file also holds the process-wide provider and the wiping of secret buffers.
 */
#include "crypto/Crypto_Provider.h"

#include <sodium.h>

#include "crypto/Encryption_Engines.h"
#include "crypto/Hash_Engines.h"
#include "crypto/Key_Engines.h"

namespace com::corvelant::messenger::crypto {
namespace {

// randombytes_buf and the processor feature tests need the library initialised once; repeated
// calls are cheap and thread-safe.
bool initialise_sodium() {
    // sodium_init returns 0 the first time and 1 when already initialised, so a second provider
    // passes; only a negative value is a failure.
    if (sodium_init() < 0) {
        throw Crypto_Exception("Could not initialise the crypto library.");
    }
    return true;
}

}  // namespace

Crypto_Provider::Crypto_Provider() : Crypto_Provider(Random_Source{}) {}

// settings_ is the first member, so the comma expression initialises libsodium before any engine
// exists, and a failure there throws with no engine built. Engines given *this receive a provider
// still under construction: random_generator_ comes last, so their constructors must not ask for
// it. It is also destroyed first, which puts the same limit on their destructors.
Crypto_Provider::Crypto_Provider(Random_Source random_source)
    : settings_((initialise_sodium(), Crypto_Settings{})),
      xor_engine_(std::make_unique<Passphrase_Xor_Encryption_Engine>()),
      aes256_engine_(std::make_unique<Aes256_Encryption_Engine>(*this)),
      xchacha20_engine_(std::make_unique<Xchacha20_Poly1305_Encryption_Engine>(*this)),
      x25519_engine_(std::make_unique<X25519_Xsalsa20_Poly1305_Encryption_Engine>(*this)),
      md5_engine_(std::make_unique<Md5_Hash_Engine>()),
      sha256_engine_(std::make_unique<Sha256_Hash_Engine>()),
      sha512_engine_(std::make_unique<Sha512_Hash_Engine>()),
      argon2_engine_(std::make_unique<Argon2_Hash_Engine>(*this)),
      bcrypt_engine_(std::make_unique<Bcrypt_Hash_Engine>(*this)),
      ed25519_signature_engine_(std::make_unique<Ed25519_Signature_Engine>()),
      curve25519_generator_(std::make_unique<Curve25519_Key_Pair_Generator>(*this)),
      ed25519_generator_(std::make_unique<Ed25519_Key_Pair_Generator>(*this)),
      random_generator_(
          std::make_unique<Libsodium_Random_Number_Generator>(std::move(random_source))) {}

// Defined here because unique_ptr needs the complete engine types to delete them, and the header
// only declares them.
Crypto_Provider::~Crypto_Provider() = default;

I_Encryption_Engine& Crypto_Provider::get_encryption_engine_by_type(int32_t type) const {
    // There is no default case: a number without an enumerator, such as 7, matches nothing and
    // reaches the throw below.
    switch (static_cast<Encryption_Algorithm_Type>(type)) {
    case Encryption_Algorithm_Type::PASSPHRASE_XOR: return *xor_engine_;
    case Encryption_Algorithm_Type::AES256: return *aes256_engine_;
    case Encryption_Algorithm_Type::XCHACHA20_POLY1305: return *xchacha20_engine_;
    case Encryption_Algorithm_Type::X25519_XSALSA20_POLY1305: return *x25519_engine_;
    }
    throw Crypto_Exception("Unimplemented encryption algorithm type.");
}

I_Hash_Engine& Crypto_Provider::get_hash_engine_by_type(int32_t type) const {
    switch (static_cast<Hash_Algorithm_Type>(type)) {
    case Hash_Algorithm_Type::MD5: return *md5_engine_;
    case Hash_Algorithm_Type::SHA256: return *sha256_engine_;
    case Hash_Algorithm_Type::SHA512: return *sha512_engine_;
    case Hash_Algorithm_Type::ARGON2: return *argon2_engine_;
    case Hash_Algorithm_Type::BCRYPT: return *bcrypt_engine_;
    }
    throw Crypto_Exception("Unimplemented hash algorithm type.");
}

// The numbers start at 1 here, so a setting left at 0 throws instead of choosing a generator.
I_Key_Pair_Generator& Crypto_Provider::get_key_pair_generator_by_type(int32_t type) const {
    switch (static_cast<Key_Pair_Algorithm_Type>(type)) {
    case Key_Pair_Algorithm_Type::CURVE25519: return *curve25519_generator_;
    case Key_Pair_Algorithm_Type::ED25519: return *ed25519_generator_;
    }
    throw Crypto_Exception("Unimplemented key pair generation algorithm type.");
}

// The settings never change after construction, so each call returns the same engine; the
// reference is valid as long as the provider lives.
I_Encryption_Engine& Crypto_Provider::get_symmetric_encryption_engine() const {
    return get_encryption_engine_by_type(settings_.symmetric_encryption_type);
}

I_Encryption_Engine& Crypto_Provider::get_message_encryption_engine() const {
    return get_encryption_engine_by_type(settings_.message_encryption_type);
}

I_Hash_Engine& Crypto_Provider::get_hash_engine() const {
    return get_hash_engine_by_type(settings_.hash_type);
}

I_Hash_Engine& Crypto_Provider::get_fingerprint_hash_engine() const {
    return get_hash_engine_by_type(settings_.fingerprint_hash_type);
}

I_Hash_Engine& Crypto_Provider::get_database_name_hash_engine() const {
    return get_hash_engine_by_type(settings_.database_name_hash_type);
}

I_Hash_Engine& Crypto_Provider::get_key_derivation_hash_engine() const {
    return get_hash_engine_by_type(settings_.key_derivation_hash_type);
}

I_Key_Pair_Generator& Crypto_Provider::get_encryption_key_pair_generator() const {
    return get_key_pair_generator_by_type(settings_.encryption_key_pair_type);
}

I_Key_Pair_Generator& Crypto_Provider::get_signature_key_pair_generator() const {
    return get_key_pair_generator_by_type(settings_.signature_key_pair_type);
}

I_Signature_Engine& Crypto_Provider::get_signature_engine() const {
    // With a single signature engine a comparison replaces the selector, and another type number
    // is refused rather than ignored.
    if (settings_.signature_type != static_cast<int32_t>(Signature_Algorithm_Type::ED25519)) {
        throw Crypto_Exception("Unimplemented signature algorithm type.");
    }
    return *ed25519_signature_engine_;
}

I_Random_Number_Generator& Crypto_Provider::get_random_number_generator() const {
    if (settings_.random_number_generator_type !=
        static_cast<int32_t>(Random_Number_Generator_Type::LIBSODIUM)) {
        throw Crypto_Exception("Unimplemented random number generation algorithm type.");
    }
    return *random_generator_;
}

Crypto_Provider& get_crypto_provider() {
    // If the constructor throws, the static stays uninitialised and the next call tries again.
    static Crypto_Provider provider;
    return provider;
}

// ---- wipe ----

void secure_delete(Bytes& buffer) {
    // An empty vector may have a null data pointer and holds nothing to wipe.
    if (buffer.empty()) {
        return;
    }
    // The buffer keeps its length: a 32-byte key becomes 32 zero bytes, not an empty vector.
    sodium_memzero(buffer.data(), buffer.size());
    // Reading the bytes back keeps the zeroing from being dropped as a dead store, and proves it.
    const Bytes zeros(buffer.size(), 0);
    // sodium_memcmp takes one length for both sides, hence the size check first; it returns 0 only
    // when all bytes are equal.
    if (buffer.size() != zeros.size() ||
        sodium_memcmp(buffer.data(), zeros.data(), buffer.size()) != 0) {
        throw Crypto_Exception("Could not securely delete private data.");
    }
}

}  // namespace com::corvelant::messenger::crypto
