// Key usages and public keys between the library's records and the back end's messages, and the
// fingerprint of a public key.
#include <gtest/gtest.h>

#include <stdexcept>

#include "Crypto_Test_Support.h"
#include "crypto/Key_Conversions.h"

namespace messenger_crypto_test {
namespace {

using namespace com::corvelant::messenger;
using crypto::Key_Usage;

// Also accepts types derived from std::logic_error, so the text comparison is what pins the exact
// failure.
template <typename Call>
void expect_logic_error(Call call, const char* text) {
    try {
        call();
        ADD_FAILURE() << "no exception, expected " << text;
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), text);
    }
}

// The library and the back end have separate enums that must agree number by number. Numbers
// outside 1 to 6 throw instead of passing through, so adding a usage on one side only shows up
// here.
TEST(Messenger_Key_Conversions, Usage_Numbers_Map_One_To_Six_Unchanged) {
    for (int value = 1; value <= 6; ++value) {
        EXPECT_EQ(static_cast<int>(keys::to_api_key_usage(static_cast<Key_Usage>(value))), value);
    }
    for (int value : {0, 7, -1, 8}) {
        expect_logic_error([&] { (void)keys::to_api_key_usage(static_cast<Key_Usage>(value)); },
                           "Key_Usage unknown value.");
    }
}

// Builds one key per usage, filled with 1, 2, 3 and so on, so a swapped or lost key shows in its
// bytes. The second key is just 3 bytes long.
google::protobuf::RepeatedPtrField<api::PublicKey> messages(std::initializer_list<int> usages) {
    google::protobuf::RepeatedPtrField<api::PublicKey> field;
    uint8_t fill = 1;
    for (int usage : usages) {
        api::PublicKey* key = field.Add();
        // The cast lets a test store numbers that have no valid usage, such as 7 or -2.
        key->set_key_usage(static_cast<api::KeyUsage>(usage));
        // Lengths are not checked here: a short key passes unchanged.
        key->set_public_key(std::string(fill == 2 ? 3 : 32, static_cast<char>(fill)));
        ++fill;
    }
    return field;
}

TEST(Messenger_Key_Conversions, Received_Keys_Keep_Order_Bytes_And_Usages) {
    const auto keys = keys::from_api_public_keys(messages({3, 4, 6}));
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys[0].public_key, crypto::Bytes(32, 1));
    EXPECT_EQ(keys[0].key_usage, Key_Usage::IDENTITY_ENCRYPT);
    EXPECT_EQ(keys[1].public_key, crypto::Bytes(3, 2));
    EXPECT_EQ(keys[1].key_usage, Key_Usage::IDENTITY_SIGN);
    EXPECT_EQ(keys[2].key_usage, Key_Usage::GROUP_SIGN);
    EXPECT_TRUE(keys::from_api_public_keys(messages({})).empty());

    // One unknown usage refuses the whole list, wherever it stands.
    for (auto list : {messages({3, 0}), messages({0, 3}), messages({4, 7, 3}), messages({-2})}) {
        expect_logic_error([&] { (void)keys::from_api_public_keys(list); }, "KeyUsage unknown value.");
    }
}

