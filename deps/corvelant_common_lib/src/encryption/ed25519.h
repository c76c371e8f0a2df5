// Ed25519 signatures and key agreement over private scalars (not RFC 8032 seeds), with the
// process-wide provider that supplies their random bytes. All functions are thread-safe.
// Statuses are those of chain_status.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class Cryptlib;

// Makes `provider` the process-wide provider of the Ed25519 and chain routines, replacing the one
// installed before, and counts one use.
void chaincrypto_install_hash(std::shared_ptr<Cryptlib> provider);
// Counts one use less; the provider is released with the last use.
void chaincrypto_remove_hash();
// The installed provider, or null.
std::shared_ptr<Cryptlib> chaincrypto_provider();

// 32 random bytes from the installed provider hashed with SHA-512; the first 32 bytes clamped
// are the private scalar, the public key is scalar times the base point. 0, or 4 when no
// provider is installed or its generator fails.
[[nodiscard]] int ed25519_create_key_pair(uint8_t public_key[32], uint8_t private_key[32]);
// The public key of any private scalar (reduced modulo the group order).
void ed25519_public_key_from_private(uint8_t public_key[32], const uint8_t private_key[32]);
// Signature R || S: nonce r = SHA-512(private scalar || message) mod L, R = rB,
// S = r + SHA-512(R || public key || message) * scalar mod L.
void ed25519_sign_with_key(uint8_t signature[64], const uint8_t* message, size_t length,
                           const uint8_t public_key[32], const uint8_t private_key[32]);
// 0 when valid, 2 otherwise (also for S not below the group order, or a key that is no point or
// of small order).
[[nodiscard]] int ed25519_verify_with_key(const uint8_t signature[64], const uint8_t* message, size_t length,
                                          const uint8_t public_key[32]);
// Shared secret: SHA-512 of the encoding of private scalar times the peer's point, computed with
// the point's torsion part cleared (the same for every honest key; nothing of the scalar's low
// bits shows). 0, or 3 when the peer key is not a point or of small order.
[[nodiscard]] int ed25519_key_agreement(uint8_t shared_secret[64], const uint8_t private_key[32],
                                        const uint8_t peer_public_key[32]);
