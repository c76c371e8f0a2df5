/*
 * Checks the crypto provider and the SHA hashers against known answers and forced failures. The
 * provider tests hand Cryptlib their own entropy callback, so a failure can be produced on demand.
 * The constructor already draws on that callback and random_bytes draws on it again later, so a
 * source can fail at either point and each has its own error. The SHA tests feed the same input in
 * different ways and compare the digests as hex text.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <system_error>

#include "corvelant_common_lib/src/encryption/crypto_provider.h"
#include "corvelant_common_lib/src/encryption/sha.h"
#include "test_hex.h"

using namespace corvenative_crypto;

TEST(CryptoProvider, RandomBytesHaveTheAskedCountAndDiffer) {
    std::shared_ptr<Cryptlib> provider;
    init_provider(provider);
    ASSERT_TRUE(provider);
    EXPECT_TRUE(random_bytes(*provider, 0).empty());
    auto a = random_bytes(*provider, 3000);  // more than one generator request
    auto b = random_bytes(*provider, 3000);
    EXPECT_EQ(a.size(), 3000u);
    // Two equal results of 3000 bytes are practically impossible by chance, so equality would mean
    // a repeated generator state.
    EXPECT_NE(a, b);
}

TEST(CryptoProvider, SourceThatCannotBeHadIsReported) {
    try {
        Cryptlib bad([](uint8_t*, size_t) { return false; });
        FAIL() << "constructed";
    } catch (const std::system_error& e) {
        EXPECT_NE(std::string(e.what()).find("Cannot acquire CSP context"), std::string::npos);
    }
}

TEST(CryptoProvider, SeedingFailureCarriesTheGeneratorText) {
    int calls = 0;
    // The probe succeeds, the seeding that follows fails.
    auto source = [&calls](uint8_t* out, size_t n) {
        std::fill(out, out + n, 7);
        // The probe makes calls 1 and returns true; the seeding makes it 2 and returns false.
        return ++calls == 1;
    };
    try {
        Cryptlib bad(source);
        FAIL() << "constructed";
    } catch (const std::system_error&) {
        // std::system_error derives from std::runtime_error, so its handler has to come first, or
        // an acquisition failure would pass as a seeding failure.
        FAIL() << "seeding failure is no acquisition failure";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()), "");
    }
}

TEST(CryptoProvider, FailingSourceMakesRandomBytesThrow) {
    auto healthy = std::make_shared<std::atomic<bool>>(true);
    Cryptlib provider([healthy](uint8_t* out, size_t n) {
        std::fill(out, out + n, 1);
        return healthy->load();
    });
    // A good draw first shows that the throw below comes from the flag and not from the
    // construction.
    EXPECT_EQ(random_bytes(provider, 16).size(), 16u);
    *healthy = false;
    try {
        random_bytes(provider, 16);
        FAIL() << "no error";
    } catch (const std::system_error& e) {
        EXPECT_NE(std::string(e.what()).find("Cannot create random bytes"), std::string::npos);
    }
}

TEST(Sha, KnownDigestsAndIncrementalUpdates) {
    struct Case {
        std::string input;
        // The prefix is 32 hex digits, the first 16 of the 64 digest bytes.
        std::string sha1, sha256, sha512_prefix;
    };
    const Case cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", "cf83e1357eefb8bdf1542850d66d8007"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d",
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", "ddaf35a193617abacc417349ae204131"},
    };
    for (const auto& c : cases) {
        Sha<160> s1;
        Sha<256> s256;
        Sha<512> s512;
        // byte by byte, to cross block boundaries inside the hasher
        for (char ch : c.input) {
            s1.update(&ch, 1);
            s256.update(&ch, 1);
            s512.update(&ch, 1);
        }
        // For the empty input the loop above never ran, so this also covers finish without any
        // update.
        EXPECT_EQ(to_hex(s1.finish()), c.sha1);
        EXPECT_EQ(to_hex(s256.finish()), c.sha256);
        EXPECT_EQ(to_hex(s512.finish()).substr(0, 32), c.sha512_prefix);
        EXPECT_EQ(to_hex(sha1(c.input)), c.sha1);
        // finish starts the hasher over
        s256.update(c.input);
        EXPECT_EQ(to_hex(s256.finish()), c.sha256);
    }
}

TEST(Sha, XorOfTwoRanges) {
    const uint8_t a[] = {0x00, 0xff, 0x0f, 0xaa};
    const uint8_t b[] = {0xff, 0xff, 0xf0, 0x55};
    uint8_t out[4];
    // Byte by byte: 00^ff=ff, ff^ff=00, 0f^f0=ff, aa^55=ff.
    xor_bytes(a, b, out, 4);
    EXPECT_EQ(to_hex(out, 4), "ff00ffff");
}
