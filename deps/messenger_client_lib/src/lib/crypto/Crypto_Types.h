// Algorithm numbers, key usages, result records, the crypto exception and the wipe operation of
// the messenger's crypto namespace. Every engine copies its algorithm number into its results.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace com::corvelant::messenger::crypto {

using Bytes = std::vector<uint8_t>;

enum class Encryption_Algorithm_Type : int32_t {
    PASSPHRASE_XOR = 0,
    AES256 = 1,
    XCHACHA20_POLY1305 = 2,
    X25519_XSALSA20_POLY1305 = 3,
};

enum class Hash_Algorithm_Type : int32_t { MD5 = 0, SHA256 = 1, SHA512 = 2, ARGON2 = 3, BCRYPT = 4 };

enum class Signature_Algorithm_Type : int32_t { ED25519 = 0 };

// There is no 0.
enum class Key_Pair_Algorithm_Type : int32_t { CURVE25519 = 1, ED25519 = 2 };

enum class Random_Number_Generator_Type : int32_t { LIBSODIUM = 0 };

// What a key is for. 1 to 6 share the back end's numbers; 7 never leaves this process.
enum class Key_Usage : int32_t {
    PRIVATE_DATA_ENCRYPT = 1,
    PRIVATE_DATA_BACKUP_ENCRYPT = 2,
    IDENTITY_ENCRYPT = 3,
    IDENTITY_SIGN = 4,
    GROUP_ENCRYPT = 5,
    GROUP_SIGN = 6,
    // The account's local symmetric key, derived from the login secret.
    ACCOUNT_LOCAL_KEY = 7,
};

// One algorithm number per purpose. The provider keeps the defaults and never changes them.
struct Crypto_Settings {
    int32_t symmetric_encryption_type = 2;
    int32_t message_encryption_type = 3;
    int32_t hash_type = 1;
    int32_t fingerprint_hash_type = 1;
    int32_t database_name_hash_type = 1;
    int32_t key_derivation_hash_type = 3;
    int32_t signature_type = 0;
    int32_t encryption_key_pair_type = 1;
    int32_t signature_key_pair_type = 2;
    int32_t random_number_generator_type = 0;
    // Version of the private-data backup container; read only by the private-data sync.
    int32_t private_data_version = 2;
};

// A failure result always has empty data; `error` is empty on success.
struct Encryption_Result {
    Bytes data;
    int32_t algorithm_type = 0;
    std::error_code error;
};

struct Decryption_Result {
    Bytes data;
    std::error_code error;
};

// `hash` is the digest, or for bcrypt the 60 characters of the hash text; `salt` the salt bytes
// that entered the hash (empty for plain digests).
struct Hash_Result {
    Bytes hash;
    Bytes salt;
    int32_t algorithm_type = 0;
};

// `data` is the signed message, `signature` 64 bytes.
struct Signature_Result {
    Bytes data;
    Bytes signature;
    int32_t algorithm_type = 0;
    std::error_code error;
};

// Programming and configuration errors of the crypto namespace (unknown algorithm, wrong key usage,
// unsupported operation, failed wipe). Wrong keys and damaged data are error codes instead.
class Crypto_Exception : public std::exception {
public:
    explicit Crypto_Exception(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// Zeroes the buffer in place (it keeps its length) and reads it back; throws Crypto_Exception
// "Could not securely delete private data." if any byte is not zero afterwards.
void secure_delete(Bytes& buffer);

// Fills `size` bytes at `out`. The provider's random generator draws from libsodium unless a test
// gives it a source of its own.
using Random_Source = std::function<void(uint8_t* out, size_t size)>;

}  // namespace com::corvelant::messenger::crypto
