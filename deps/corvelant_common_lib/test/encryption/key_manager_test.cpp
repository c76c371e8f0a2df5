#include <gtest/gtest.h>

#include <thread>

#include "corvelant_common_lib/src/encryption/base64.h"
#include "corvelant_common_lib/src/encryption/cryptlib.h"
#include "corvelant_common_lib/src/encryption/key_manager.h"
#include "corvelant_common_lib/src/encryption/security_level.h"
#include "corvelant_common_lib/src/encryption/sha.h"
#include "corvelant_common_lib/src/errors/error_codes.h"

using namespace identity_level;

TEST(KeyManager, GeneratedKeyRoundTripsThroughItsKeyPairText) {
    KeyManager made(RandomNumber::threadInstance());
    std::string pub = made.getKeyText();
    std::string pair = made.getKeyText2();
    ASSERT_FALSE(pub.empty());
    EXPECT_LE(corvenative_crypto::base64_decode(pub).size(), KeyManager::MAX_PUBLIC_EXPORT);
    EXPECT_LE(corvenative_crypto::base64_decode(pair).size(), KeyManager::MAX_PRIVATE_EXPORT);

    uint32_t error = 99;
    KeyManager imported(pair, error);
    EXPECT_EQ(error, 0u);
    EXPECT_EQ(imported.getKeyText(), pub);
    EXPECT_EQ(imported.getKeyText2(), pair);

    // a signature of the imported key verifies under the exported public key
    const uint8_t msg[] = "message to sign";
    auto sig = imported.sign(msg, sizeof msg, RandomNumber::threadInstance());
    ASSERT_FALSE(sig.empty());
    EXPECT_LE(sig.size(), 128u);
    auto pub_bytes = corvenative_crypto::base64_decode(pub);
    std::unique_ptr<EccPublicKey> key;
    ASSERT_EQ(EccPublicKey::import(pub_bytes.data(), pub_bytes.size(), key), CRYPT_OK);
    corvenative_crypto::Sha<256> sha;
    sha.update(msg, sizeof msg);
    auto digest = sha.finish();
    bool valid = false;
    EXPECT_EQ(key->verify(sig.data(), sig.size(), digest.data(), valid), CRYPT_OK);
    EXPECT_TRUE(valid);
    digest[0] ^= 1;
    EXPECT_EQ(key->verify(sig.data(), sig.size(), digest.data(), valid), CRYPT_OK);
    EXPECT_FALSE(valid);
    EXPECT_NE(key->verify(sig.data(), 5, digest.data(), valid), CRYPT_OK);
    EXPECT_FALSE(valid);
}

// A peer's key ("omega") must be a point of the curve: the curve has prime order, so every
// such point other than infinity (which has no encoding) has the full order.
TEST(KeyManager, PeerKeysOffTheCurveAreRefused) {
    KeyManager made(RandomNumber::threadInstance());
    auto bytes = corvenative_crypto::base64_decode(made.getKeyText());
    std::unique_ptr<EccPublicKey> key;
    ASSERT_EQ(EccPublicKey::import(bytes.data(), bytes.size(), key), CRYPT_OK);
    for (uint8_t flip : {0x01, 0x80}) {
        auto moved = bytes;
        moved.back() ^= flip;  // the last byte of y
        EXPECT_NE(EccPublicKey::import(moved.data(), moved.size(), key), CRYPT_OK) << int(flip);
        EXPECT_EQ(key, nullptr);
    }
}

TEST(KeyManager, BadKeyPairTextsGiveInvalidParameter) {
    KeyManager made(RandomNumber::threadInstance());
    std::string pair = made.getKeyText2();
    std::string too_long = corvenative_crypto::base64_encode(std::vector<uint8_t>(193, 0x30));
    const std::string cases[] = {"", "not base64!", pair.substr(0, pair.size() - 4), made.getKeyText(), too_long,
                                 corvenative_crypto::base64_encode(std::vector<uint8_t>(64, 0))};
    for (const auto& text : cases) {
        uint32_t error = 0;
        KeyManager k(text, error);
        EXPECT_EQ(error, cverr::invalid_parameter) << text;
        EXPECT_TRUE(k.sign(reinterpret_cast<const uint8_t*>("x"), 1, RandomNumber::threadInstance()).empty());
    }
    std::unique_ptr<EccPublicKey> key;
    const uint8_t junk[] = {0x30, 0x03, 0x02, 0x01, 0x01};
    EXPECT_NE(EccPublicKey::import(junk, sizeof junk, key), CRYPT_OK);
    EXPECT_EQ(key, nullptr);
}

TEST(SecurityLevel, LevelOfDigests) {
    struct Case {
        uint8_t b0, b1;
        int level;
    };
    const Case cases[] = {{0x80, 0, 7}, {0x01, 0, 0}, {0x00, 0x01, 8}, {0x00, 0x04, 10}, {0x10, 0xff, 4}};
    for (auto c : cases) {
        uint8_t d[20] = {c.b0, c.b1, 0xff};
        EXPECT_EQ(levelOfDigest(d), c.level) << int(c.b0) << " " << int(c.b1);
    }
    uint8_t zero[20] = {};
    EXPECT_EQ(levelOfDigest(zero), 160);
}

TEST(SecurityLevel, ImprovementFindsTheFirstOffsetAndKeepsOneThatReaches) {
    const std::string pub = "MEwDAgcAAgEgAiEAexamplepublickeytext";
    uint64_t found = improveSecurityLevel(pub, 0, 8);
    ASSERT_GE(found, 1u);
    EXPECT_GE(securityLevel(pub, found), 8);
    for (uint64_t o = 1; o < found; ++o) EXPECT_LT(securityLevel(pub, o), 8) << o;
    EXPECT_EQ(improveSecurityLevel(pub, found, 8), found);
    EXPECT_TRUE(hasSecurityLevel(pub, found, 8));
    // the wanted level is capped at 128, and below that the check is exact
    int level = securityLevel(pub, found);
    EXPECT_TRUE(hasSecurityLevel(pub, found, level));
    EXPECT_FALSE(hasSecurityLevel(pub, found, level + 1));
    EXPECT_TRUE(hasSecurityLevel(pub, found, 0));
}

TEST(SecurityLevel, StopEndsAnImprovementThatCannotFinish) {
    stopImprovement();
    uint64_t result = 0;
    std::thread worker([&] { result = improveSecurityLevel("some key text", 5, 500); });
    while (!improvementRunning()) std::this_thread::yield();
    stopImprovement();
    worker.join();
    EXPECT_GE(result, 5u);
    EXPECT_LT(securityLevel("some key text", result), 128);
}

TEST(SecurityLevel, UniqueIdentifier) {
    EXPECT_EQ(uniqueIdentifier(""), "");
    EXPECT_EQ(uniqueIdentifier("abc"), "qZk+NkcGgWq6PiVxeFDCbJzQ2J0=");
    EXPECT_EQ(uniqueIdentifier("abc").size(), 28u);
}
