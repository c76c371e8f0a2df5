#include <argon2.h>
#include <crypt.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "crypto/Crypto_Provider.h"
#include "crypto/Hash_Engines.h"
#include "corvelant_common_lib/src/encryption/base64.h"

namespace com::corvelant::messenger::crypto {

// ---- Argon2id ----

Argon2_Hash_Engine::Argon2_Hash_Engine(Crypto_Provider& provider) : provider_(provider) {}

Hash_Result Argon2_Hash_Engine::hash(const Bytes& password, const Bytes& salt) {
    if (salt.size() < SHORTEST_SALT_BYTES) {
        throw Crypto_Exception("Argon2 salt must be at least 16 bytes in length.");
    }
    Hash_Result result;
    result.hash.resize(OUTPUT_BYTES);
    const int status = argon2id_hash_raw(ITERATIONS, MEMORY_KIB, LANES, password.data(),
                                         password.size(), salt.data(), salt.size(),
                                         result.hash.data(), result.hash.size());
    if (status != ARGON2_OK) {
        // Callers take the output as a key: anything but the full computation is an exception.
        throw Crypto_Exception(std::string("Argon2 hash computation failed: ") +
                               argon2_error_message(status));
    }
    result.salt = salt;
    result.algorithm_type = static_cast<int32_t>(Hash_Algorithm_Type::ARGON2);
    return result;
}

Hash_Result Argon2_Hash_Engine::hash(const Bytes& password) {
    return hash(password, generate_salt());
}

std::error_code Argon2_Hash_Engine::update(const Bytes&) {
    throw Crypto_Exception("Argon2 does not support partial hashing of data.");
}

Hash_Result Argon2_Hash_Engine::finish() {
    throw Crypto_Exception("Argon2 does not support partial hashing of data.");
}

Bytes Argon2_Hash_Engine::generate_salt() {
    return provider_.get_random_number_generator().random_bytes(GENERATED_SALT_BYTES);
}

// ---- bcrypt ----

namespace {

constexpr size_t BCRYPT_TEXT_CHARS = 60;
constexpr size_t BCRYPT_SETTING_BUFFER_BYTES = 30;  // "$2a$12$" + 22 salt characters + NUL
constexpr int32_t BCRYPT_RANDOM_BYTES = 16;
constexpr unsigned long BCRYPT_COST = 12;

}  // namespace

Bcrypt_Hash_Engine::Bcrypt_Hash_Engine(Crypto_Provider& provider) : provider_(provider) {}

Hash_Result Bcrypt_Hash_Engine::hash(const Bytes& password, const Bytes& setting) {
    const std::string key_text = corvenative_crypto::base64_encode(password);
    const auto zero = std::find(setting.begin(), setting.end(), uint8_t{0});
    const std::string setting_text(setting.begin(), zero);
    // crypt_rn writes into a whole crypt_data (about 32 KiB): too big for a worker's stack.
    auto work = std::make_unique<crypt_data>();
    const char* text = crypt_rn(key_text.c_str(), setting_text.c_str(), work.get(), sizeof(*work));
    const bool ok = text != nullptr && text[0] != '*' && std::strlen(text) == BCRYPT_TEXT_CHARS;
    Hash_Result result;
    if (ok) {
        result.hash.assign(text, text + BCRYPT_TEXT_CHARS);
    }
    // The work area held the key text.
    explicit_bzero(work.get(), sizeof(*work));
    if (!ok) {
        throw std::runtime_error("crypt_rn failed");
    }
    result.salt = setting;
    result.algorithm_type = static_cast<int32_t>(Hash_Algorithm_Type::BCRYPT);
    return result;
}

Hash_Result Bcrypt_Hash_Engine::hash(const Bytes& password) {
    const Bytes random = provider_.get_random_number_generator().random_bytes(BCRYPT_RANDOM_BYTES);
    Bytes setting(BCRYPT_SETTING_BUFFER_BYTES);
    const char* made = crypt_gensalt_rn("$2a$", BCRYPT_COST, reinterpret_cast<const char*>(random.data()),
                                        static_cast<int>(random.size()),
                                        reinterpret_cast<char*>(setting.data()),
                                        static_cast<int>(setting.size()));
    if (made == nullptr || setting.back() != 0 || setting[0] != '$') {
        throw std::runtime_error("crypt_gensalt_rn failed");
    }
    return hash(password, setting);
}

std::error_code Bcrypt_Hash_Engine::update(const Bytes&) {
    throw Crypto_Exception("Bcrypt does not support partial hashing of data.");
}

Hash_Result Bcrypt_Hash_Engine::finish() {
    throw Crypto_Exception("Bcrypt does not support partial hashing of data.");
}

}  // namespace com::corvelant::messenger::crypto
