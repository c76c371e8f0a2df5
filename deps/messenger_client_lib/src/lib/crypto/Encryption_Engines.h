// The four encryption engines. Each output is self-contained apart from the key:
//   AES-256-GCM         tag (16) | nonce (12) | ciphertext            shortest input 28
//   XChaCha20-Poly1305  ciphertext | tag (16) | nonce (24)            shortest input 40
//   X25519 box          sender's ephemeral public key (32) | nonce (24) | tag (16) | ciphertext
//                                                                     shortest input 72
// The ciphertext has the plaintext's length; additional data is always empty. A failure gives
// the engine's failure result (empty data) and never partial plaintext. The engines keep no
// per-call state: any number of threads may use one instance.
#pragma once

#include "crypto/Crypto_Interfaces.h"

namespace com::corvelant::messenger::crypto {

class Crypto_Provider;

// Decrypts only: output byte i is input byte i XOR key byte i, without authentication. A key of
// another length than the input gives ENCRYPTION_ERROR (1920).
class Passphrase_Xor_Encryption_Engine final : public I_Encryption_Engine {
public:
    Passphrase_Xor_Encryption_Engine();
    // Always throws Crypto_Exception: encryption under this algorithm is deprecated.
    Encryption_Result encrypt(const Bytes& plaintext, const Bytes& key) override;
    Decryption_Result decrypt(const Bytes& input, const Bytes& key) override;

private:
    Decryption_Result decryption_failure_;
};

// Answers its failure results where the processor lacks AES and carry-less multiplication.
class Aes256_Encryption_Engine final : public I_Encryption_Engine {
public:
    explicit Aes256_Encryption_Engine(Crypto_Provider& provider);
    Encryption_Result encrypt(const Bytes& plaintext, const Bytes& key) override;
    Decryption_Result decrypt(const Bytes& input, const Bytes& key) override;
    Bytes make_nonce();
    Bytes additional_data() const { return additional_data_; }
    static bool is_available();

private:
    Crypto_Provider& provider_;
    const Bytes additional_data_;
    Encryption_Result encryption_failure_;
    Decryption_Result decryption_failure_;
};

class Xchacha20_Poly1305_Encryption_Engine final : public I_Encryption_Engine {
public:
    explicit Xchacha20_Poly1305_Encryption_Engine(Crypto_Provider& provider);
    Encryption_Result encrypt(const Bytes& plaintext, const Bytes& key) override;
    Decryption_Result decrypt(const Bytes& input, const Bytes& key) override;
    Bytes make_nonce();

private:
    Crypto_Provider& provider_;
    Encryption_Result encryption_failure_;
    Decryption_Result decryption_failure_;
};

// Anonymous sender: every message gets a new Curve25519 sender key pair, whose private half is
// wiped as soon as the box is made. There is no ratchet.
class X25519_Xsalsa20_Poly1305_Encryption_Engine final : public I_Encryption_Engine {
public:
    explicit X25519_Xsalsa20_Poly1305_Encryption_Engine(Crypto_Provider& provider);
    // `key` is the recipient's public key.
    Encryption_Result encrypt(const Bytes& plaintext, const Bytes& key) override;
    // `key` is the recipient's private key.
    Decryption_Result decrypt(const Bytes& input, const Bytes& key) override;
    Bytes make_nonce();
    keys::Public_Private_Key_Pair make_ephemeral_key_pair();

private:
    Crypto_Provider& provider_;
    Encryption_Result encryption_failure_;
    Decryption_Result decryption_failure_;
};

}  // namespace com::corvelant::messenger::crypto
