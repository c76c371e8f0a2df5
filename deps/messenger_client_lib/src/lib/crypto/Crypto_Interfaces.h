// The five engine interfaces of the crypto namespace. Engines are owned by the Crypto_Provider
// and shared by every thread; only the digest engines' partial hashing keeps state.
#pragma once

#include "crypto/Crypto_Types.h"
#include "crypto/Key_Records.h"

namespace com::corvelant::messenger::crypto {

class I_Encryption_Engine {
public:
    virtual ~I_Encryption_Engine() = default;
    // `key` is a symmetric key, or for the X25519 engine the recipient's public key.
    virtual Encryption_Result encrypt(const Bytes& plaintext, const Bytes& key) = 0;
    // `key` is a symmetric key, or for the X25519 engine the recipient's private key.
    virtual Decryption_Result decrypt(const Bytes& input, const Bytes& key) = 0;
};

class I_Hash_Engine {
public:
    virtual ~I_Hash_Engine() = default;
    virtual Hash_Result hash(const Bytes& data, const Bytes& salt) = 0;
    // The engine chooses the salt: none for digests, a fresh random one for password hashes.
    virtual Hash_Result hash(const Bytes& data) = 0;
    // Partial hashing: everything given to `update` since the last `finish`.
    [[nodiscard]] virtual std::error_code update(const Bytes& data) = 0;
    virtual Hash_Result finish() = 0;
};

class I_Signature_Engine {
public:
    virtual ~I_Signature_Engine() = default;
    virtual Signature_Result sign(const Bytes& message, const Bytes& private_key) = 0;
    // Uses `data` and `signature` of the record; empty when valid, 1931 otherwise.
    [[nodiscard]] virtual std::error_code verify(const Signature_Result& signed_record,
                                                 const Bytes& public_key) = 0;
};

class I_Key_Pair_Generator {
public:
    virtual ~I_Key_Pair_Generator() = default;
    virtual keys::Public_Private_Key_Pair generate_key_pair(Key_Usage usage) = 0;
    // Random secret key material of the generator's key length.
    virtual Bytes generate_private_key() = 0;
};

class I_Random_Number_Generator {
public:
    virtual ~I_Random_Number_Generator() = default;
    virtual Bytes random_bytes(int32_t count) = 0;
    virtual keys::Private_Key generate_symmetric_key(uint64_t length_bytes, Key_Usage usage) = 0;
};

}  // namespace com::corvelant::messenger::crypto
