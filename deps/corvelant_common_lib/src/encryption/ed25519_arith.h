// Arithmetic of the Ed25519 curve for the signature, key-agreement and certificate-chain code:
// points in extended coordinates over GF(2^255 - 19), encoding, scalar multiplication and
// scalars modulo the group order L. Internal to the encryption component. Functions marked
// "constant time" do not branch or index memory on their scalar.
#pragma once

#include <cstdint>

namespace corvenative_crypto::ed25519_detail {

struct Fe {
    uint64_t v[5];  // radix 2^51
};

struct Point {
    Fe X, Y, Z, T;  // x = X/Z, y = Y/Z, x*y = T/Z
};

// Decodes a 32-byte encoding (y with the sign of x in the top bit); false when y is not below
// the field prime or no x exists.
[[nodiscard]] bool decode_point(Point& out, const uint8_t in[32]);
void encode_point(uint8_t out[32], const Point& p);
bool is_identity(const Point& p);
// True when 8p is the identity: one of the eight points of small order, which carry no key.
bool has_small_order(const Point& p);

// scalar * base point, constant time, for any 32-byte little-endian scalar.
void scalarmult_base(Point& out, const uint8_t scalar[32]);
// scalar * p, constant time, for any 32-byte scalar.
void scalarmult(Point& out, const uint8_t scalar[32], const Point& p);
// a * A + b * base, variable time (public inputs only); a and b below 2^256.
void double_scalarmult_vartime(Point& out, const uint8_t a[32], const Point& A, const uint8_t b[32]);
void point_add(Point& out, const Point& p, const Point& q);
void point_neg(Point& p);

// Scalars modulo L = 2^252 + 27742317777372353535851937790883648493, little-endian.
void sc_reduce64(uint8_t out[32], const uint8_t in[64]);
void sc_reduce32(uint8_t out[32], const uint8_t in[32]);
// out = a * b + c mod L; inputs below 2^256.
void sc_muladd(uint8_t out[32], const uint8_t a[32], const uint8_t b[32], const uint8_t c[32]);
bool sc_is_zero(const uint8_t s[32]);
// True when s < L (the only form a signature's S may take).
bool sc_is_canonical(const uint8_t s[32]);

}  // namespace corvenative_crypto::ed25519_detail
