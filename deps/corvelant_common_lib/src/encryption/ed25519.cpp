/*
 * Builds key pairs, signatures, verification and key agreement from the point and scalar routines
 * of ed25519_detail and SHA-512. Private keys are used directly as scalars, so signing takes its
 * nonce from the scalar itself. Random bytes come from one process-wide provider, kept behind a
 * lock with a use count; a caller gets its own shared_ptr, so a provider removed meanwhile lives
 * until that caller is done.
 */
#include "corvelant_common_lib/src/encryption/ed25519.h"

#include <cstring>
#include <mutex>

#include "corvelant_common_lib/src/encryption/chain_status.h"
#include "corvelant_common_lib/src/encryption/crypto_provider.h"
#include "corvelant_common_lib/src/encryption/ed25519_arith.h"
#include "corvelant_common_lib/src/encryption/sha.h"

using namespace corvenative_crypto::ed25519_detail;

namespace {

// uses counts install calls, not holders: two installs and one remove leave the latest provider in
// place.
struct Installed {
    std::mutex lock;
    std::shared_ptr<Cryptlib> provider;
    int uses = 0;
};
Installed& installed() {
    static Installed i;
    return i;
}

void wipe(void* p, size_t n) {
    volatile uint8_t* b = static_cast<volatile uint8_t*>(p);
    while (n-- > 0) *b++ = 0;
}

}  // namespace

void chaincrypto_install_hash(std::shared_ptr<Cryptlib> provider) {
    // Declared outside the locked block, so the old provider is destroyed after the lock is
    // released.
    std::shared_ptr<Cryptlib> previous;
    {
        std::lock_guard<std::mutex> guard(installed().lock);
        previous = std::move(installed().provider);
        installed().provider = std::move(provider);
        ++installed().uses;
    }
}

void chaincrypto_remove_hash() {
    // Declared before the guard and so destroyed after it: the provider's destructor runs with the
    // lock already free.
    std::shared_ptr<Cryptlib> released;
    std::lock_guard<std::mutex> guard(installed().lock);
    // A remove without a matching install changes nothing, and the count cannot go below zero.
    if (installed().uses == 0) return;
    if (--installed().uses == 0) released = std::move(installed().provider);
}

std::shared_ptr<Cryptlib> chaincrypto_provider() {
    std::lock_guard<std::mutex> guard(installed().lock);
    return installed().provider;
}

int ed25519_create_key_pair(uint8_t public_key[32], uint8_t private_key[32]) {
    if (public_key == nullptr || private_key == nullptr) return chain_status::invalid_argument;
    std::shared_ptr<Cryptlib> provider = chaincrypto_provider();
    uint8_t seed[32];
    if (!provider || !provider->generate(seed, sizeof seed)) return chain_status::random_failure;
    uint8_t h[64];
    corvenative_crypto::Sha<512> sha;
    sha.update(seed, sizeof seed);
    sha.finish(h);
    // Clamping clears the low three bits, which makes the scalar a multiple of 8, then clears bit
    // 255 and sets bit 254. A top byte of 0x9a becomes 0x1a and then 0x5a.
    h[0] &= 248;
    h[31] &= 127;
    h[31] |= 64;
    std::memcpy(private_key, h, 32);
    ed25519_public_key_from_private(public_key, private_key);
    wipe(seed, sizeof seed);
    wipe(h, sizeof h);
    return chain_status::ok;
}

void ed25519_public_key_from_private(uint8_t public_key[32], const uint8_t private_key[32]) {
    Point a;
    scalarmult_base(a, private_key);
    encode_point(public_key, a);
}

// The same hasher serves both hashes, which relies on finish leaving it ready for a new message.
// The public key is hashed as given, so it has to belong to the private key or the signature will
// not verify.
void ed25519_sign_with_key(uint8_t signature[64], const uint8_t* message, size_t length,
                           const uint8_t public_key[32], const uint8_t private_key[32]) {
    corvenative_crypto::Sha<512> sha;
    uint8_t h[64], r[32], k[32];
    sha.update(private_key, 32);
    sha.update(message, length);
    sha.finish(h);
    // The nonce depends only on the key and the message, so signing the same message again gives
    // the same signature.
    sc_reduce64(r, h);
    Point rb;
    scalarmult_base(rb, r);
    encode_point(signature, rb);
    sha.update(signature, 32);
    sha.update(public_key, 32);
    sha.update(message, length);
    sha.finish(h);
    sc_reduce64(k, h);
    uint8_t a[32];
    sc_reduce32(a, private_key);
    // S = k * a + r mod L. S and k can be computed by anyone who sees the signature, so knowing r
    // would give away a; that is why r is wiped along with a.
    sc_muladd(signature + 32, k, a, r);
    wipe(r, sizeof r);
    wipe(a, sizeof a);
    wipe(h, sizeof h);
}

