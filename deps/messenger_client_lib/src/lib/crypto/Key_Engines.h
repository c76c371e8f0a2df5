// The Ed25519 signature engine, the two key-pair generators and the random generator. None keeps
// state between calls; all may run on several threads at once.
#pragma once

#include <set>

#include "crypto/Crypto_Interfaces.h"

namespace com::corvelant::messenger::crypto {

class Crypto_Provider;

// Private keys are libsodium's 64-byte form (32-byte seed | 32-byte public key).
class Ed25519_Signature_Engine final : public I_Signature_Engine {
public:
    Ed25519_Signature_Engine();
    Signature_Result sign(const Bytes& message, const Bytes& private_key) override;
    [[nodiscard]] std::error_code verify(const Signature_Result& signed_record,
                                         const Bytes& public_key) override;

private:
    Signature_Result signing_failure_;
    std::error_code verification_failure_;
};

// Curve25519 pairs for IDENTITY_ENCRYPT and GROUP_ENCRYPT: a 32-byte random secret and its base
// point multiple.
class Curve25519_Key_Pair_Generator final : public I_Key_Pair_Generator {
public:
    explicit Curve25519_Key_Pair_Generator(Crypto_Provider& provider);
    keys::Public_Private_Key_Pair generate_key_pair(Key_Usage usage) override;
    Bytes generate_private_key() override;

private:
    Crypto_Provider& provider_;
    const std::set<Key_Usage> accepted_usages_;
};

// Ed25519 pairs for IDENTITY_SIGN and GROUP_SIGN from a 32-byte random seed; the private key is
// seed | public key.
class Ed25519_Key_Pair_Generator final : public I_Key_Pair_Generator {
public:
    explicit Ed25519_Key_Pair_Generator(Crypto_Provider& provider);
    keys::Public_Private_Key_Pair generate_key_pair(Key_Usage usage) override;
    Bytes generate_private_key() override;

private:
    Crypto_Provider& provider_;
    const std::set<Key_Usage> accepted_usages_;
};

// Random bytes from libsodium, or from the source a test gives.
class Libsodium_Random_Number_Generator final : public I_Random_Number_Generator {
public:
    explicit Libsodium_Random_Number_Generator(Random_Source source = {});
    Bytes random_bytes(int32_t count) override;
    // Symmetric keys for PRIVATE_DATA_ENCRYPT and PRIVATE_DATA_BACKUP_ENCRYPT only.
    keys::Private_Key generate_symmetric_key(uint64_t length_bytes, Key_Usage usage) override;

private:
    Random_Source source_;
    const std::set<Key_Usage> accepted_usages_;
};

}  // namespace com::corvelant::messenger::crypto
