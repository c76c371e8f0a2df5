/*
 * Checks that a sealed value opens only under its own key, table and row key, and that both
 * sealing paths produce what open_value accepts. A fixed vector pins the byte layout apart from
 * the sealing code, because a round trip alone would still pass if sealing and opening changed
 * together. The round trips draw random nonces, so they compare sizes, nonces and opened values,
 * not whole sealed strings.
 */
#include "cv/sync/item_store/value_seal.h"

#include <string>

#include <gtest/gtest.h>

#include "corvelant_common_lib/src/encryption/crypto_provider.h"

namespace {

using namespace com::corvelant::client::ui::sync;

// Expects an even number of hex digits: "64" becomes the byte 100, the vector's first nonce byte.
std::string from_hex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::array<uint8_t, 32> key_0_to_31() {
    std::array<uint8_t, 32> key{};
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i);
    return key;
}

// The vector of docs/local-item-store.md, computed with an independent AES-GCM implementation:
// nonce 100..111, associated data "ProtobufItems" NUL "1", value "bookmark".
const std::string kVector = from_hex("6465666768696a6b6c6d6e6f2a74b10d148824f5fc4cd4a6b4de43591da5cad5c2825507");

TEST(ValueSeal, OpensTheDocumentedVectorOnlyInItsOwnRow) {
    const auto key = key_0_to_31();
    EXPECT_EQ(open_value(key, "ProtobufItems", "1", kVector), std::optional<std::string>("bookmark"));
    EXPECT_FALSE(open_value(key, "ProtobufItems", "2", kVector));
    // Table and row key join to the same letters as in the real row, so only the position of the
    // separator makes this fail.
    EXPECT_FALSE(open_value(key, "ProtobufItems1", "", kVector));
    EXPECT_FALSE(open_value(key, "AccountData", "1", kVector));
    auto other = key;
    other[0] ^= 1;
    EXPECT_FALSE(open_value(other, "ProtobufItems", "1", kVector));
    // The vector has 36 bytes. Below 28 open_value returns before decrypting; from 28 to 35 it
    // takes the last 16 bytes for a tag, which then does not match.
    for (size_t length = 0; length < kVector.size(); ++length)
        EXPECT_FALSE(open_value(key, "ProtobufItems", "1", kVector.substr(0, length))) << length;
}

TEST(ValueSeal, EachSealHasAFreshNonce) {
    Cryptlib random;
    const auto key = key_0_to_31();
    // The explicit length keeps the NUL and what follows it; built from the bare literal, the
    // string would end after the first letter.
    const std::string a = seal_value(key, random, "T", "k", std::string("v\0v", 3));
    const std::string b = seal_value(key, random, "T", "k", std::string("v\0v", 3));
    EXPECT_EQ(a.size(), kSealNonceBytes + 3 + kSealTagBytes);
    EXPECT_NE(a.substr(0, kSealNonceBytes), b.substr(0, kSealNonceBytes));
    EXPECT_EQ(open_value(key, "T", "k", b), std::optional<std::string>(std::string("v\0v", 3)));
    // An empty value seals to 28 bytes and opens to an empty string, which must stay distinct from
    // the empty optional of a failure.
    EXPECT_EQ(open_value(key, "T", "k", seal_value(key, random, "T", "k", "")), std::optional<std::string>(""));
}

// One keying for many values: each opens in its own row only, whatever came before it.
TEST(ValueSeal, SealerKeyedOnceSealsLikeSealValue) {
    Cryptlib random;
    const auto key = key_0_to_31();
    Value_Sealer sealer(key, random);
    // Lengths go up and down and one value repeats, so anything the sealer carried over from the
    // value before would show.
    const std::string values[] = {"bookmark", "", std::string(1000, 'x'), std::string("a\0b", 3), "bookmark"};
    std::string previous_nonce;
    for (size_t i = 0; i < std::size(values); ++i) {
        const std::string row = std::to_string(i + 1);
        const std::string sealed = sealer.seal("ProtobufItems", row, values[i]);
        EXPECT_EQ(sealed.size(), kSealNonceBytes + values[i].size() + kSealTagBytes);
        EXPECT_EQ(open_value(key, "ProtobufItems", row, sealed), std::optional<std::string>(values[i])) << i;
        EXPECT_FALSE(open_value(key, "ProtobufItems", row + "0", sealed)) << i;
        EXPECT_NE(sealed.substr(0, kSealNonceBytes), previous_nonce);
        previous_nonce = sealed.substr(0, kSealNonceBytes);
    }
}

}  // namespace
