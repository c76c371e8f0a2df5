// The key records the whole messenger library passes around. Records that hold private or
// symmetric key bytes wipe them with secure_delete before the memory is freed, also the old bytes
// an assignment replaces.
#pragma once

#include <utility>
#include <vector>

#include "crypto/Crypto_Types.h"
#include "identity/Identity_Id.h"

namespace com::corvelant::messenger::crypto {
class Crypto_Provider;
}

namespace com::corvelant::messenger::keys {

using crypto::Bytes;
using crypto::Key_Usage;

struct Public_Key {
    Bytes public_key;
    Key_Usage key_usage = Key_Usage::IDENTITY_ENCRYPT;
};

class Public_Private_Key_Pair {
public:
    Public_Private_Key_Pair() = default;
    Public_Private_Key_Pair(Bytes public_key_bytes, Bytes private_key_bytes, Key_Usage usage)
        : public_key(std::move(public_key_bytes)), private_key(std::move(private_key_bytes)),
          key_usage(usage) {}
    Public_Private_Key_Pair(const Public_Private_Key_Pair&) = default;
    Public_Private_Key_Pair(Public_Private_Key_Pair&& other) noexcept
        : public_key(std::move(other.public_key)), private_key(std::move(other.private_key)),
          key_usage(other.key_usage) {}
    // The replaced bytes end in `other`, whose destructor wipes them.
    Public_Private_Key_Pair& operator=(Public_Private_Key_Pair other) noexcept {
        public_key.swap(other.public_key);
        private_key.swap(other.private_key);
        std::swap(key_usage, other.key_usage);
        return *this;
    }
    ~Public_Private_Key_Pair();

    Bytes public_key;
    Bytes private_key;
    Key_Usage key_usage = Key_Usage::IDENTITY_ENCRYPT;
};

class Private_Key {
public:
    Private_Key() = default;
    Private_Key(Bytes key_bytes, Key_Usage usage) : key(std::move(key_bytes)), key_usage(usage) {}
    Private_Key(const Private_Key&) = default;
    Private_Key(Private_Key&& other) noexcept
        : key(std::move(other.key)), key_usage(other.key_usage) {}
    Private_Key& operator=(Private_Key other) noexcept {
        key.swap(other.key);
        std::swap(key_usage, other.key_usage);
        return *this;
    }
    ~Private_Key();

    Bytes key;
    Key_Usage key_usage = Key_Usage::PRIVATE_DATA_ENCRYPT;
};

struct Identity_Keys {
    lib::identity::Id identity;
    std::vector<Public_Private_Key_Pair> key_pairs;
};

}  // namespace com::corvelant::messenger::keys

namespace com::corvelant::messenger::lib::keys {

using crypto::Bytes;
using crypto::Key_Usage;

struct Identity_Public_Keys {
    identity::Id identity;
    std::vector<messenger::keys::Public_Key> public_keys;
};

struct Public_Key {
    virtual ~Public_Key() = default;

    Key_Usage key_usage = Key_Usage::IDENTITY_ENCRYPT;
    Bytes public_key;
    // The SHA-256 digest of `public_key`, 32 raw bytes.
    Bytes fingerprint;
};

struct Public_Private_Key : Public_Key {
    Bytes private_key;
};

// The fingerprint of a public key: the provider's fingerprint digest (SHA-256) of the key bytes
// alone, 32 raw bytes.
Bytes make_fingerprint(const Bytes& public_key, const crypto::Crypto_Provider& provider);
Bytes make_fingerprint(const Bytes& public_key);

}  // namespace com::corvelant::messenger::lib::keys
