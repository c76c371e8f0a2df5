// The private-data backup containers: the key pairs of the account's identities sealed in two
// layers. Per identity an outer key is derived from the login's secret with Argon2id; it seals a
// random 32-byte inner key, and the inner key seals the identity's pairs (XChaCha20-Poly1305).
//   version 1  outer key = Argon2id(account local key, token salt); read only
//   version 2  outer key = Argon2id(secret, token salt); 32-byte salt and inner key per identity
// Encryptors hold no state and may be shared; each call runs one or two 64 MiB Argon2id
// computations per identity on the caller's thread.
//
// decrypt never throws on received bytes: a bad message, a salt under 16 bytes or a key usage
// outside 1 to 6 gives PROTO_PARSE_ERROR (1900), a sealed field that does not open under this
// secret DECRYPTION_ERROR (1921), no inner key or no identity set NOT_FOUND (1003).
#pragma once

#include <cstdint>
#include <system_error>
#include <utility>
#include <vector>

#include "messenger_client_lib/src/lib/account/Login_Data.h"
#include "crypto/Key_Records.h"

namespace com::corvelant::messenger::api {
class IdentityId;
class PublicPrivateKeys;
}  // namespace com::corvelant::messenger::api

namespace com::corvelant::messenger::lib::account {

using Identity_Keys_List = std::vector<messenger::keys::Identity_Keys>;

// The account's local key (usage 7): Argon2id over `secret` salted with SHA-256 of `username`.
messenger::keys::Private_Key derive_account_local_key(const Login_Data& login);

class I_Private_Data_Encryptor {
public:
    virtual std::vector<uint8_t> encrypt(const Identity_Keys_List& keys, const Login_Data& login) = 0;
    virtual std::pair<Identity_Keys_List, std::error_code> decrypt(const std::vector<uint8_t>& data,
                                                                   const Login_Data& login) = 0;
    virtual ~I_Private_Data_Encryptor() = default;

    static constexpr int32_t token_key_length = 32;
    static constexpr int32_t token_salt_length = 32;
};

class Private_Data_Encryptor_V1 final : public I_Private_Data_Encryptor {
public:
    // Always throws Crypto_Exception: version 1 is written no more.
    std::vector<uint8_t> encrypt(const Identity_Keys_List& keys, const Login_Data& login) override;
    std::pair<Identity_Keys_List, std::error_code> decrypt(const std::vector<uint8_t>& data,
                                                           const Login_Data& login) override;
    // Throws Crypto_Exception for a salt under 16 bytes.
    static messenger::keys::Private_Key derive_token_key(const Login_Data& login,
                                                         const std::vector<uint8_t>& salt);
};

class Private_Data_Encryptor_V2 final : public I_Private_Data_Encryptor {
public:
    // Throws std::logic_error "Key_Usage unknown value." for a stored usage outside 1 to 6.
    std::vector<uint8_t> encrypt(const Identity_Keys_List& keys, const Login_Data& login) override;
    std::pair<Identity_Keys_List, std::error_code> decrypt(const std::vector<uint8_t>& data,
                                                           const Login_Data& login) override;

    virtual std::vector<uint8_t> make_token_salt();
    virtual messenger::keys::Private_Key make_token_key();
    virtual std::vector<uint8_t> encrypt_bytes(const std::vector<uint8_t>& plaintext,
                                               const messenger::keys::Private_Key& key);
    // Throws Crypto_Exception for a salt under 16 bytes.
    static messenger::keys::Private_Key derive_token_key(const Login_Data& login,
                                                         const std::vector<uint8_t>& salt);

private:
    std::vector<uint8_t> encrypt_key_pairs(
        const std::vector<messenger::keys::Public_Private_Key_Pair>& pairs,
        const messenger::keys::Private_Key& key);
    std::vector<uint8_t> encrypt_private_keys(const std::vector<messenger::keys::Private_Key>& keys,
                                              const messenger::keys::Private_Key& key);
};

}  // namespace com::corvelant::messenger::lib::account
