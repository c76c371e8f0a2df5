// Random and mutated inputs through every reader of outside bytes: nothing may crash, hang or
// read out of bounds (the sanitizers watch), and every refusal must come as a status or the
// documented exception.
#include <gtest/gtest.h>

#include <random>
#include <system_error>

#include "chain_issuer/chain_issuer.h"
#include "corvelant_common_lib/src/encryption/base64.h"
#include "corvelant_common_lib/src/encryption/cert_chain.h"
#include "corvelant_common_lib/src/encryption/cryptlib.h"
#include "corvelant_common_lib/src/encryption/ed25519.h"
#include "corvelant_common_lib/src/encryption/key_manager.h"

using namespace com::corvelant3::cv3cert;

namespace {

// Works on its own copy, so the caller's good bytes stay intact for the next round. One to four
// edits are applied in turn. Once a cut has emptied the vector, just an insertion still has an
// effect. Edits may cancel out or write the value that was already there, so the result can equal
// the input, and callers must not expect each mutated input to be refused.
std::vector<uint8_t> mutate(std::mt19937& rng, std::vector<uint8_t> v) {
    int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
        switch (rng() % 4) {
            case 0:
                // Shifting by 0 to 7 flips a single bit: a shift of 3 gives the mask 0x08.
                if (!v.empty()) v[rng() % v.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
                break;
            case 1:
                // The remainder is below the current size, so this always shortens, possibly to
                // nothing. The check for empty keeps the modulo from dividing by zero.
                if (!v.empty()) v.resize(rng() % v.size());
                break;
            case 2: v.insert(v.begin() + static_cast<long>(v.empty() ? 0 : rng() % v.size()), static_cast<uint8_t>(rng())); break;
            default:
                if (!v.empty()) v[rng() % v.size()] = static_cast<uint8_t>(rng());
                break;
        }
    }
    return v;
}

// The length runs from 0 to max inclusive. The + 1 makes max reachable and keeps the divisor above
// zero when max is 0.
std::vector<uint8_t> noise_bytes(std::mt19937& rng, size_t max) {
    std::vector<uint8_t> v(rng() % (max + 1));
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

}  // namespace

TEST(BadInput, ChainReaderSurvivesRandomAndMutatedChains) {
    // A fixed seed repeats the same stream of random numbers on each run.
    std::mt19937 rng(1234);
    chain_issuer::Chain_Issuer issuer;
    // The second window, 200 to 900, lies inside the first, 100 to 1000, so the mutations start
    // from a chain that parses.
    const auto good = issuer
                          .issue({{0, "a", 100, 1000}, {1, "*.example.com", 200, 900}})
                          .bytes;
    // Two of three rounds, 1000 of the 1500, start from the good chain, and some of those may
    // still parse. The count feeds the upper bound after the loop.
    int accepted = 0;
    for (int i = 0; i < 1500; ++i) {
        auto bytes = i % 3 == 0 ? noise_bytes(rng, 2100) : mutate(rng, good);
        // Pure noise would mostly stop at the version check. Setting the version byte to 1 lets it
        // reach the checks on size and blocks.
        if (i % 3 == 0 && !bytes.empty()) bytes[0] = 1;
        std::unique_ptr<Chain> chain;
        int status = chain_parse(chain, issuer.root(), bytes.data(), static_cast<uint32_t>(bytes.size()));
        // The output pointer must be set exactly when the status is 0, so callers may test either
        // one.
        EXPECT_EQ(status == 0, chain != nullptr);
        if (status == 0) {
            ++accepted;
            std::vector<Root_Key_Record> keys;
            // Parsing already refuses key material that yields no usable key, so derivation under
            // the same root must succeed for a chain that parsed.
            EXPECT_EQ(Chain::deriveBlockKeys(chain.get(), issuer.root(), keys), 0);
        } else {
            EXPECT_NE(chainStatusToErrorCode(status), 0u);
        }
    }
    // a mutation that only truncates to whole blocks still parses; most must not
    EXPECT_LT(accepted, 300);
}

TEST(BadInput, Base64DecodersSurviveRandomText) {
    std::mt19937 rng(99);
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
    for (int i = 0; i < 3000; ++i) {
        std::string text(rng() % 80, '\0');
        // Odd rounds use just alphabet characters and '=', which gets further into the decoders.
        // Even rounds use any byte value, NUL included.
        for (auto& c : text) c = i % 2 ? alphabet[rng() % alphabet.size()] : static_cast<char>(rng());
        try {
            auto out = corvenative_crypto::base64_decode(text);
            // Any text that is accepted must be the exact encoding of its bytes, so two texts
            // can't decode to the same value. One trailing NUL is the exception, and it is cut off
            // before comparing.
            EXPECT_EQ(corvenative_crypto::base64_encode(out), !text.empty() && text.back() == '\0' ? text.substr(0, text.size() - 1) : text);
        } catch (const std::system_error&) {
        }
        // Up to 79 characters can stand for far more than 8 bytes, so the capacity check gets
        // exercised as well as the text checks.
        uint8_t small[8];
        try {
            EXPECT_LE(corvenative_crypto::base64_decode_into(text.data(), text.size(), small, sizeof small), 8u);
        } catch (const std::system_error&) {
        }
        unsigned char out[64];
        // Holds the capacity on the way in and the decoded length on the way out, so it has to be
        // set again before the next call.
        unsigned long n = sizeof out;
        if (cryptlib_base64_decode(reinterpret_cast<const unsigned char*>(text.data()), text.size(), out, &n) == CRYPT_OK) {
            EXPECT_LE(n, sizeof out);
        }
        n = 16;
        if (cryptlib_base64_decode_strict(reinterpret_cast<const unsigned char*>(text.data()), text.size(), out, &n) ==
            CRYPT_OK) {
            EXPECT_LE(n, 16u);
        }
    }
}

TEST(BadInput, KeyTextsAndSignaturesSurviveNoise) {
    std::mt19937 rng(5);
    KeyManager made(RandomNumber::threadInstance());
    const std::string pair = made.getKeyText2();
    const auto pub = corvenative_crypto::base64_decode(made.getKeyText());
    const uint8_t digest[32] = {1, 2, 3};
    for (int i = 0; i < 400; ++i) {
        std::vector<uint8_t> raw(pair.begin(), pair.end());
        std::string text = i % 2 ? std::string(pair) : std::string();
        auto mutated = mutate(rng, raw);
        text.assign(mutated.begin(), mutated.end());
        uint32_t error = 0;
        KeyManager k(text, error);
        // Whatever the damage, the constructor must report success or this one error code.
        EXPECT_TRUE(error == 0 || error == 1538u);

        std::unique_ptr<EccPublicKey> key;
        auto bytes = i % 2 ? mutate(rng, pub) : noise_bytes(rng, 120);
        if (EccPublicKey::import(bytes.data(), bytes.size(), key) == CRYPT_OK) {
            // Starts as true so that verify has to write false itself, even when it returns an
            // error status, which is ignored here.
            bool valid = true;
            auto sig = noise_bytes(rng, 100);
            (void)key->verify(sig.data(), sig.size(), digest, valid);
            EXPECT_FALSE(valid);
        }
        auto sig = noise_bytes(rng, 64);
        // Noise may be shorter than 64 bytes. The call takes no signature length, so the buffer is
        // padded with zeros to the full size, as the key is to 32 bytes below.
        sig.resize(64);
        auto edkey = noise_bytes(rng, 32);
        edkey.resize(32);
        // A noise signature must give 2, whether or not the noise key is a usable one.
        EXPECT_EQ(ed25519_verify_with_key(sig.data(), digest, sizeof digest, edkey.data()), 2);
        uint8_t shared[64];
        // The digest bytes stand in as the private key. Noise may or may not be an acceptable
        // public key, so both outcomes are allowed.
        int s = ed25519_key_agreement(shared, digest, edkey.data());
        EXPECT_TRUE(s == 0 || s == 3);
    }
}
