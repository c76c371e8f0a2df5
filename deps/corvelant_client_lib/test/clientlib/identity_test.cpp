#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "clientlib/identity_text.h"
#include "clientlib_api/cv3client.h"
#include "corvelant_common_lib/src/encryption/base64.h"
#include "corvelant_common_lib/src/encryption/cryptlib.h"
#include "corvelant_common_lib/src/encryption/key_manager.h"
#include "corvelant_common_lib/src/encryption/security_level.h"

namespace {
using identity_text::ParsedIdentity;

class Identity : public ::testing::Test {
protected:
    void SetUp() override {
        ClientUIFunctions ui{};
        ClientUIFunctionsRare rare{};
        ASSERT_EQ(cv3client_initClientLib(&ui, &rare, 0, nullptr, ""), 0u);
    }
    void TearDown() override { cv3client_destroyClientLib(); }

    std::string take(char* text) {
        std::string out = text ? text : "";
        cv3client_freeMemory(text);
        return out;
    }
};

TEST_F(Identity, TextRoundTripKeepsKeyAndOffset) {
    KeyManager key(RandomNumber::threadInstance());
    std::string text = identity_text::makeIdentityText(key.getKeyText2(), 4711);
    EXPECT_EQ(text.rfind("4711V", 0), 0u);
    ParsedIdentity parsed;
    ASSERT_TRUE(identity_text::parseIdentityText(text, parsed));
    EXPECT_EQ(parsed.keyOffset, 4711u);
    EXPECT_EQ(parsed.key->getKeyText(), key.getKeyText());
    // The stored text does not show the key-pair text.
    std::vector<uint8_t> stored = corvenative_crypto::base64_decode(text.substr(5));
    EXPECT_NE(std::string(stored.begin(), stored.end()), key.getKeyText2());
}

TEST_F(Identity, ScrambleIsUndoneByUnscramble) {
    KeyManager key(RandomNumber::threadInstance());
    std::string pair = key.getKeyText2();
    ASSERT_GT(pair.size(), 100u);
    std::vector<uint8_t> buffer(2048, 0);
    std::memcpy(buffer.data(), pair.data(), pair.size());
    identity_text::scramble(buffer.data(), pair.size());
    std::string encoded = corvenative_crypto::base64_encode(buffer.data(), pair.size());
    identity_text::unscramble(buffer.data(), buffer.size(), encoded.size());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data())), pair);
}

TEST_F(Identity, MalformedTextsAreRefused) {
    KeyManager key(RandomNumber::threadInstance());
    std::string good = identity_text::makeIdentityText(key.getKeyText2(), 0);
    std::string body = good.substr(2);
    const std::string cases[] = {
        "12345",                            // no "V"
        "V" + body,                         // no number
        "1x2V" + body,                      // not decimal
        "-1V" + body,                       // sign
        "18446744073709551616V" + body,     // above 64 bits
        "5V",                               // no key
        "5V" + body.substr(0, body.size() - 1),  // broken base64
        "5VQUJD",                           // decodes, but no key
    };
    for (const auto& text : cases) {
        ParsedIdentity parsed;
        EXPECT_FALSE(identity_text::parseIdentityText(text, parsed)) << text;
    }
    ParsedIdentity zero;
    EXPECT_TRUE(identity_text::parseIdentityText(good, zero));  // offset 0 is accepted
    EXPECT_EQ(zero.keyOffset, 0u);
    int level = 0;
    EXPECT_EQ(cv3client_getIdentitySecurityLevel("5V", &level), 519u);
}

TEST_F(Identity, CreateImproveAndUniqueIdentifier) {
    char* created = nullptr;
    ASSERT_EQ(cv3client_createIdentity(&created), 0u);
    std::string identity = take(created);
    int level = 0;
    ASSERT_EQ(cv3client_getIdentitySecurityLevel(identity.c_str(), &level), 0u);
    EXPECT_GE(level, 8);

    char* same = nullptr;
    ASSERT_EQ(cv3client_improveIdentitySecurityLevel(identity.c_str(), level, &same), 0u);
    EXPECT_EQ(take(same), identity);

    char* better = nullptr;
    ASSERT_EQ(cv3client_improveIdentitySecurityLevel(identity.c_str(), level + 2, &better), 0u);
    std::string improved = take(better);
    int newLevel = 0;
    ASSERT_EQ(cv3client_getIdentitySecurityLevel(improved.c_str(), &newLevel), 0u);
    EXPECT_GE(newLevel, level + 2);

    char* uid1 = nullptr;
    char* uid2 = nullptr;
    ASSERT_EQ(cv3client_identityStringToUniqueIdentifier(identity.c_str(), &uid1), 0u);
    ASSERT_EQ(cv3client_identityStringToUniqueIdentifier(improved.c_str(), &uid2), 0u);
    std::string uid = take(uid1);
    EXPECT_EQ(uid.size(), 28u);
    EXPECT_EQ(take(uid2), uid);  // the key pair is unchanged
}

TEST_F(Identity, ImprovingOffsetZeroStartsTheSearchAtOne) {
    KeyManager key(RandomNumber::threadInstance());
    const std::string zero = identity_text::makeIdentityText(key.getKeyText2(), 0);
    // Level 0 holds at every offset, so offset 0 already "reaches" it; the text must still move on.
    char* improved = nullptr;
    ASSERT_EQ(cv3client_improveIdentitySecurityLevel(zero.c_str(), 0, &improved), 0u);
    const std::string text = take(improved);
    EXPECT_EQ(text.substr(0, 2), "1V");
    EXPECT_EQ(text.substr(2), zero.substr(2));  // same key pair
}

TEST_F(Identity, UniqueIdentifierToFileName) {
    char* name = nullptr;
    ASSERT_EQ(cv3client_uniqueIdentifierToFileName("AAAAAAAAAAAAAAAAAAAAAAAAAAA=", &name), 0u);
    EXPECT_EQ(take(name), std::string(40, 'a'));
    std::vector<uint8_t> digest(20);
    digest[0] = 0x1f;
    digest[19] = 0xf0;
    ASSERT_EQ(cv3client_uniqueIdentifierToFileName(corvenative_crypto::base64_encode(digest).c_str(), &name), 0u);
    std::string text = take(name);
    EXPECT_EQ(text.substr(0, 2), "bp");
    EXPECT_EQ(text.substr(38), "pa");
    for (const char* bad : {"", "AAAA", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==", "not base64!"})
        EXPECT_EQ(cv3client_uniqueIdentifierToFileName(bad, &name), 1540u) << bad;
}
}  // namespace