int ed25519_verify_with_key(const uint8_t signature[64], const uint8_t* message, size_t length,
                            const uint8_t public_key[32]) {
    // An empty message may come as null.
    if (signature == nullptr || public_key == nullptr || (message == nullptr && length > 0)) {
        return chain_status::bad_signature;
    }
    // S must be below L: S + L would verify as well, so a signature could be altered freely.
    if (!sc_is_canonical(signature + 32)) return chain_status::bad_signature;
    Point a;
    // A key of small order verifies forged signatures for many messages.
    if (!decode_point(a, public_key) || has_small_order(a)) return chain_status::bad_signature;
    uint8_t h[64], k[32];
    corvenative_crypto::Sha<512> sha;
    sha.update(signature, 32);
    sha.update(public_key, 32);
    sha.update(message, length);
    sha.finish(h);
    sc_reduce64(k, h);
    // R' = S*B - k*A, computed as k*(-A) + S*B
    Point minus_a = a;
    // double_scalarmult_vartime only adds its two products, so the minus sign is moved into the
    // point.
    point_neg(minus_a);
    Point r;
    double_scalarmult_vartime(r, k, minus_a, signature + 32);
    uint8_t check[32];
    encode_point(check, r);
    // R is compared as bytes and never decoded. encode_point writes the one canonical form, so any
    // other encoding of the same point in the signature fails.
    return std::memcmp(check, signature, 32) == 0 ? chain_status::ok : chain_status::bad_signature;
}

int ed25519_key_agreement(uint8_t shared_secret[64], const uint8_t private_key[32], const uint8_t peer_public_key[32]) {
    if (shared_secret == nullptr || private_key == nullptr || peer_public_key == nullptr) {
        return chain_status::invalid_argument;
    }
    Point peer, product;
    if (!decode_point(peer, peer_public_key) || has_small_order(peer)) return chain_status::not_a_point;
    // Cofactor-cleared product: (a / 8 mod L) * (8 * P). For P in the prime-order group this is
    // a * P, for a clamped a it is a * P for every P; a torsion part of P adds nothing, so the
    // result never depends on the low bits of an unclamped scalar (a chain-derived key).
    static constexpr uint8_t kInverseOf8[32] = {0x79, 0x2f, 0xdc, 0xe2, 0x29, 0xe5, 0x06, 0x61, 0xd0, 0xda, 0x1c,
                                                0x7d, 0xb3, 0x9d, 0xd3, 0x07, 0,    0,    0,    0,    0,    0,
                                                0,    0,    0,    0,    0,    0,    0,    0,    0,    0x06};
    static constexpr uint8_t kZero[32] = {};
    uint8_t scalar[32];
    // With c zero this is a plain product modulo L.
    sc_muladd(scalar, private_key, kInverseOf8, kZero);
    Point cleared = peer;
    // Three doublings give 8 * P, which takes the torsion part away.
    for (int i = 0; i < 3; ++i) point_add(cleared, cleared, cleared);
    scalarmult(product, scalar, cleared);
    wipe(scalar, sizeof scalar);
    // The peer's point is not of small order, so the identity appears only when the private scalar
    // is a multiple of L; the status is the same as for a bad peer key.
    if (is_identity(product)) return chain_status::not_a_point;
    uint8_t encoded[32];
    encode_point(encoded, product);
    corvenative_crypto::Sha<512> sha;
    sha.update(encoded, sizeof encoded);
    sha.finish(shared_secret);
    wipe(encoded, sizeof encoded);
    return chain_status::ok;
}

// Maps three runs of statuses onto one unbroken range: 1 to 4 give 4864 to 4867, 101 to 106 give
// 4868 to 4873, and 108 to 115 give 4874 to 4881. Anything else, such as 107 or a negative status,
// gives 1796.
uint32_t chainStatusToErrorCode(int status) {
    if (status == 0) return 0;
    if (status >= 1 && status <= 4) return static_cast<uint32_t>(4864 + status - 1);
    if (status >= 101 && status <= 106) return static_cast<uint32_t>(4868 + status - 101);
    if (status >= 108 && status <= 115) return static_cast<uint32_t>(4874 + status - 108);
    return 1796;
}
