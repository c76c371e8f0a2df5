#include <gtest/gtest.h>

#include <random>
#include <unordered_set>

#include "corvelant_common_lib/src/encryption/chain_status.h"
#include "corvelant_common_lib/src/encryption/crypto_provider.h"
#include "corvelant_common_lib/src/encryption/ed25519.h"
#include "corvelant_common_lib/src/encryption/ed25519_arith.h"
#include "corvelant_common_lib/src/encryption/generic_key.h"
#include "corvelant_common_lib/src/encryption/sha.h"
#include "test_hex.h"

namespace {

std::vector<uint8_t> clamped_scalar_of_seed(const std::string& seed_hex) {
    auto seed = from_hex(seed_hex);
    corvenative_crypto::Sha<512> sha;
    sha.update(seed.data(), seed.size());
    auto h = sha.finish();
    std::vector<uint8_t> a(h.begin(), h.begin() + 32);
    a[0] &= 248;
    a[31] &= 127;
    a[31] |= 64;
    return a;
}

struct Rfc8032Case {
    const char *seed, *pub, *msg, *sig;
};
// RFC 8032 section 7.1, tests 1, 2, 3 and SHA(abc).
const Rfc8032Case RFC8032[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46b"
     "d25bf5f0595bbe24655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c"
     "387b2eaeb4302aeeb00d291612bb0c00"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc659"
     "4a7c15e9716ed28dc027beceea1ec40a"},
    {"833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
     "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
     "454d4423643ce80e2a9ac94fa54ca49f",
     "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c66431e030"
     "3dca179c138ac17ad9bef1177331a704"},
};

}  // namespace

