// The identity key: one libtomcrypt elliptic-curve key (32-byte key size, 256-bit curve) with its
// public key text and key-pair text (base64 of libtomcrypt's public and private exports), and the
// public-key import and signature check used for peers' keys. Every member is safe to call from
// any thread; the key is guarded by the object's own lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <tomcrypt.h>

class RandomNumber;

class KeyManager {
public:
    static constexpr size_t KEY_SIZE_BYTES = 32;
    static constexpr size_t MAX_PUBLIC_EXPORT = 128;
    static constexpr size_t MAX_PRIVATE_EXPORT = 192;

    // Generates a new key from the generator; throws std::runtime_error when that fails.
    explicit KeyManager(RandomNumber& rng);
    // Imports a key-pair text; `error` is 0, or 1538 when the text does not decode into at most
    // 192 bytes or the key does not import (the object then holds no key).
    KeyManager(const std::string& key_pair_text, uint32_t& error);
    ~KeyManager();
    KeyManager(const KeyManager&) = delete;
    KeyManager& operator=(const KeyManager&) = delete;

    // The public key text.
    std::string getKeyText() const;
    // The key-pair text; a secret.
    std::string getKeyText2() const;

    // Signature (at most 128 bytes) of the SHA-256 digest of the message; empty on failure.
    std::vector<uint8_t> sign(const uint8_t* message, size_t length, RandomNumber& rng) const;

private:
    bool fill_texts();  // under m_lock

    mutable std::mutex m_lock;
    ecc_key m_key{};
    bool m_hasKey = false;
    std::string m_publicText;
    std::string m_keyPairText;
};

// A peer's elliptic-curve public key in libtomcrypt's export format.
class EccPublicKey {
public:
    // 0 and the key, or libtomcrypt's error code.
    [[nodiscard]] static int import(const uint8_t* bytes, size_t length, std::unique_ptr<EccPublicKey>& out);
    ~EccPublicKey();
    EccPublicKey(const EccPublicKey&) = delete;
    EccPublicKey& operator=(const EccPublicKey&) = delete;

    // Status 0 when the check ran (then `valid` tells the result), else libtomcrypt's error code
    // (a malformed signature) and `valid` false.
    [[nodiscard]] int verify(const uint8_t* signature, size_t length, const uint8_t digest[32], bool& valid) const;

private:
    EccPublicKey() = default;
    mutable std::mutex m_lock;
    ecc_key m_key{};
};
