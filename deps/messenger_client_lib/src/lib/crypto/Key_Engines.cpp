#include "crypto/Key_Engines.h"

#include <sodium.h>

#include <algorithm>
#include <limits>

#include "crypto/Crypto_Provider.h"
#include "messenger_client_lib/src/lib/errors/Client_Error_Category.h"
#include "client_errors.pb.h"

namespace com::corvelant::messenger::crypto {

// ---- Ed25519 signatures ----

Ed25519_Signature_Engine::Ed25519_Signature_Engine()
    : signing_failure_{{}, {}, 0, lib::make_client_error_code(client_errors::SIGNING_ERROR)},
      verification_failure_(lib::make_client_error_code(client_errors::SIGNATURE_VERIFICATION_ERROR)) {}

Signature_Result Ed25519_Signature_Engine::sign(const Bytes& message, const Bytes& private_key) {
    if (private_key.size() != crypto_sign_SECRETKEYBYTES) {
        return signing_failure_;
    }
    // The detached form writes the same 64 bytes that lead the combined signed message.
    Signature_Result result;
    result.signature.resize(crypto_sign_BYTES);
    unsigned long long signature_size = 0;
    if (crypto_sign_detached(result.signature.data(), &signature_size, message.data(),
                             message.size(), private_key.data()) != 0 ||
        signature_size != crypto_sign_BYTES) {
        return signing_failure_;
    }
    result.data = message;
    result.algorithm_type = static_cast<int32_t>(Signature_Algorithm_Type::ED25519);
    return result;
}

std::error_code Ed25519_Signature_Engine::verify(const Signature_Result& signed_record,
                                                 const Bytes& public_key) {
    if (public_key.size() != crypto_sign_PUBLICKEYBYTES ||
        signed_record.signature.size() != crypto_sign_BYTES) {
        return verification_failure_;
    }
    if (crypto_sign_verify_detached(signed_record.signature.data(), signed_record.data.data(),
                                    signed_record.data.size(), public_key.data()) != 0) {
        return verification_failure_;
    }
    return {};
}

// ---- Curve25519 key pairs ----

Curve25519_Key_Pair_Generator::Curve25519_Key_Pair_Generator(Crypto_Provider& provider)
    : provider_(provider), accepted_usages_{Key_Usage::IDENTITY_ENCRYPT, Key_Usage::GROUP_ENCRYPT} {}

Bytes Curve25519_Key_Pair_Generator::generate_private_key() {
    return provider_.get_random_number_generator().random_bytes(crypto_scalarmult_SCALARBYTES);
}

keys::Public_Private_Key_Pair Curve25519_Key_Pair_Generator::generate_key_pair(Key_Usage usage) {
    if (accepted_usages_.count(usage) == 0) {
        throw Crypto_Exception("Invalid key usage for Curve 25519 generated key pair.");
    }
    keys::Public_Private_Key_Pair pair({}, generate_private_key(), usage);
    pair.public_key.resize(crypto_scalarmult_BYTES);
    // Fails only if the clamped secret gives the identity point, which a 32-byte secret cannot.
    if (crypto_scalarmult_base(pair.public_key.data(), pair.private_key.data()) != 0) {
        throw Crypto_Exception("Could not derive a Curve 25519 public key.");
    }
    return pair;
}

// ---- Ed25519 key pairs ----

Ed25519_Key_Pair_Generator::Ed25519_Key_Pair_Generator(Crypto_Provider& provider)
    : provider_(provider), accepted_usages_{Key_Usage::IDENTITY_SIGN, Key_Usage::GROUP_SIGN} {}

Bytes Ed25519_Key_Pair_Generator::generate_private_key() {
    return provider_.get_random_number_generator().random_bytes(crypto_sign_SEEDBYTES);
}

keys::Public_Private_Key_Pair Ed25519_Key_Pair_Generator::generate_key_pair(Key_Usage usage) {
    if (accepted_usages_.count(usage) == 0) {
        throw Crypto_Exception("Invalid key usage for ED25519 generated key pair.");
    }
    Bytes seed = generate_private_key();
    // SHA-512 of the seed, clamped, times the base point; the private key is seed | public key.
    keys::Public_Private_Key_Pair pair(Bytes(crypto_sign_PUBLICKEYBYTES),
                                       Bytes(crypto_sign_SECRETKEYBYTES), usage);
    const int status =
        crypto_sign_seed_keypair(pair.public_key.data(), pair.private_key.data(), seed.data());
    secure_delete(seed);
    if (status != 0) {
        throw Crypto_Exception("Could not derive an ED25519 public key.");
    }
    return pair;
}

// ---- random numbers ----

Libsodium_Random_Number_Generator::Libsodium_Random_Number_Generator(Random_Source source)
    : source_(std::move(source)),
      accepted_usages_{Key_Usage::PRIVATE_DATA_ENCRYPT, Key_Usage::PRIVATE_DATA_BACKUP_ENCRYPT} {}

Bytes Libsodium_Random_Number_Generator::random_bytes(int32_t count) {
    if (count <= 0) {
        throw Crypto_Exception("Random number byte length must be greater than 0.");
    }
    Bytes bytes(static_cast<size_t>(count));
    if (source_) {
        source_(bytes.data(), bytes.size());
    } else {
        randombytes_buf(bytes.data(), bytes.size());
    }
    return bytes;
}

keys::Private_Key Libsodium_Random_Number_Generator::generate_symmetric_key(uint64_t length_bytes,
                                                                          Key_Usage usage) {
    if (accepted_usages_.count(usage) == 0) {
        throw Crypto_Exception("Invalid use for symmetric key.");
    }
    // A length beyond the byte count's range would otherwise wrap into a different key size.
    if (length_bytes > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
        throw Crypto_Exception("Symmetric key length is too large.");
    }
    return keys::Private_Key(random_bytes(static_cast<int32_t>(length_bytes)), usage);
}

}  // namespace com::corvelant::messenger::crypto
