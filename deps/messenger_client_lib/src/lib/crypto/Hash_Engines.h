// The hash engines. Digest engines (MD5, SHA-256, SHA-512) hash data followed by salt in one go,
// or partially by update/finish; the partial state lives in the instance, so a shared digest
// engine is used for one-shot hashes only and partial hashing takes a private instance. The
// password hashes (Argon2id, bcrypt) keep no state and do not hash partially.
#pragma once

#include <atomic>
#include <memory>

#include "crypto/Crypto_Interfaces.h"

namespace com::corvelant::messenger::crypto {

class Crypto_Provider;

// MD5 serves upload checksums only. Its partial hash runs on the instance's own context.
class Md5_Hash_Engine final : public I_Hash_Engine {
public:
    Md5_Hash_Engine();
    ~Md5_Hash_Engine() override;
    Hash_Result hash(const Bytes& data, const Bytes& salt) override;
    Hash_Result hash(const Bytes& data) override;
    [[nodiscard]] std::error_code update(const Bytes& data) override;
    Hash_Result finish() override;

private:
    struct Context;
    std::unique_ptr<Context> context_;
    std::atomic<bool> must_initialise_{true};
};

class Sha256_Hash_Engine final : public I_Hash_Engine {
public:
    Sha256_Hash_Engine();
    ~Sha256_Hash_Engine() override;
    Hash_Result hash(const Bytes& data, const Bytes& salt) override;
    Hash_Result hash(const Bytes& data) override;
    [[nodiscard]] std::error_code update(const Bytes& data) override;
    Hash_Result finish() override;

private:
    struct State;
    std::unique_ptr<State> state_;
    std::atomic<bool> must_initialise_{true};
};

class Sha512_Hash_Engine final : public I_Hash_Engine {
public:
    Sha512_Hash_Engine();
    ~Sha512_Hash_Engine() override;
    Hash_Result hash(const Bytes& data, const Bytes& salt) override;
    Hash_Result hash(const Bytes& data) override;
    [[nodiscard]] std::error_code update(const Bytes& data) override;
    Hash_Result finish() override;

private:
    struct State;
    std::unique_ptr<State> state_;
    std::atomic<bool> must_initialise_{true};
};

// Argon2id v1.3: 3 passes, 65536 KiB, 2 lanes, 32 bytes of output; salts of at least 16 bytes
// (used in full). A computation that fails (memory not available) throws Crypto_Exception.
class Argon2_Hash_Engine final : public I_Hash_Engine {
public:
    static constexpr uint32_t OUTPUT_BYTES = 32;
    static constexpr int32_t GENERATED_SALT_BYTES = 32;
    static constexpr size_t SHORTEST_SALT_BYTES = 16;
    static constexpr uint32_t ITERATIONS = 3;
    static constexpr uint32_t MEMORY_KIB = 65536;
    static constexpr uint32_t LANES = 2;

    explicit Argon2_Hash_Engine(Crypto_Provider& provider);
    Hash_Result hash(const Bytes& password, const Bytes& salt) override;
    // Salts with generate_salt; the caller keeps the returned salt.
    Hash_Result hash(const Bytes& password) override;
    [[nodiscard]] std::error_code update(const Bytes& data) override;
    Hash_Result finish() override;
    Bytes generate_salt();

private:
    Crypto_Provider& provider_;
};

// bcrypt "$2a$", cost 12. The key text is the base64 text of the password bytes, so any byte
// string serves as a password; bcrypt reads at most 72 characters of it. `hash` is the 60
// characters of the hash text. Library failures throw std::runtime_error.
class Bcrypt_Hash_Engine final : public I_Hash_Engine {
public:
    explicit Bcrypt_Hash_Engine(Crypto_Provider& provider);
    // `setting` is read as text up to its first zero byte; `salt` of the result is it as given.
    Hash_Result hash(const Bytes& password, const Bytes& setting) override;
    // A new "$2a$12$" setting from 16 random bytes; the result's salt is the 29 characters of the
    // setting and one zero byte.
    Hash_Result hash(const Bytes& password) override;
    [[nodiscard]] std::error_code update(const Bytes& data) override;
    Hash_Result finish() override;

private:
    Crypto_Provider& provider_;
};

}  // namespace com::corvelant::messenger::crypto
