/*
 * Computes MD5 through OpenSSL and SHA-256 and SHA-512 through libsodium, with the same control
 * flow in each engine. A one-shot hash runs on a context local to the call, while update and
 * finish work on the one partial context that the instance owns. The must_initialise_ flag joins
 * the two: true means that no partial hash is running, so the next update or finish starts a new
 * one. Both finish and a one-shot hash set the flag, so a one-shot call between update and finish
 * discards the data fed so far.
 */
#include <openssl/evp.h>
#include <sodium.h>

#include "crypto/Hash_Engines.h"

namespace com::corvelant::messenger::crypto {
namespace {

// The braces fill Hash_Result by position (hash, salt, algorithm number), so reordering its fields
// would silently swap digest and salt.
Hash_Result digest_result(Bytes digest, Bytes salt, Hash_Algorithm_Type type) {
    return {std::move(digest), std::move(salt), static_cast<int32_t>(type)};
}

}  // namespace

// ---- MD5 (OpenSSL) ----

struct Md5_Hash_Engine::Context {
    // Lets unique_ptr release the OpenSSL context on every way out, including a throw from
    // check_openssl.
    struct Free {
        void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
    };
    // EVP_MD_CTX_new returns null when memory runs out; whoever creates a Context tests for that
    // before using it.
    std::unique_ptr<EVP_MD_CTX, Free> partial{EVP_MD_CTX_new()};
};

namespace {

constexpr size_t MD5_BYTES = 16;

// MD5 over in-memory data cannot fail short of memory exhaustion, which is a broken process.
void check_openssl(int result) {
    if (result != 1) {
        throw Crypto_Exception("MD5 computation failed.");
    }
}

}  // namespace

Md5_Hash_Engine::Md5_Hash_Engine() : context_(std::make_unique<Context>()) {
    if (!context_->partial) {
        throw std::bad_alloc();
    }
}

// Defaulted here rather than in the header, because unique_ptr can only delete a Context whose
// definition is visible.
Md5_Hash_Engine::~Md5_Hash_Engine() = default;

// Data and salt are fed as one stream with no separator: "ab" with salt "c" gives the same digest
// as "abc" with an empty salt.
Hash_Result Md5_Hash_Engine::hash(const Bytes& data, const Bytes& salt) {
    Bytes digest(MD5_BYTES);
    Context one_shot;
    if (!one_shot.partial) {
        throw std::bad_alloc();
    }
    check_openssl(EVP_DigestInit_ex(one_shot.partial.get(), EVP_md5(), nullptr));
    check_openssl(EVP_DigestUpdate(one_shot.partial.get(), data.data(), data.size()));
    check_openssl(EVP_DigestUpdate(one_shot.partial.get(), salt.data(), salt.size()));
    unsigned int size = 0;
    check_openssl(EVP_DigestFinal_ex(one_shot.partial.get(), digest.data(), &size));
    must_initialise_ = true;
    return digest_result(std::move(digest), salt, Hash_Algorithm_Type::MD5);
}

Hash_Result Md5_Hash_Engine::hash(const Bytes& data) { return hash(data, {}); }

std::error_code Md5_Hash_Engine::update(const Bytes& data) {
    // The exchange reads and clears the flag in one step, so only the first update after a reset
    // initialises and later ones append. The flag alone is atomic; the context expects one caller
    // at a time.
    if (must_initialise_.exchange(false)) {
        check_openssl(EVP_DigestInit_ex(context_->partial.get(), EVP_md5(), nullptr));
    }
    check_openssl(EVP_DigestUpdate(context_->partial.get(), data.data(), data.size()));
    return {};
}

Hash_Result Md5_Hash_Engine::finish() {
    // A finish without update gives the digest of nothing.
    if (must_initialise_) {
        check_openssl(EVP_DigestInit_ex(context_->partial.get(), EVP_md5(), nullptr));
    }
    Bytes digest(MD5_BYTES);
    unsigned int size = 0;
    check_openssl(EVP_DigestFinal_ex(context_->partial.get(), digest.data(), &size));
    // A finalised OpenSSL context takes no more data until it is initialised again, which this
    // makes the next call do.
    must_initialise_ = true;
    return digest_result(std::move(digest), {}, Hash_Algorithm_Type::MD5);
}

// ---- SHA-256 ----

struct Sha256_Hash_Engine::State {
    crypto_hash_sha256_state partial;
};

// The new state is merely zeroed, which is not a valid SHA-256 start; the flag's initial true
// makes the first update or finish set it up.
Sha256_Hash_Engine::Sha256_Hash_Engine() : state_(std::make_unique<State>()) {}
Sha256_Hash_Engine::~Sha256_Hash_Engine() = default;

Hash_Result Sha256_Hash_Engine::hash(const Bytes& data, const Bytes& salt) {
    // The digest of data followed by salt, without copying them together.
    Bytes digest(crypto_hash_sha256_BYTES);
    crypto_hash_sha256_state one_shot;
    crypto_hash_sha256_init(&one_shot);
    crypto_hash_sha256_update(&one_shot, data.data(), data.size());
    crypto_hash_sha256_update(&one_shot, salt.data(), salt.size());
    crypto_hash_sha256_final(&one_shot, digest.data());
    must_initialise_ = true;
    return digest_result(std::move(digest), salt, Hash_Algorithm_Type::SHA256);
}

Hash_Result Sha256_Hash_Engine::hash(const Bytes& data) { return hash(data, {}); }

std::error_code Sha256_Hash_Engine::update(const Bytes& data) {
    if (must_initialise_.exchange(false)) {
        crypto_hash_sha256_init(&state_->partial);
    }
    crypto_hash_sha256_update(&state_->partial, data.data(), data.size());
    return {};
}

// After update("a") and update("b") this returns the digest of "ab"; a second finish straight
// afterwards returns the digest of empty input.
Hash_Result Sha256_Hash_Engine::finish() {
    if (must_initialise_) {
        crypto_hash_sha256_init(&state_->partial);
    }
    Bytes digest(crypto_hash_sha256_BYTES);
    crypto_hash_sha256_final(&state_->partial, digest.data());
    must_initialise_ = true;
    return digest_result(std::move(digest), {}, Hash_Algorithm_Type::SHA256);
}

// ---- SHA-512 ----

struct Sha512_Hash_Engine::State {
    crypto_hash_sha512_state partial;
};

Sha512_Hash_Engine::Sha512_Hash_Engine() : state_(std::make_unique<State>()) {}
Sha512_Hash_Engine::~Sha512_Hash_Engine() = default;

Hash_Result Sha512_Hash_Engine::hash(const Bytes& data, const Bytes& salt) {
    // The digest of data followed by salt, without copying them together.
    Bytes digest(crypto_hash_sha512_BYTES);
    crypto_hash_sha512_state one_shot;
    crypto_hash_sha512_init(&one_shot);
    crypto_hash_sha512_update(&one_shot, data.data(), data.size());
    crypto_hash_sha512_update(&one_shot, salt.data(), salt.size());
    crypto_hash_sha512_final(&one_shot, digest.data());
    must_initialise_ = true;
    return digest_result(std::move(digest), salt, Hash_Algorithm_Type::SHA512);
}

Hash_Result Sha512_Hash_Engine::hash(const Bytes& data) { return hash(data, {}); }

// Splitting the input differently does not change the digest, since successive updates simply
// continue the same stream.
std::error_code Sha512_Hash_Engine::update(const Bytes& data) {
    if (must_initialise_.exchange(false)) {
        crypto_hash_sha512_init(&state_->partial);
    }
    crypto_hash_sha512_update(&state_->partial, data.data(), data.size());
    return {};
}

Hash_Result Sha512_Hash_Engine::finish() {
    if (must_initialise_) {
        crypto_hash_sha512_init(&state_->partial);
    }
    // 64 bytes, twice the SHA-256 length; the final call writes the full digest, so the buffer
    // must have this size beforehand.
    Bytes digest(crypto_hash_sha512_BYTES);
    crypto_hash_sha512_final(&state_->partial, digest.data());
    must_initialise_ = true;
    return digest_result(std::move(digest), {}, Hash_Algorithm_Type::SHA512);
}

}  // namespace com::corvelant::messenger::crypto
