#include "corvelant_common_lib/src/encryption/key_manager.h"

#include <stdexcept>

#include "corvelant_common_lib/src/encryption/base64.h"
#include "corvelant_common_lib/src/encryption/cryptlib.h"
#include "corvelant_common_lib/src/encryption/sha.h"
#include "corvelant_common_lib/src/errors/error_codes.h"

namespace {
void ensure_registry() {
    if (cryptlib_register() != CRYPT_OK) throw std::runtime_error("crypto registry unavailable");
}
}  // namespace

KeyManager::KeyManager(RandomNumber& rng) {
    ensure_registry();
    std::lock_guard<std::mutex> guard(m_lock);
    if (ecc_make_key(rng.state(), rng.prngIndex(), static_cast<int>(KEY_SIZE_BYTES), &m_key) != CRYPT_OK) {
        throw std::runtime_error("cannot generate the identity key");
    }
    m_hasKey = true;
    if (!fill_texts()) throw std::runtime_error("cannot export the identity key");
}

KeyManager::KeyManager(const std::string& key_pair_text, uint32_t& error) {
    error = cverr::invalid_parameter;
    if (cryptlib_register() != CRYPT_OK) return;
    std::lock_guard<std::mutex> guard(m_lock);
    unsigned char raw[MAX_PRIVATE_EXPORT];
    unsigned long raw_length = sizeof raw;
    if (cryptlib_base64_decode_strict(reinterpret_cast<const unsigned char*>(key_pair_text.data()),
                                      key_pair_text.size(), raw, &raw_length) != CRYPT_OK) {
        return;
    }
    if (ecc_import(raw, raw_length, &m_key) != CRYPT_OK) return;
    m_hasKey = true;
    if (m_key.type != PK_PRIVATE || !fill_texts()) return;
    error = 0;
}

KeyManager::~KeyManager() {
    if (m_hasKey) ecc_free(&m_key);
}

bool KeyManager::fill_texts() {
    unsigned char out[MAX_PRIVATE_EXPORT];
    unsigned long n = MAX_PUBLIC_EXPORT;
    if (ecc_export(out, &n, PK_PUBLIC, &m_key) != CRYPT_OK) return false;
    m_publicText = corvenative_crypto::base64_encode(out, n);
    n = MAX_PRIVATE_EXPORT;
    if (ecc_export(out, &n, PK_PRIVATE, &m_key) != CRYPT_OK) return false;
    m_keyPairText = corvenative_crypto::base64_encode(out, n);
    zeromem(out, sizeof out);
    return true;
}

std::string KeyManager::getKeyText() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_publicText;
}

std::string KeyManager::getKeyText2() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_keyPairText;
}

std::vector<uint8_t> KeyManager::sign(const uint8_t* message, size_t length, RandomNumber& rng) const {
    corvenative_crypto::Sha<256> sha;
    sha.update(message, length);
    auto digest = sha.finish();
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_hasKey) return {};
    std::vector<uint8_t> sig(128);
    unsigned long n = sig.size();
    if (ecc_sign_hash(digest.data(), digest.size(), sig.data(), &n, rng.state(), rng.prngIndex(),
                      const_cast<ecc_key*>(&m_key)) != CRYPT_OK) {
        return {};
    }
    sig.resize(n);
    return sig;
}

int EccPublicKey::import(const uint8_t* bytes, size_t length, std::unique_ptr<EccPublicKey>& out) {
    out.reset();
    if (cryptlib_register() != CRYPT_OK) return CRYPT_ERROR;
    if (bytes == nullptr) return CRYPT_INVALID_ARG;
    std::unique_ptr<EccPublicKey> key(new EccPublicKey());
    int err = ecc_import(bytes, length, &key->m_key);
    if (err != CRYPT_OK) {
        key->m_key = ecc_key{};
        return err;
    }
    out = std::move(key);
    return CRYPT_OK;
}

EccPublicKey::~EccPublicKey() {
    if (m_key.pubkey.x != nullptr) ecc_free(&m_key);
}

int EccPublicKey::verify(const uint8_t* signature, size_t length, const uint8_t digest[32], bool& valid) const {
    valid = false;
    if (signature == nullptr || digest == nullptr) return CRYPT_INVALID_ARG;
    int stat = 0;
    std::lock_guard<std::mutex> guard(m_lock);
    int err = ecc_verify_hash(signature, length, digest, 32, &stat, const_cast<ecc_key*>(&m_key));
    if (err != CRYPT_OK) return err;
    valid = stat == 1;
    return CRYPT_OK;
}