TEST(Ed25519, Rfc8032PublicKeysAndVerification) {
    for (const auto& c : RFC8032) {
        auto a = clamped_scalar_of_seed(c.seed);
        uint8_t pub[32];
        ed25519_public_key_from_private(pub, a.data());
        EXPECT_EQ(to_hex(pub, 32), c.pub);
        auto msg = from_hex(c.msg);
        auto sig = from_hex(c.sig);
        EXPECT_EQ(ed25519_verify_with_key(sig.data(), msg.data(), msg.size(), pub), 0) << c.seed;
        // any flipped bit of signature, message or key fails
        for (size_t bit : {0u, 100u, 255u, 256u, 300u, 500u}) {
            auto bad = sig;
            bad[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
            EXPECT_EQ(ed25519_verify_with_key(bad.data(), msg.data(), msg.size(), pub), 2) << bit;
        }
        if (!msg.empty()) {
            auto bad = msg;
            bad[0] ^= 1;
            EXPECT_EQ(ed25519_verify_with_key(sig.data(), bad.data(), bad.size(), pub), 2);
        }
        pub[5] ^= 4;
        EXPECT_EQ(ed25519_verify_with_key(sig.data(), msg.data(), msg.size(), pub), 2);
    }
}

TEST(Ed25519, VerifyRefusesLargeSAndKeysThatAreNoPoint) {
    const auto& c = RFC8032[0];
    auto sig = from_hex(c.sig), pub = from_hex(c.pub);
    auto big_s = sig;
    big_s[63] |= 0x20;
    EXPECT_EQ(ed25519_verify_with_key(big_s.data(), nullptr, 0, pub.data()), 2);
    // y = 2 has no x on the curve; y = p (not reduced) is refused
    std::vector<uint8_t> not_point(32, 0);
    not_point[0] = 2;
    EXPECT_EQ(ed25519_verify_with_key(sig.data(), nullptr, 0, not_point.data()), 2);
    auto unreduced = from_hex("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
    EXPECT_EQ(ed25519_verify_with_key(sig.data(), nullptr, 0, unreduced.data()), 2);
}

// The eight points of small order: identity, order 2, two of order 4, four of order 8.
const char* const SMALL_ORDER[] = {
    "0100000000000000000000000000000000000000000000000000000000000000",
    "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "0000000000000000000000000000000000000000000000000000000000000000",
    "0000000000000000000000000000000000000000000000000000000000000080",
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85",
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa",
};

TEST(Ed25519, VerifyRefusesSAtOrAboveTheGroupOrder) {
    const auto& c = RFC8032[1];
    auto sig = from_hex(c.sig), pub = from_hex(c.pub), msg = from_hex(c.msg);
    ASSERT_EQ(ed25519_verify_with_key(sig.data(), msg.data(), msg.size(), pub.data()), 0);
    // S + L passes the old top-bits check and the group equation alike: a second signature.
    auto l = from_hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
    auto plus_l = sig;
    unsigned carry = 0;
    for (int i = 0; i < 32; ++i) {
        carry += plus_l[32 + i] + l[i];
        plus_l[32 + i] = static_cast<uint8_t>(carry);
        carry >>= 8;
    }
    ASSERT_EQ(plus_l[63] & 0xe0, 0);
    EXPECT_EQ(ed25519_verify_with_key(plus_l.data(), msg.data(), msg.size(), pub.data()), 2);
    auto exactly_l = sig;
    std::copy(l.begin(), l.end(), exactly_l.begin() + 32);
    EXPECT_EQ(ed25519_verify_with_key(exactly_l.data(), msg.data(), msg.size(), pub.data()), 2);
}

TEST(Ed25519, SmallOrderKeysAreRefusedEverywhere) {
    // (R = identity, S = 0) satisfies the equation for every message under a key of small order.
    std::vector<uint8_t> forged(64, 0);
    forged[0] = 1;
    const uint8_t msg[] = {'h', 'i'};
    // an unclamped scalar (as chain-derived keys are): its low bits survive a product
    auto unclamped = from_hex("3930000000000000000000000000000000000000000000000000000000000011");
    for (const char* hex : SMALL_ORDER) {
        auto key = from_hex(hex);
        SCOPED_TRACE(hex);
        EXPECT_EQ(ed25519_verify_with_key(forged.data(), msg, sizeof msg, key.data()), 2);
        uint8_t shared[64];
        EXPECT_EQ(ed25519_key_agreement(shared, unclamped.data(), key.data()), 3);
    }
}

TEST(Ed25519, KeyAgreementIgnoresATorsionPartOfThePeerKey) {
    using namespace corvenative_crypto::ed25519_detail;
    auto d = from_hex("3930000000000000000000000000000000000000000000000000000000000011");
    auto q = from_hex(RFC8032[1].pub);
    Point qp, tp, sum;
    ASSERT_TRUE(decode_point(qp, q.data()));
    ASSERT_TRUE(decode_point(tp, from_hex(SMALL_ORDER[4]).data()));
    point_add(sum, qp, tp);
    uint8_t mixed[32];
    encode_point(mixed, sum);
    uint8_t clean[64], tainted[64];
    ASSERT_EQ(ed25519_key_agreement(clean, d.data(), q.data()), 0);
    ASSERT_EQ(ed25519_key_agreement(tainted, d.data(), mixed), 0);
    // The same secret: the answer does not depend on d mod 8, so the peer learns nothing of it.
    EXPECT_EQ(to_hex(clean, 64), to_hex(tainted, 64));
}

// Signing takes its nonce from SHA-512(private scalar || message); vectors of our own, made with
// an independent big-integer implementation of the same construction.
TEST(Ed25519, SignWithKeyVectors) {
    struct Case {
        const char *priv, *pub, *msg, *sig;
    };
    const Case cases[] = {
        {"307c83864f2833cb427a2ef1c00a013cfdff2768d980c0a3a520f006904de94f",
         "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
         "b7652e639e8452310a3e1125dadb7a299076c453fc811a7031ceafcd45bec0855c74c70238998bf3b7bdd295a6317379"
         "03fa253281b7339ffda5e23f2fc43005"},
        {"307c83864f2833cb427a2ef1c00a013cfdff2768d980c0a3a520f006904de94f",
         "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "72",
         "6568bba78087a14d0ff52a3f634f43bdeae80b92c985948ff308097b04f93db2c1a6cfd2df324d3af0c8d2ac79f1dff1"
         "14ba1c4ea8ddd5cbc133f64d1bef8f0d"},
        // a derived-style scalar, not clamped
        {"3930000000000000000000000000000000000000000000000000000000000010",
         "e67442b1b86b9801e0eda17eba46c7472e37ad249c4acd2f59518ef09a968b6f", "616263",
         "1565ca06b0e3932f17f56e70de8dabe12818dd22f8d433bf2466ccacc362a94638089c6dbec449edd12a3f4f168a6bfb"
         "7afd1166c0cc8cf0c8816b373491ba08"},
    };
    for (const auto& c : cases) {
        auto priv = from_hex(c.priv), msg = from_hex(c.msg);
        uint8_t pub[32], sig[64];
        ed25519_public_key_from_private(pub, priv.data());
        EXPECT_EQ(to_hex(pub, 32), c.pub);
        ed25519_sign_with_key(sig, msg.data(), msg.size(), pub, priv.data());
        EXPECT_EQ(to_hex(sig, 64), c.sig);
        EXPECT_EQ(ed25519_verify_with_key(sig, msg.data(), msg.size(), pub), 0);
    }
}

TEST(Ed25519, CreatedKeysSignAndAgree) {
    chaincrypto_install_hash(std::make_shared<Cryptlib>());
    std::mt19937 rng(7);
    for (int round = 0; round < 20; ++round) {
        uint8_t pa[32], sa[32], pb[32], sb[32];
        ASSERT_EQ(ed25519_create_key_pair(pa, sa), 0);
        ASSERT_EQ(ed25519_create_key_pair(pb, sb), 0);
        EXPECT_EQ(sa[0] & 7, 0);
        EXPECT_EQ(sa[31] & 0xc0, 0x40);
        std::vector<uint8_t> msg(rng() % 300);
        for (auto& b : msg) b = static_cast<uint8_t>(rng());
        uint8_t sig[64];
        ed25519_sign_with_key(sig, msg.data(), msg.size(), pa, sa);
        EXPECT_EQ(ed25519_verify_with_key(sig, msg.data(), msg.size(), pa), 0);
        EXPECT_EQ(ed25519_verify_with_key(sig, msg.data(), msg.size(), pb), 2);
        uint8_t s1[64], s2[64];
        ASSERT_EQ(ed25519_key_agreement(s1, sa, pb), 0);
        ASSERT_EQ(ed25519_key_agreement(s2, sb, pa), 0);
        EXPECT_EQ(to_hex(s1, 64), to_hex(s2, 64));
    }
    chaincrypto_remove_hash();
}

TEST(Ed25519, KeyAgreementVectorAndRefusals) {
    auto a = from_hex("307c83864f2833cb427a2ef1c00a013cfdff2768d980c0a3a520f006904de94f");
    auto peer = from_hex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
    uint8_t shared[64];
    ASSERT_EQ(ed25519_key_agreement(shared, a.data(), peer.data()), 0);
    EXPECT_EQ(to_hex(shared, 64),
              "e1d0b673e448315aadd11857de73078334728db7d4ef052e32d53367d0bf7ca55cfdd256b9530efa77c433f2309529e2"
              "fd7c31f09c49a51f161f8e244c9540ef");
    std::vector<uint8_t> no_point(32, 0);
    no_point[0] = 2;
    EXPECT_EQ(ed25519_key_agreement(shared, a.data(), no_point.data()), 3);
    // the identity (y = 1) and the point of order 2 (y = -1) carry no secret
    std::vector<uint8_t> identity(32, 0);
    identity[0] = 1;
    EXPECT_EQ(ed25519_key_agreement(shared, a.data(), identity.data()), 3);
    auto order2 = from_hex("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
    EXPECT_EQ(ed25519_key_agreement(shared, a.data(), order2.data()), 3);
}

TEST(Ed25519, KeyPairNeedsAnInstalledProviderAndCountsUses) {
    ASSERT_EQ(chaincrypto_provider(), nullptr);
    uint8_t p[32], s[32];
    EXPECT_EQ(ed25519_create_key_pair(p, s), 4);
    auto first = std::make_shared<Cryptlib>();
    auto second = std::make_shared<Cryptlib>();
    chaincrypto_install_hash(first);
    chaincrypto_install_hash(second);  // replaces the first
    EXPECT_EQ(chaincrypto_provider(), second);
    EXPECT_EQ(first.use_count(), 1);
    chaincrypto_remove_hash();
    EXPECT_EQ(chaincrypto_provider(), second);  // one use left
    chaincrypto_remove_hash();
    EXPECT_EQ(chaincrypto_provider(), nullptr);
    chaincrypto_remove_hash();  // more removals than installs change nothing
    // a failing generator is reported
    auto healthy = std::make_shared<bool>(true);
    chaincrypto_install_hash(std::make_shared<Cryptlib>([healthy](uint8_t* out, size_t n) {
        std::fill(out, out + n, 3);
        return *healthy;
    }));
    *healthy = false;
    EXPECT_EQ(ed25519_create_key_pair(p, s), 4);
    chaincrypto_remove_hash();
}

TEST(Ed25519, StatusesMapToVoiceErrorCodes) {
    const std::pair<int, uint32_t> cases[] = {{0, 0},       {1, 4864},   {4, 4867},   {101, 4868}, {106, 4873},
                                              {107, 1796},  {108, 4874}, {115, 4881}, {5, 1796},   {116, 1796},
                                              {-1, 1796},   {100, 1796}};
    for (auto [status, code] : cases) EXPECT_EQ(chainStatusToErrorCode(status), code) << status;
}

TEST(GenericKey, EqualityAndHash) {
    using com::corvelant3::cv3cert::Public_Key;
    uint8_t a[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    uint8_t b[32] = {1, 2, 3, 4, 5, 6, 7, 8, 10};
    Public_Key empty1, empty2;
    empty2.key[0] = 9;  // bytes of an empty key do not count
    EXPECT_EQ(empty1, empty2);
    EXPECT_EQ(Public_Key::held(a), Public_Key::held(a));
    EXPECT_NE(Public_Key::held(a), Public_Key::held(b));
    EXPECT_NE(Public_Key::held(a), empty1);
    std::hash<Public_Key> h;
    EXPECT_EQ(h(empty2), 0u);
    EXPECT_EQ(h(Public_Key::held(a)), 0x0807060504030201u);
    std::unordered_set<Public_Key> set{Public_Key::held(a), Public_Key::held(b), Public_Key::held(a)};
    EXPECT_EQ(set.size(), 2u);
}
