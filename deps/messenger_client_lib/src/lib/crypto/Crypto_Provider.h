// The provider of the messenger's cryptography: one instance of each of the thirteen engines, and
// per purpose the engine that the default settings select. Callers never name an algorithm.
// get_crypto_provider() is the one process-wide provider; a test builds a second one over a
// deterministic random source to fix key pairs, nonces and salts. The accessors take no lock;
// the engines are shared by every thread (see each engine for what may run concurrently).
#pragma once

#include <memory>

#include "crypto/Crypto_Interfaces.h"

namespace com::corvelant::messenger::crypto {

class Passphrase_Xor_Encryption_Engine;
class Aes256_Encryption_Engine;
class Xchacha20_Poly1305_Encryption_Engine;
class X25519_Xsalsa20_Poly1305_Encryption_Engine;
class Md5_Hash_Engine;
class Sha256_Hash_Engine;
class Sha512_Hash_Engine;
class Argon2_Hash_Engine;
class Bcrypt_Hash_Engine;
class Ed25519_Signature_Engine;
class Curve25519_Key_Pair_Generator;
class Ed25519_Key_Pair_Generator;
class Libsodium_Random_Number_Generator;

class Crypto_Provider {
public:
    // Random bytes from libsodium.
    Crypto_Provider();
    // Random bytes from `random_source` (tests only).
    explicit Crypto_Provider(Random_Source random_source);
    ~Crypto_Provider();
    Crypto_Provider(const Crypto_Provider&) = delete;
    Crypto_Provider& operator=(const Crypto_Provider&) = delete;

    const Crypto_Settings& settings() const { return settings_; }

    I_Encryption_Engine& get_symmetric_encryption_engine() const;
    I_Encryption_Engine& get_message_encryption_engine() const;
    I_Hash_Engine& get_hash_engine() const;
    I_Hash_Engine& get_fingerprint_hash_engine() const;
    I_Hash_Engine& get_database_name_hash_engine() const;
    I_Hash_Engine& get_key_derivation_hash_engine() const;
    I_Key_Pair_Generator& get_encryption_key_pair_generator() const;
    I_Key_Pair_Generator& get_signature_key_pair_generator() const;
    // Throw Crypto_Exception "Unimplemented signature algorithm type." and "Unimplemented random
    // number generation algorithm type." for settings other than 0.
    I_Signature_Engine& get_signature_engine() const;
    I_Random_Number_Generator& get_random_number_generator() const;

    // 0 to 3; otherwise Crypto_Exception "Unimplemented encryption algorithm type.".
    I_Encryption_Engine& get_encryption_engine_by_type(int32_t type) const;
    // 0 to 4; otherwise Crypto_Exception "Unimplemented hash algorithm type.".
    I_Hash_Engine& get_hash_engine_by_type(int32_t type) const;
    // 1 or 2; otherwise Crypto_Exception "Unimplemented key pair generation algorithm type.".
    I_Key_Pair_Generator& get_key_pair_generator_by_type(int32_t type) const;

private:
    // Members are created in this order and destroyed in the reverse one.
    const Crypto_Settings settings_;
    std::unique_ptr<Passphrase_Xor_Encryption_Engine> xor_engine_;
    std::unique_ptr<Aes256_Encryption_Engine> aes256_engine_;
    std::unique_ptr<Xchacha20_Poly1305_Encryption_Engine> xchacha20_engine_;
    std::unique_ptr<X25519_Xsalsa20_Poly1305_Encryption_Engine> x25519_engine_;
    std::unique_ptr<Md5_Hash_Engine> md5_engine_;
    std::unique_ptr<Sha256_Hash_Engine> sha256_engine_;
    std::unique_ptr<Sha512_Hash_Engine> sha512_engine_;
    std::unique_ptr<Argon2_Hash_Engine> argon2_engine_;
    std::unique_ptr<Bcrypt_Hash_Engine> bcrypt_engine_;
    std::unique_ptr<Ed25519_Signature_Engine> ed25519_signature_engine_;
    std::unique_ptr<Curve25519_Key_Pair_Generator> curve25519_generator_;
    std::unique_ptr<Ed25519_Key_Pair_Generator> ed25519_generator_;
    std::unique_ptr<Libsodium_Random_Number_Generator> random_generator_;
};

// The process-wide provider, built by the first call (safe when several threads make it at once)
// and destroyed at process exit.
Crypto_Provider& get_crypto_provider();

}  // namespace com::corvelant::messenger::crypto
