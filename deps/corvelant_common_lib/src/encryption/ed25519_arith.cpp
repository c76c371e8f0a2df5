/*
 * Implements the arithmetic of edwards25519 in three layers: field elements modulo p = 2^255 - 19,
 * points in extended coordinates, and scalars modulo the group order L. Encoded points enter
 * through decode_point and leave through encode_point; in between, a multiplication recodes its
 * scalar into signed digits and adds table entries for them. scalarmult_base and scalarmult pick
 * entries by mask, whereas double_scalarmult_vartime branches on the digits and suits public
 * scalars only. The tables of the base point are the only shared state; they are built once, on
 * first use, and read-only after that.
 */
#include "corvelant_common_lib/src/encryption/ed25519_arith.h"

#include <cstring>
#include <mutex>

namespace corvenative_crypto::ed25519_detail {
namespace {

using u64 = uint64_t;
using u128 = unsigned __int128;
constexpr u64 MASK51 = (u64{1} << 51) - 1;

// ---------------------------------------------------------------------------------------------
// Field elements: five 51-bit limbs. Additions do not carry; subtractions add 4p first and carry,
// so every operand of a multiplication stays below 2^55 and every product sum fits in 128 bits.

inline u64 load64(const uint8_t* p) {
    // memcpy allows unaligned addresses. The bytes are taken in the host's order, so the code
    // needs a little-endian machine.
    u64 v;
    std::memcpy(&v, p, 8);
    return v;
}
inline void store64(uint8_t* p, u64 v) { std::memcpy(p, &v, 8); }

inline Fe fe_zero() { return Fe{{0, 0, 0, 0, 0}}; }
inline Fe fe_one() { return Fe{{1, 0, 0, 0, 0}}; }

inline void fe_carry(Fe& h) {
    u64 c;
    c = h.v[0] >> 51; h.v[0] &= MASK51; h.v[1] += c;
    c = h.v[1] >> 51; h.v[1] &= MASK51; h.v[2] += c;
    c = h.v[2] >> 51; h.v[2] &= MASK51; h.v[3] += c;
    c = h.v[3] >> 51; h.v[3] &= MASK51; h.v[4] += c;
    // The carry out of limb 4 has weight 2^255, which equals 19 modulo p. Limb 0 is not carried
    // again and may end slightly above 51 bits.
    c = h.v[4] >> 51; h.v[4] &= MASK51; h.v[0] += 19 * c;
}

inline Fe fe_add(const Fe& f, const Fe& g) {
    Fe h;
    for (int i = 0; i < 5; ++i) h.v[i] = f.v[i] + g.v[i];
    return h;
}

inline Fe fe_sub(const Fe& f, const Fe& g) {
    Fe h;
    // The constants are the limbs of 4p: 4 * (2^51 - 19) here and 4 * (2^51 - 1) for the others.
    // Adding them first keeps a limb from wrapping below zero as long as g's limbs do not exceed
    // them, and leaves the value unchanged modulo p.
    h.v[0] = (f.v[0] + 0x1FFFFFFFFFFFB4ull) - g.v[0];
    for (int i = 1; i < 5; ++i) h.v[i] = (f.v[i] + 0x1FFFFFFFFFFFFCull) - g.v[i];
    fe_carry(h);
    return h;
}

inline Fe fe_neg(const Fe& f) { return fe_sub(fe_zero(), f); }

// Carries five wide sums down to 51-bit limbs. Each carry is cast to 64 bits, so the sums have to
// stay below 2^115.
inline Fe fe_reduce_wide(u128 r0, u128 r1, u128 r2, u128 r3, u128 r4) {
    Fe h;
    r1 += static_cast<u64>(r0 >> 51); h.v[0] = static_cast<u64>(r0) & MASK51;
    r2 += static_cast<u64>(r1 >> 51); h.v[1] = static_cast<u64>(r1) & MASK51;
    r3 += static_cast<u64>(r2 >> 51); h.v[2] = static_cast<u64>(r2) & MASK51;
    r4 += static_cast<u64>(r3 >> 51); h.v[3] = static_cast<u64>(r3) & MASK51;
    // The top carry times 19 can exceed 64 bits, hence the wide type. Its own carry stops in limb
    // 1, which may end slightly above 51 bits.
    u128 t = static_cast<u128>(static_cast<u64>(r4 >> 51)) * 19 + h.v[0];
    h.v[4] = static_cast<u64>(r4) & MASK51;
    h.v[0] = static_cast<u64>(t) & MASK51;
    h.v[1] += static_cast<u64>(t >> 51);
    return h;
}

// Schoolbook product in which limbs i and j meet at weight 2^(51 * (i + j)). From i + j = 5 on,
// the weight wraps with a factor of 19: f1 * g4 lands on 2^255 and so enters r0 as 19 * f1 * g4.
inline Fe fe_mul(const Fe& f, const Fe& g) {
    const u64 f0 = f.v[0], f1 = f.v[1], f2 = f.v[2], f3 = f.v[3], f4 = f.v[4];
    const u64 g0 = g.v[0], g1 = g.v[1], g2 = g.v[2], g3 = g.v[3], g4 = g.v[4];
    const u64 g1_19 = 19 * g1, g2_19 = 19 * g2, g3_19 = 19 * g3, g4_19 = 19 * g4;
    u128 r0 = (u128)f0 * g0 + (u128)f1 * g4_19 + (u128)f2 * g3_19 + (u128)f3 * g2_19 + (u128)f4 * g1_19;
    u128 r1 = (u128)f0 * g1 + (u128)f1 * g0 + (u128)f2 * g4_19 + (u128)f3 * g3_19 + (u128)f4 * g2_19;
    u128 r2 = (u128)f0 * g2 + (u128)f1 * g1 + (u128)f2 * g0 + (u128)f3 * g4_19 + (u128)f4 * g3_19;
    u128 r3 = (u128)f0 * g3 + (u128)f1 * g2 + (u128)f2 * g1 + (u128)f3 * g0 + (u128)f4 * g4_19;
    u128 r4 = (u128)f0 * g4 + (u128)f1 * g3 + (u128)f2 * g2 + (u128)f3 * g1 + (u128)f4 * g0;
    return fe_reduce_wide(r0, r1, r2, r3, r4);
}

// The same product with equal pairs merged: f1 * f4 occurs twice and wraps, which gives the factor
// 38.
inline Fe fe_sq(const Fe& f) {
    const u64 f0 = f.v[0], f1 = f.v[1], f2 = f.v[2], f3 = f.v[3], f4 = f.v[4];
    const u64 f0_2 = 2 * f0, f1_2 = 2 * f1;
    const u64 f1_38 = 38 * f1, f2_38 = 38 * f2, f3_38 = 38 * f3, f3_19 = 19 * f3, f4_19 = 19 * f4;
    u128 r0 = (u128)f0 * f0 + (u128)f1_38 * f4 + (u128)f2_38 * f3;
    u128 r1 = (u128)f0_2 * f1 + (u128)f2_38 * f4 + (u128)f3_19 * f3;
    u128 r2 = (u128)f0_2 * f2 + (u128)f1 * f1 + (u128)f3_38 * f4;
    u128 r3 = (u128)f0_2 * f3 + (u128)f1_2 * f2 + (u128)f4_19 * f4;
    u128 r4 = (u128)f0_2 * f4 + (u128)f1_2 * f3 + (u128)f2 * f2;
    return fe_reduce_wide(r0, r1, r2, r3, r4);
}

inline Fe fe_sqn(Fe f, int n) {
    for (int i = 0; i < n; ++i) f = fe_sq(f);
    return f;
}

// The limbs start at bits 0, 51, 102, 153 and 204. Byte 6 is bit 48, so a shift by 3 reaches bit
// 51. The mask on the last limb drops bit 255, and a value of p or more is taken without
// complaint.
Fe fe_frombytes(const uint8_t s[32]) {
    Fe h;
    h.v[0] = load64(s) & MASK51;
    h.v[1] = (load64(s + 6) >> 3) & MASK51;
    h.v[2] = (load64(s + 12) >> 6) & MASK51;
    h.v[3] = (load64(s + 19) >> 1) & MASK51;
    h.v[4] = (load64(s + 24) >> 12) & MASK51;
    return h;
}

void fe_tobytes(uint8_t s[32], Fe h) {
    fe_carry(h);
    fe_carry(h);
    // h < 2^255 + small; q = 1 exactly when h >= p.
    u64 q = (h.v[0] + 19) >> 51;
    q = (h.v[1] + q) >> 51;
    q = (h.v[2] + q) >> 51;
    q = (h.v[3] + q) >> 51;
    q = (h.v[4] + q) >> 51;
    // Subtracts p by adding 19 and dropping bit 255 below. For h = p, q is 1, the sum is 2^255 and
    // the stored result is 0.
    h.v[0] += 19 * q;
    u64 c;
    c = h.v[0] >> 51; h.v[0] &= MASK51; h.v[1] += c;
    c = h.v[1] >> 51; h.v[1] &= MASK51; h.v[2] += c;
    c = h.v[2] >> 51; h.v[2] &= MASK51; h.v[3] += c;
    c = h.v[3] >> 51; h.v[3] &= MASK51; h.v[4] += c;
    h.v[4] &= MASK51;
    // Packs 51-bit limbs into 64-bit words: the first word takes all of limb 0 and the low 13 bits
    // of limb 1, and the next starts with limb 1 shifted by 13.
    store64(s, h.v[0] | (h.v[1] << 51));
    store64(s + 8, (h.v[1] >> 13) | (h.v[2] << 38));
    store64(s + 16, (h.v[2] >> 26) | (h.v[3] << 25));
    store64(s + 24, (h.v[3] >> 39) | (h.v[4] << 12));
}

// Goes through the canonical bytes because zero has several limb forms, p among them.
bool fe_iszero(const Fe& f) {
    uint8_t s[32];
    fe_tobytes(s, f);
    uint8_t acc = 0;
    for (uint8_t b : s) acc |= b;
    return acc == 0;
}

// The sign of an element is the lowest bit of its canonical form.
int fe_isnegative(const Fe& f) {
    uint8_t s[32];
    fe_tobytes(s, f);
    return s[0] & 1;
}

// b has to be 0 or 1: it becomes a mask of all zeros or all ones, so neither a branch nor a memory
// address depends on it.
inline void fe_cmov(Fe& f, const Fe& g, unsigned b) {
    const u64 mask = 0 - static_cast<u64>(b);
    for (int i = 0; i < 5; ++i) f.v[i] ^= mask & (f.v[i] ^ g.v[i]);
}

// z^(2^250 - 1) and z^11, shared by inversion and the square-root power.
void fe_pow_common(const Fe& z, Fe& z_250_1, Fe& z11) {
    // The exponents build up as 2, then 2 * 4 + 1 = 9, then 11, then 22 + 9 = 31 = 2^5 - 1. From
    // there n squarings and one product join two runs of ones: 2^5 - 1 shifted by 5 plus 2^5 - 1
    // is 2^10 - 1.
    Fe z2 = fe_sq(z);
    Fe z9 = fe_mul(fe_sqn(z2, 2), z);
    z11 = fe_mul(z9, z2);
    Fe z_5_0 = fe_mul(fe_sq(z11), z9);                // 2^5 - 1
    Fe z_10_0 = fe_mul(fe_sqn(z_5_0, 5), z_5_0);      // 2^10 - 1
    Fe z_20_0 = fe_mul(fe_sqn(z_10_0, 10), z_10_0);   // 2^20 - 1
    Fe z_40_0 = fe_mul(fe_sqn(z_20_0, 20), z_20_0);   // 2^40 - 1
    Fe z_50_0 = fe_mul(fe_sqn(z_40_0, 10), z_10_0);   // 2^50 - 1
    Fe z_100_0 = fe_mul(fe_sqn(z_50_0, 50), z_50_0);  // 2^100 - 1
    Fe z_200_0 = fe_mul(fe_sqn(z_100_0, 100), z_100_0);
    z_250_1 = fe_mul(fe_sqn(z_200_0, 50), z_50_0);    // 2^250 - 1
}

Fe fe_invert(const Fe& z) {  // z^(p - 2) = z^(2^255 - 21)
    Fe t, z11;
    fe_pow_common(z, t, z11);
    // (2^250 - 1) * 32 + 11 = 2^255 - 21. Zero has no inverse and gives zero.
    return fe_mul(fe_sqn(t, 5), z11);
}

Fe fe_pow22523(const Fe& z) {  // z^((p - 5) / 8) = z^(2^252 - 3)
    Fe t, z11;
    fe_pow_common(z, t, z11);
    // (2^250 - 1) * 4 + 1 = 2^252 - 3.
    return fe_mul(fe_sqn(t, 2), z);
}

// d = -121665/121666, 2d and sqrt(-1), as limbs.
constexpr Fe FE_D{{0x34dca135978a3ull, 0x1a8283b156ebdull, 0x5e7a26001c029ull, 0x739c663a03cbbull, 0x52036cee2b6ffull}};
constexpr Fe FE_D2{{0x69b9426b2f159ull, 0x35050762add7aull, 0x3cf44c0038052ull, 0x6738cc7407977ull, 0x2406d9dc56dffull}};
constexpr Fe FE_SQRTM1{{0x61b274a0ea0b0ull, 0xd5a5fc8f189dull, 0x7ef5e9cbd0c60ull, 0x78595a6804c9eull,
                        0x2b8324804fc1dull}};
// The base point: y = 4/5 with positive x.
const uint8_t BASE_BYTES[32] = {0x58, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66,
                                0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66,
                                0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66};


// ---------------------------------------------------------------------------------------------
// Point forms. A completed point (E, F, G, H) stands for X = E*F, Y = G*H, Z = F*G, T = E*H.

struct P1P1 {
    Fe E, F, G, H;
};
// Leaves out T, which doubling does not read, and so saves a multiplication between two doublings.
struct P2 {
    Fe X, Y, Z;
};
// An addend prepared once for repeated use: Y + X, Y - X, Z and 2d * T.
struct Cached {
    Fe YpX, YmX, Z, T2d;
};
struct Precomp {  // affine, Z = 1
    Fe ypx, ymx, xy2d;
};

inline Point p3_identity() { return Point{fe_zero(), fe_one(), fe_one(), fe_zero()}; }

inline void to_p3(Point& r, const P1P1& p) {
    r.X = fe_mul(p.E, p.F);
    r.Y = fe_mul(p.G, p.H);
    r.Z = fe_mul(p.F, p.G);
    r.T = fe_mul(p.E, p.H);
}
inline void to_p2(P2& r, const P1P1& p) {
    r.X = fe_mul(p.E, p.F);
    r.Y = fe_mul(p.G, p.H);
    r.Z = fe_mul(p.F, p.G);
}
inline Cached to_cached(const Point& p) {
    return Cached{fe_add(p.Y, p.X), fe_sub(p.Y, p.X), p.Z, fe_mul(p.T, FE_D2)};
}

// The formula also holds when both points are equal or one is the identity, so callers need no
// special cases. Subtracting adds the negative of q: that swaps its Y + X and Y - X and flips the
// sign of c, which swaps F and G. The flag is branched on, so it must not come from a secret
// digit.
inline void add_cached(P1P1& r, const Point& p, const Cached& q, bool subtract) {
    Fe a = fe_mul(fe_sub(p.Y, p.X), subtract ? q.YpX : q.YmX);
    Fe b = fe_mul(fe_add(p.Y, p.X), subtract ? q.YmX : q.YpX);
    Fe c = fe_mul(p.T, q.T2d);
    Fe d = fe_mul(p.Z, q.Z);
    d = fe_add(d, d);
    r.E = fe_sub(b, a);
    r.H = fe_add(b, a);
    r.F = subtract ? fe_add(d, c) : fe_sub(d, c);
    r.G = subtract ? fe_sub(d, c) : fe_add(d, c);
}

inline void add_precomp(P1P1& r, const Point& p, const Precomp& q, bool subtract) {
    Fe a = fe_mul(fe_sub(p.Y, p.X), subtract ? q.ypx : q.ymx);
    Fe b = fe_mul(fe_add(p.Y, p.X), subtract ? q.ymx : q.ypx);
    Fe c = fe_mul(p.T, q.xy2d);
    // q has Z = 1, so 2 * Z1 * Z2 is just 2 * Z1.
    Fe d = fe_add(p.Z, p.Z);
    r.E = fe_sub(b, a);
    r.H = fe_add(b, a);
    r.F = subtract ? fe_add(d, c) : fe_sub(d, c);
    r.G = subtract ? fe_sub(d, c) : fe_add(d, c);
}

inline void dbl(P1P1& r, const Fe& X, const Fe& Y, const Fe& Z) {
    Fe a = fe_sq(X);
    Fe b = fe_sq(Y);
    Fe c = fe_sq(Z);
    c = fe_add(c, c);
    Fe ab = fe_add(a, b);
    // (X + Y)^2 - X^2 - Y^2 = 2XY, with one squaring in place of a product.
    r.E = fe_sub(fe_sq(fe_add(X, Y)), ab);
    r.G = fe_sub(b, a);
    r.F = fe_sub(r.G, c);
    r.H = fe_neg(ab);
}

// Costs a field inversion per point, which is acceptable because only the one-time table build
// uses it.
inline Precomp to_precomp(const Point& p) {
    Fe zi = fe_invert(p.Z);
    Fe x = fe_mul(p.X, zi), y = fe_mul(p.Y, zi);
    return Precomp{fe_add(y, x), fe_sub(y, x), fe_mul(fe_mul(x, y), FE_D2)};
}

// 16 * p through four doublings.
inline void times16(P1P1& t, const Point& p) {
    // The steps in between go through P2, as doubling needs no T. The result stays in completed
    // form and the caller converts it.
    P2 q;
    dbl(t, p.X, p.Y, p.Z);
    for (int i = 0; i < 3; ++i) {
        to_p2(q, t);
        dbl(t, q.X, q.Y, q.Z);
    }
}

// ---------------------------------------------------------------------------------------------
// Tables of the base point, made once: [i][j] = (j + 1) * 256^i * B for the constant-time
// fixed-base multiplication, and the odd multiples B, 3B, ..., 63B for verification.

struct Base_Tables {
    Precomp comb[32][8];
    Precomp odd[32];
};

const Base_Tables& base_tables() {
    static Base_Tables tables;
    static std::once_flag once;
    // Concurrent first callers wait here until one of them has filled the tables, so nobody reads
    // a half-built row.
    std::call_once(once, [] {
        Point b;
        (void)decode_point(b, BASE_BYTES);
        Point row = b;
        for (int i = 0; i < 32; ++i) {
            Point m = row;
            Cached row_cached = to_cached(row);
            for (int j = 0; j < 8; ++j) {
                tables.comb[i][j] = to_precomp(m);
                P1P1 t;
                // m runs through 1 to 8 times row; the first step adds row to itself, which the
                // addition formula allows.
                add_cached(t, m, row_cached, false);
                to_p3(m, t);
            }
            for (int k = 0; k < 8; ++k) {  // row *= 256
                P1P1 t;
                dbl(t, row.X, row.Y, row.Z);
                to_p3(row, t);
            }
        }
        P1P1 t;
        dbl(t, b.X, b.Y, b.Z);
        Point b2;
        to_p3(b2, t);
        Cached b2c = to_cached(b2);
        Point m = b;
        for (int j = 0; j < 32; ++j) {
            tables.odd[j] = to_precomp(m);
            // Steps by 2B, so entry j holds (2j + 1) * B.
            add_cached(t, m, b2c, false);
            to_p3(m, t);
        }
    });
    return tables;
}

inline unsigned ct_equal(int a, int b) {
    // Equal values give 0 - 1 = 0xffffffff, whose top bit is 1; small different values leave the
    // top bit 0. This holds for the table indexes 0 to 8 passed in.
    return static_cast<unsigned>((static_cast<uint32_t>(a ^ b) - 1) >> 31);
}
inline unsigned ct_negative(int a) { return static_cast<unsigned>(static_cast<uint32_t>(a) >> 31); }

// Fetches digit times the row's point for a digit in -8 to 8. Every entry is read whatever the
// digit, so memory access does not reveal it. Digit 0 matches no entry and keeps the identity (1,
// 1, 0).
void select_precomp(Precomp& t, const Precomp row[8], int digit) {
    unsigned neg = ct_negative(digit);
    // Absolute value without a branch: for -3 the mask is all ones, giving -3 + 6 = 3.
    int babs = digit - ((-static_cast<int>(neg) & digit) * 2);
    t = Precomp{fe_one(), fe_one(), fe_zero()};
    for (int j = 0; j < 8; ++j) {
        unsigned eq = ct_equal(babs, j + 1);
        fe_cmov(t.ypx, row[j].ypx, eq);
        fe_cmov(t.ymx, row[j].ymx, eq);
        fe_cmov(t.xy2d, row[j].xy2d, eq);
    }
    // Negating a point swaps y + x with y - x and flips the sign of the product term.
    Precomp minus{t.ymx, t.ypx, fe_neg(t.xy2d)};
    fe_cmov(t.ypx, minus.ypx, neg);
    fe_cmov(t.ymx, minus.ymx, neg);
    fe_cmov(t.xy2d, minus.xy2d, neg);
}

void select_cached(Cached& t, const Cached table[8], int digit) {
    unsigned neg = ct_negative(digit);
    int babs = digit - ((-static_cast<int>(neg) & digit) * 2);
    t = Cached{fe_one(), fe_one(), fe_one(), fe_zero()};
    for (int j = 0; j < 8; ++j) {
        unsigned eq = ct_equal(babs, j + 1);
        fe_cmov(t.YpX, table[j].YpX, eq);
        fe_cmov(t.YmX, table[j].YmX, eq);
        fe_cmov(t.Z, table[j].Z, eq);
        fe_cmov(t.T2d, table[j].T2d, eq);
    }
    // Z is the same for a point and its negative, so it is not replaced below.
    Cached minus{t.YmX, t.YpX, t.Z, fe_neg(t.T2d)};
    fe_cmov(t.YpX, minus.YpX, neg);
    fe_cmov(t.YmX, minus.YmX, neg);
    fe_cmov(t.T2d, minus.T2d, neg);
}

// Signed radix-16 digits in [-8, 8]; 65 digits so that any 256-bit scalar fits.
void radix16(int8_t e[65], const uint8_t s[32]) {
    for (int i = 0; i < 32; ++i) {
        e[2 * i] = static_cast<int8_t>(s[i] & 15);
        e[2 * i + 1] = static_cast<int8_t>(s[i] >> 4);
    }
    int8_t carry = 0;
    // Moves digits of 8 and more down by 16 and carries 1 upwards: 9 becomes -7 with carry 1,
    // since 16 - 7 = 9. The first 64 digits end in -8 to 7 and the last one is 0 or 1.
    for (int i = 0; i < 64; ++i) {
        e[i] = static_cast<int8_t>(e[i] + carry);
        carry = static_cast<int8_t>((e[i] + 8) >> 4);
        e[i] = static_cast<int8_t>(e[i] - carry * 16);
    }
    e[64] = carry;
}

// Width-w non-adjacent form: odd digits in (-2^(w-1), 2^(w-1)), at most one in any w positions.
void wnaf(int8_t out[257], const uint8_t s[32], int w) {
    // The fifth limb takes the carry when adding -d pushes the number past 2^256.
    u64 k[5] = {load64(s), load64(s + 8), load64(s + 16), load64(s + 24), 0};
    std::memset(out, 0, 257);
    const int window = 1 << w;
    for (int i = 0; i < 257; ++i) {
        if ((k[0] | k[1] | k[2] | k[3] | k[4]) == 0) break;
        if (k[0] & 1) {
            int d = static_cast<int>(k[0] & static_cast<u64>(window - 1));
            // With w = 5, k = 23 gives d = 23 - 32 = -9 and k becomes 32. After that the low five
            // bits are zero, so the next digit is a 1 at position 5: 32 - 9 = 23.
            if (d >= window / 2) d -= window;
            out[i] = static_cast<int8_t>(d);
            u128 acc;
            if (d > 0) {  // k -= d
                u64 borrow = static_cast<u64>(d);
                for (int j = 0; j < 5 && borrow; ++j) {
                    u64 before = k[j];
                    k[j] -= borrow;
                    borrow = k[j] > before ? 1 : 0;
                }
            } else {  // k += -d
                u64 carry = static_cast<u64>(-d);
                for (int j = 0; j < 5 && carry; ++j) {
                    acc = static_cast<u128>(k[j]) + carry;
                    k[j] = static_cast<u64>(acc);
                    carry = static_cast<u64>(acc >> 64);
                }
            }
        }
        for (int j = 0; j < 4; ++j) k[j] = (k[j] >> 1) | (k[j + 1] << 63);
        k[4] >>= 1;
    }
}

// ---------------------------------------------------------------------------------------------
// Scalars: Barrett reduction modulo L with 64-bit limbs, mu = floor(2^512 / L).

const u64 L_LIMBS[4] = {0x5812631a5cf5d3edull, 0x14def9dea2f79cd6ull, 0, 0x1000000000000000ull};
const u64 MU[5] = {0xed9ce5a30a2c131bull, 0x2106215d086329a7ull, 0xffffffffffffffebull, 0xffffffffffffffffull,
                   0xfull};

// x: 8 limbs, below 2^512.
void barrett(u64 out[4], const u64 x[8]) {
    // q3 = floor(floor(x / 2^192) * mu / 2^320)
    u64 q2[10] = {};
    // x[3 + i] skips the low three limbs, which is the division by 2^192; taking the upper five
    // limbs of the product divides by 2^320. The quotient can come out slightly too small but not
    // too large.
    for (int i = 0; i < 5; ++i) {
        u64 carry = 0;
        for (int j = 0; j < 5; ++j) {
            u128 t = static_cast<u128>(x[3 + i]) * MU[j] + q2[i + j] + carry;
            q2[i + j] = static_cast<u64>(t);
            carry = static_cast<u64>(t >> 64);
        }
        q2[i + 5] = carry;
    }
    const u64* q3 = q2 + 5;
    // r2 = q3 * L mod 2^320
    u64 r2[5] = {};
    for (int i = 0; i < 5; ++i) {
        u64 carry = 0;
        // Limbs from the fifth on are dropped: the true remainder is below 3L and so fits in 320
        // bits, and working modulo 2^320 loses nothing.
        for (int j = 0; j < 4 && i + j < 5; ++j) {
            u128 t = static_cast<u128>(q3[i]) * L_LIMBS[j] + r2[i + j] + carry;
            r2[i + j] = static_cast<u64>(t);
            carry = static_cast<u64>(t >> 64);
        }
        if (i + 4 < 5) r2[i + 4] += carry;
    }
    // r = x mod 2^320 - r2 (mod 2^320)
    u64 r[5];
    u64 borrow = 0;
    for (int i = 0; i < 5; ++i) {
        u128 t = static_cast<u128>(x[i]) - r2[i] - borrow;
        r[i] = static_cast<u64>(t);
        // When the difference goes below zero the 128-bit value wraps and its upper half is all
        // ones, so its lowest bit is the borrow.
        borrow = static_cast<u64>(t >> 64) & 1;
    }
    // at most two subtractions of L remain; chosen by mask, the scalar may be secret
    for (int round = 0; round < 2; ++round) {
        u64 s[5];
        borrow = 0;
        for (int i = 0; i < 5; ++i) {
            u128 t = static_cast<u128>(r[i]) - (i < 4 ? L_LIMBS[i] : 0) - borrow;
            s[i] = static_cast<u64>(t);
            borrow = static_cast<u64>(t >> 64) & 1;
        }
        const u64 keep = 0 - borrow;  // all ones when r < L
        for (int i = 0; i < 5; ++i) r[i] = (r[i] & keep) | (s[i] & ~keep);
    }
    // r is now below L, which fits in 253 bits, so the fifth limb is zero.
    std::memcpy(out, r, 4 * sizeof(u64));
}

void store_scalar(uint8_t out[32], const u64 r[4]) {
    for (int i = 0; i < 4; ++i) store64(out + 8 * i, r[i]);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

bool decode_point(Point& out, const uint8_t in[32]) {
    // Recovers x from y and a sign bit; out is written only on success.
    uint8_t y_bytes[32];
    std::memcpy(y_bytes, in, 32);
    const int sign = y_bytes[31] >> 7;
    y_bytes[31] &= 0x7f;
    Fe y = fe_frombytes(y_bytes);
    uint8_t check[32];
    fe_tobytes(check, y);
    if (std::memcmp(check, y_bytes, 32) != 0) return false;  // y not below p

    Fe y2 = fe_sq(y);
    // The curve equation gives x^2 = u / v with u = y^2 - 1 and v = d * y^2 + 1.
    Fe u = fe_sub(y2, fe_one());
    Fe v = fe_add(fe_mul(y2, FE_D), fe_one());
    Fe v3 = fe_mul(fe_sq(v), v);
    Fe v7 = fe_mul(fe_sq(v3), v);
    Fe x = fe_mul(fe_mul(fe_pow22523(fe_mul(u, v7)), u), v3);  // u v^3 (u v^7)^((p-5)/8)
    Fe vx2 = fe_mul(v, fe_sq(x));
    // The candidate satisfies v * x^2 = u or -u when u / v is a square up to sign. In the second
    // case a factor of sqrt(-1) corrects it; any other result means that no point has this y.
    if (!fe_iszero(fe_sub(vx2, u))) {
        if (!fe_iszero(fe_add(vx2, u))) return false;
        x = fe_mul(x, FE_SQRTM1);
    }
    // Zero has no negative, so a set sign bit would be a second encoding of the same point.
    if (fe_iszero(x) && sign == 1) return false;
    if (fe_isnegative(x) != sign) x = fe_neg(x);
    out.X = x;
    out.Y = y;
    out.Z = fe_one();
    out.T = fe_mul(x, y);
    return true;
}

void encode_point(uint8_t out[32], const Point& p) {
    Fe zi = fe_invert(p.Z);
    Fe x = fe_mul(p.X, zi);
    Fe y = fe_mul(p.Y, zi);
    fe_tobytes(out, y);
    // y is below 2^255, so the top bit is free to carry the sign of x.
    out[31] = static_cast<uint8_t>(out[31] ^ (fe_isnegative(x) << 7));
}

// X = 0 also holds for the point (0, -1), so Y = Z has to be checked as well.
bool is_identity(const Point& p) { return fe_iszero(p.X) && fe_iszero(fe_sub(p.Y, p.Z)); }

bool has_small_order(const Point& p) {
    // The addition formula is complete, so adding a point to itself doubles it.
    Point q = p;
    // After three doublings q is 8 * p, which is the identity exactly when the order of p divides
    // 8.
    for (int i = 0; i < 3; ++i) point_add(q, q, q);
    return is_identity(q);
}

void scalarmult_base(Point& out, const uint8_t scalar[32]) {
    const Base_Tables& tables = base_tables();
    // Reduced first: the base point has order L, and a reduced scalar leaves no 65th digit.
    uint8_t reduced[32];
    sc_reduce32(reduced, scalar);
    int8_t e[65];
    radix16(e, reduced);
    Point h = p3_identity();
    P1P1 t;
    Precomp sel;
    // Digit i weighs 16^i while table row i / 2 weighs 256^(i / 2), so odd digits are one factor
    // of 16 short. They are summed first, multiplied by 16 together, and the even digits are added
    // after that: e[3] uses row 1 and 16 * 256 = 16^3.
    for (int i = 1; i < 64; i += 2) {
        select_precomp(sel, tables.comb[i / 2], e[i]);
        add_precomp(t, h, sel, false);
        to_p3(h, t);
    }
    times16(t, h);
    to_p3(h, t);
    for (int i = 0; i < 64; i += 2) {
        select_precomp(sel, tables.comb[i / 2], e[i]);
        add_precomp(t, h, sel, false);
        to_p3(h, t);
    }
    out = h;
}

// Works from the top digit down, multiplying by 16 between digits. The scalar is not reduced
// first, because p may have a torsion part for which a and a mod L give different points. All 65
// digits are processed, zeros included, so the sequence of steps does not depend on the scalar.
void scalarmult(Point& out, const uint8_t scalar[32], const Point& p) {
    Cached table[8];
    table[0] = to_cached(p);
    Point m = p;
    P1P1 t;
    for (int j = 1; j < 8; ++j) {
        add_cached(t, m, table[0], false);
        to_p3(m, t);
        table[j] = to_cached(m);
    }
    int8_t e[65];
    radix16(e, scalar);
    Point h = p3_identity();
    Cached sel;
    for (int i = 64; i >= 0; --i) {
        if (i != 64) {
            times16(t, h);
            to_p3(h, t);
        }
        select_cached(sel, table, e[i]);
        add_cached(t, h, sel, false);
        to_p3(h, t);
    }
    out = h;
}

void double_scalarmult_vartime(Point& out, const uint8_t a[32], const Point& A, const uint8_t b[32]) {
    const Base_Tables& tables = base_tables();
    int8_t an[257], bn[257];
    // Width 5 gives odd digits up to 15 and needs 8 multiples of A; width 7 gives odd digits up to
    // 63 and uses the 32 prepared multiples of B.
    wnaf(an, a, 5);
    wnaf(bn, b, 7);
    Cached ai[8];  // A, 3A, ..., 15A
    ai[0] = to_cached(A);
    P1P1 t;
    dbl(t, A.X, A.Y, A.Z);
    Point a2, u;
    to_p3(a2, t);
    for (int j = 1; j < 8; ++j) {
        add_cached(t, a2, ai[j - 1], false);
        to_p3(u, t);
        ai[j] = to_cached(u);
    }
    // Leading positions where both digits are zero would only double the identity.
    int i = 256;
    while (i >= 0 && an[i] == 0 && bn[i] == 0) --i;
    Point h = p3_identity();
    P2 r{fe_zero(), fe_one(), fe_one()};
    bool any = false;
    for (; i >= 0; --i) {
        dbl(t, r.X, r.Y, r.Z);
        if (an[i] != 0) {
            to_p3(u, t);
            // Half of an odd digit, rounded down, is its table index: 1 gives 0, 3 gives 1 and 15
            // gives 7.
            add_cached(t, u, ai[(an[i] > 0 ? an[i] : -an[i]) / 2], an[i] < 0);
        }
        if (bn[i] != 0) {
            to_p3(u, t);
            add_precomp(t, u, tables.odd[(bn[i] > 0 ? bn[i] : -bn[i]) / 2], bn[i] < 0);
        }
        to_p2(r, t);
        any = true;
    }
    // r carries no T, so the full point is made from the last completed form. When both scalars
    // are zero the loop never ran and t still holds a table step, so h stays the identity.
    if (any) to_p3(h, t);
    out = h;
}

// out may be p or q, as the callers that double in place need: both are read in full before out is
// written.
void point_add(Point& out, const Point& p, const Point& q) {
    P1P1 t;
    add_cached(t, p, to_cached(q), false);
    to_p3(out, t);
}

// The negative of (x, y) is (-x, y), and T holds x * y, so it changes sign too.
void point_neg(Point& p) {
    p.X = fe_neg(p.X);
    p.T = fe_neg(p.T);
}

void sc_reduce64(uint8_t out[32], const uint8_t in[64]) {
    u64 x[8];
    for (int i = 0; i < 8; ++i) x[i] = load64(in + 8 * i);
    u64 r[4];
    barrett(r, x);
    store_scalar(out, r);
}

void sc_reduce32(uint8_t out[32], const uint8_t in[32]) {
    uint8_t wide[64] = {};
    std::memcpy(wide, in, 32);
    sc_reduce64(out, wide);
}

// a, b and c may be any 256-bit values: (2^256 - 1)^2 + 2^256 - 1 is still below 2^512, so no
// carry is lost before the reduction. out is written last and may be one of the inputs.
void sc_muladd(uint8_t out[32], const uint8_t a[32], const uint8_t b[32], const uint8_t c[32]) {
    u64 al[4], bl[4];
    for (int i = 0; i < 4; ++i) {
        al[i] = load64(a + 8 * i);
        bl[i] = load64(b + 8 * i);
    }
    u64 x[8] = {};
    for (int i = 0; i < 4; ++i) {
        u64 carry = 0;
        for (int j = 0; j < 4; ++j) {
            u128 t = static_cast<u128>(al[i]) * bl[j] + x[i + j] + carry;
            x[i + j] = static_cast<u64>(t);
            carry = static_cast<u64>(t >> 64);
        }
        x[i + 4] = carry;
    }
    u64 carry = 0;
    for (int i = 0; i < 8; ++i) {
        u128 t = static_cast<u128>(x[i]) + (i < 4 ? load64(c + 8 * i) : 0) + carry;
        x[i] = static_cast<u64>(t);
        carry = static_cast<u64>(t >> 64);
    }
    u64 r[4];
    barrett(r, x);
    store_scalar(out, r);
}

// Tests the bytes, not the residue: L itself does not count as zero.
bool sc_is_zero(const uint8_t s[32]) {
    uint8_t acc = 0;
    for (int i = 0; i < 32; ++i) acc |= s[i];
    return acc == 0;
}

bool sc_is_canonical(const uint8_t s[32]) {
    // L, little-endian.
    static constexpr uint8_t kL[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                       0xa2, 0xde, 0xf9, 0xde, 0x14, 0, 0, 0, 0, 0, 0,
                                       0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10};
    // Compares from the most significant byte down, and the first difference decides. A value
    // equal to L runs through the loop and is refused. The early exit depends on the value, which
    // suits the public S of a signature.
    for (int i = 31; i >= 0; --i) {
        if (s[i] != kL[i]) return s[i] < kL[i];
    }
    return false;
}

}  // namespace corvenative_crypto::ed25519_detail