// Keys are flattened identity by identity and pair by pair, so index 2 is the first pair of bob.
// Each public and private key has its own fill byte, which shows where any byte in the output came
// from.
TEST(Messenger_Key_Conversions, Identity_Keys_Give_Only_Public_Halves_In_Order) {
    std::vector<keys::Identity_Keys> identities(2);
    identities[0].identity = {"alice", "dc1"};
    identities[0].key_pairs.emplace_back(crypto::Bytes(32, 0xa1), crypto::Bytes(32, 0xf1),
                                         Key_Usage::IDENTITY_ENCRYPT);
    identities[0].key_pairs.emplace_back(crypto::Bytes(32, 0xa2), crypto::Bytes(64, 0xf2),
                                         Key_Usage::IDENTITY_SIGN);
    identities[1].identity = {"bob", "dc2"};
    identities[1].key_pairs.emplace_back(crypto::Bytes(32, 0xb1), crypto::Bytes(32, 0xf3),
                                         Key_Usage::GROUP_ENCRYPT);
    identities[1].key_pairs.emplace_back(crypto::Bytes(32, 0xb2), crypto::Bytes(64, 0xf4),
                                         Key_Usage::GROUP_SIGN);
    const auto out = keys::to_api_public_keys(identities);
    // Stops the test on a wrong count, because the loop uses the same index in both four-entry
    // arrays of expected values.
    ASSERT_EQ(out.size(), 4u);
    const uint8_t expected_fill[] = {0xa1, 0xa2, 0xb1, 0xb2};
    const int expected_usage[] = {3, 4, 5, 6};
    for (size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i].public_key(), std::string(32, static_cast<char>(expected_fill[i])));
        EXPECT_EQ(static_cast<int>(out[i].key_usage()), expected_usage[i]);
        // Nothing of a private key in the serialized message.
        const std::string wire = out[i].SerializeAsString();
        for (char secret : {'\xf1', '\xf2', '\xf3', '\xf4'}) {
            // A run of eight equal bytes is searched for because a single one could occur by
            // chance in the message framing. Any private key copied whole, 32 or 64 bytes, would
            // contain such a run.
            EXPECT_EQ(wire.find(std::string(8, secret)), std::string::npos);
        }
    }
    EXPECT_TRUE(keys::to_api_public_keys(std::vector<keys::Identity_Keys>{}).empty());

    // Only the last pair of the last identity is bad, yet the call throws, so no partial list of
    // keys reaches the caller.
    identities[1].key_pairs[1].key_usage = Key_Usage::ACCOUNT_LOCAL_KEY;
    expect_logic_error([&] { (void)keys::to_api_public_keys(identities); },
                       "Key_Usage unknown value.");
}

TEST(Messenger_Key_Conversions, Round_Trip_Through_Messages) {
    // An empty key and a 5-byte key are included because conversion checks no length in either
    // direction; code that uses a received key has to check it.
    const std::vector<keys::Public_Key> original = {
        {crypto::Bytes(32, 7), Key_Usage::IDENTITY_ENCRYPT},
        {crypto::Bytes{}, Key_Usage::PRIVATE_DATA_ENCRYPT},
        {crypto::Bytes(5, 9), Key_Usage::GROUP_SIGN},
    };
    const auto out = keys::to_api_public_keys(original);
    google::protobuf::RepeatedPtrField<api::PublicKey> field(out.begin(), out.end());
    // Through the wire and back.
    api::PublicKeys wire;
    *wire.mutable_keys() = field;
    api::PublicKeys parsed;
    ASSERT_TRUE(parsed.ParseFromString(wire.SerializeAsString()));
    const auto back = keys::from_api_public_keys(parsed.keys());
    // Stops before the index loop, which reads both lists with the same index.
    ASSERT_EQ(back.size(), original.size());
    for (size_t i = 0; i < back.size(); ++i) {
        EXPECT_EQ(back[i].public_key, original[i].public_key);
        EXPECT_EQ(back[i].key_usage, original[i].key_usage);
    }
}

TEST(Messenger_Key_Fingerprint, Sha256_Of_The_Public_Key_Bytes) {
    const crypto::Bytes key = hex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    const crypto::Bytes fingerprint = lib::keys::make_fingerprint(key);
    EXPECT_EQ(fingerprint.size(), 32u);
    // The fingerprint is taken over the raw key bytes, not over their hexadecimal text or a
    // serialized message.
    EXPECT_EQ(fingerprint, crypto::get_crypto_provider().get_hash_engine_by_type(1).hash(key).hash);
    // A fixed, well-known SHA-256 digest. The check above compares two results of the same
    // library, so this one is needed to notice a change of algorithm in both.
    EXPECT_EQ(lib::keys::make_fingerprint(text_bytes("abc")),
              hex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
}

}  // namespace
}  // namespace messenger_crypto_test
