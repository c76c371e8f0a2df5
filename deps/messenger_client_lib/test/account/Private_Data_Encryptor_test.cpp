// The backup containers, checked against containers this test seals itself with libsodium and
// libargon2 (ciphertext | tag | nonce; outer keys as the two versions derive them).
#include <gtest/gtest.h>

#include <argon2.h>
#include <sodium.h>

#include <stdexcept>

#include "messenger_client_lib/src/lib/account/Private_Data_Encryptor.h"
#include "keys.pb.h"
#include "private_data.pb.h"

namespace com::corvelant::messenger::lib::account {
namespace {

using crypto::Bytes;
using messenger::keys::Identity_Keys;
using messenger::keys::Public_Private_Key_Pair;

// Both conversions copy by range, so zero bytes inside keys and sealed data survive.
Bytes to_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }
std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Argon2id with 3 passes, 65536 KiB (64 MiB) of memory and 2 lanes, giving the 32 bytes that
// XChaCha20-Poly1305 needs as a key. The encryptors must use the same costs: with any other value
// the containers sealed here would not open.
Bytes argon2(const Bytes& password, const Bytes& salt) {
    Bytes out(32);
    EXPECT_EQ(argon2id_hash_raw(3, 65536, 2, password.data(), password.size(), salt.data(), salt.size(),
                                out.data(), out.size()),
              ARGON2_OK);
    return out;
}

// Seals with a fresh random 24-byte nonce and no additional data. The output is 40 bytes longer
// than the plaintext: 16 for the tag and 24 for the nonce.
Bytes seal(const Bytes& plaintext, const Bytes& key) {
    Bytes nonce(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
    randombytes_buf(nonce.data(), nonce.size());
    Bytes out(plaintext.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES);
    unsigned long long length = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(out.data(), &length, plaintext.data(), plaintext.size(), nullptr, 0,
                                               nullptr, nonce.data(), key.data());
    // libsodium writes the tag right behind the ciphertext, so appending the nonce completes the
    // layout that `open` takes apart.
    out.insert(out.end(), nonce.begin(), nonce.end());
    return out;
}

// Reverses `seal`. The input must hold at least nonce and tag, 40 bytes; below 24 the unsigned
// subtraction for the nonce position would wrap around.
Bytes open(const std::string& sealed, const Bytes& key) {
    const Bytes input = to_bytes(sealed);
    const size_t nonce_at = input.size() - crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
    Bytes out(nonce_at);
    unsigned long long length = 0;
    EXPECT_EQ(crypto_aead_xchacha20poly1305_ietf_decrypt(out.data(), &length, nullptr, input.data(), nonce_at,
                                                         nullptr, 0, input.data() + nonce_at, key.data()),
              0);
    // The buffer was sized for ciphertext and tag. For 100 sealed bytes the nonce starts at 76,
    // and 60 bytes of plaintext remain after this cut.
    out.resize(length);
    return out;
}

// Each tuple is usage, private key, public key, the reverse of the key order in
// Public_Private_Key_Pair's constructor.
std::string keys_message(const std::vector<std::tuple<int, Bytes, Bytes>>& keys) {
    api::PublicPrivateKeys message;
    for (const auto& [usage, private_key, public_key] : keys) {
        auto* key = message.add_keys();
        // The cast takes any number, which lets the malformed cases write usages such as 0 and 7.
        key->set_key_usage(static_cast<api::KeyUsage>(usage));
        key->set_private_key(text(private_key));
        key->set_public_key(text(public_key));
    }
    return message.SerializeAsString();
}

// Only the user name and the secret can be varied, as these are the inputs whose effect on the
// keys the tests check.
Login_Data login(const std::string& user = "alice", const std::string& secret = "s3cret") {
    return Login_Data{user, "hash", "test", secret, false};
}

// Two identities with two pairs and one pair, three usages and a 64-byte signing key, so a round
// trip that mixes up sets, usages or lengths is noticed. The bytes are fillers and not real key
// pairs.
std::vector<Identity_Keys> sample_keys() {
    std::vector<Identity_Keys> keys(2);
    keys[0].identity = {"alice-id", "dc1.test"};
    keys[0].key_pairs.emplace_back(Bytes(32, 1), Bytes(32, 2), crypto::Key_Usage::IDENTITY_ENCRYPT);
    keys[0].key_pairs.emplace_back(Bytes(32, 3), Bytes(64, 4), crypto::Key_Usage::IDENTITY_SIGN);
    keys[1].identity = {"alice-2", "dc1.test"};
    keys[1].key_pairs.emplace_back(Bytes(32, 5), Bytes(32, 6), crypto::Key_Usage::GROUP_ENCRYPT);
    return keys;
}

// Order counts, for the sets as well as for the pairs. The size checks are fatal because the loops
// index both lists with the same position.
void expect_same(const std::vector<Identity_Keys>& got, const std::vector<Identity_Keys>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].identity, want[i].identity);
        ASSERT_EQ(got[i].key_pairs.size(), want[i].key_pairs.size());
        for (size_t k = 0; k < got[i].key_pairs.size(); ++k) {
            EXPECT_EQ(got[i].key_pairs[k].public_key, want[i].key_pairs[k].public_key);
            EXPECT_EQ(got[i].key_pairs[k].private_key, want[i].key_pairs[k].private_key);
            EXPECT_EQ(got[i].key_pairs[k].key_usage, want[i].key_pairs[k].key_usage);
        }
    }
}

// One version-2 set sealed by the test: inner key under Argon2id(secret, salt), pairs under it.
api::IdentityKeySetV2 v2_set(const std::string& secret, const Bytes& salt, const std::string& inner_plain,
                             const std::string& pairs_plain, const Bytes& inner) {
    api::IdentityKeySetV2 set;
    set.mutable_identity_id()->set_identity("alice-id");
    set.mutable_identity_id()->set_datacenter("dc1.test");
    set.set_token_salt(text(salt));
    // Too short a salt skips the derivation; which key seals the field then does not matter. The
    // 15-byte case expects 1900 and not 1921, so the salt's length is what gets reported.
    const Bytes outer = salt.size() >= 16 ? argon2(to_bytes(secret), salt) : Bytes(32, 0);
    set.set_token_encrypted_keys(text(seal(to_bytes(inner_plain), outer)));
    set.set_encrypted_identity_keys(text(seal(to_bytes(pairs_plain), inner)));
    return set;
}

TEST(PrivateDataEncryptorTest, VersionTwoSealsFreshlyAndOpensForTheSecretOnly) {
    Private_Data_Encryptor_V2 encryptor;
    const auto keys = sample_keys();
    const Bytes first = encryptor.encrypt(keys, login());
    const Bytes second = encryptor.encrypt(keys, login());
    // Same keys and same login, yet different bytes: salts, inner keys and nonces are not derived
    // from the input.
    EXPECT_NE(first, second);

    auto [opened, error] = encryptor.decrypt(second, login("someone-else"));  // the user name plays no part
    EXPECT_FALSE(error);
    expect_same(opened, keys);
    auto [again, again_error] = encryptor.decrypt(first, login());
    EXPECT_FALSE(again_error);
    expect_same(again, keys);

    // A wrong secret gives a different outer key, so the inner key's field fails to authenticate
    // and the result is 1921.
    EXPECT_EQ(encryptor.decrypt(first, login("alice", "other secret")).second.value(), 1921);

    // Every set: a 32-byte salt, and an inner key alone (usage 1, 32 bytes, no public half).
    api::PrivateDataV2 container;
    ASSERT_TRUE(container.ParseFromArray(first.data(), static_cast<int>(first.size())));
    ASSERT_EQ(container.identity_keys_size(), 2);
    const auto& set = container.identity_keys(0);
    ASSERT_EQ(set.token_salt().size(), 32u);
    api::PublicPrivateKeys inner;
    // Opened with this test's own Argon2id and libsodium calls, so an encryptor whose two
    // directions agree only with each other would still fail here.
    const Bytes plain = open(set.token_encrypted_keys(), argon2(to_bytes("s3cret"), to_bytes(set.token_salt())));
    ASSERT_TRUE(inner.ParseFromArray(plain.data(), static_cast<int>(plain.size())));
    ASSERT_EQ(inner.keys_size(), 1);
    EXPECT_EQ(inner.keys(0).key_usage(), api::PRIVATE_DATA_ENCRYPT);
    EXPECT_EQ(inner.keys(0).private_key().size(), 32u);
    EXPECT_TRUE(inner.keys(0).public_key().empty());

    // No identities give no bytes at all. Reading such empty data back is an error, 1003, as the
    // malformed cases show.
    EXPECT_TRUE(encryptor.encrypt({}, login()).empty());
}

TEST(PrivateDataEncryptorTest, VersionOneOpensOnlyWithItsUserNameAndSecret) {
    // Built as the old clients did: the account key, then Argon2id over it with the set's salt.
    Bytes user_digest(crypto_hash_sha256_BYTES);
    // The 5 is the length of "alice" without its terminating zero. The digest is the salt of the
    // first derivation, which is how the user name gets into the key.
    crypto_hash_sha256(user_digest.data(), reinterpret_cast<const uint8_t*>("alice"), 5);
    const Bytes account_key = argon2(to_bytes("s3cret"), user_digest);
    const Bytes salt(20, 9);
    // The second derivation uses the account key as the password. A change of name or secret
    // changes the account key, then this key, and the set no longer opens.
    const Bytes outer = argon2(account_key, salt);
    const Bytes inner(32, 0x77);
    api::PrivateDataV1 container;
    auto* set = container.add_identity_keys();
    set->mutable_identity_id()->set_identity("alice-id");
    set->mutable_identity_id()->set_datacenter("dc1.test");
    set->set_token_salt(text(salt));
    set->set_token_encrypted_keys(text(seal(to_bytes(keys_message({{1, inner, {}}})), outer)));
    // Deliberately not a sealed field: if decryption did read it, the expected success below would
    // turn into an error.
    set->set_backup_encrypted_keys("never read");
    set->set_encrypted_identity_keys(text(seal(to_bytes(keys_message({{3, Bytes(32, 2), Bytes(32, 1)}})), inner)));
    const Bytes data = to_bytes(container.SerializeAsString());

    Private_Data_Encryptor_V1 encryptor;
    auto [keys, error] = encryptor.decrypt(data, login());
    ASSERT_FALSE(error);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].identity, (identity::Id{"alice-id", "dc1.test"}));
    ASSERT_EQ(keys[0].key_pairs.size(), 1u);
    EXPECT_EQ(keys[0].key_pairs[0].private_key, Bytes(32, 2));
    // A wrong user name gives the same code as a wrong secret, since both merely lead to a wrong
    // outer key.
    EXPECT_EQ(encryptor.decrypt(data, login("bob")).second.value(), 1921);
    EXPECT_EQ(encryptor.decrypt(data, login("alice", "other")).second.value(), 1921);

    try {
        (void)encryptor.encrypt(sample_keys(), login());
        // Reached only if nothing was thrown; without it a version 1 encryption that succeeded
        // would let the test pass.
        ADD_FAILURE() << "version 1 encrypted";
    } catch (const crypto::Crypto_Exception& e) {
        EXPECT_STREQ(e.what(), "Support for private data V1 encryption has been deprecated.");
    }
}

TEST(PrivateDataEncryptorTest, MalformedContainersGiveErrorsNotExceptions) {
    const Bytes salt(32, 3);
    const Bytes inner(32, 0x55);
    const std::string good_inner = keys_message({{1, inner, {}}});
    const std::string good_pairs = keys_message({{3, Bytes(32, 2), Bytes(32, 1)}});
    // Wraps ready-made sets into a version 2 container, so each case can spoil one detail of an
    // otherwise good set.
    const auto container = [](std::vector<api::IdentityKeySetV2> sets) {
        api::PrivateDataV2 message;
        for (auto& set : sets) *message.add_identity_keys() = set;
        return to_bytes(message.SerializeAsString());
    };
    struct Case {
        const char* name;
        Bytes data;
        int error;
    };
    auto short_sealed = v2_set("s3cret", salt, good_inner, good_pairs, inner);
    // 39 bytes are one less than a 24-byte nonce and a 16-byte tag need, so not even an empty
    // plaintext could be sealed in them.
    short_sealed.set_encrypted_identity_keys(std::string(39, 'x'));
    // The codes separate three kinds of failure: 1900 for content that is malformed, 1003 for a
    // set or inner key that is absent or empty, 1921 for a sealed field that does not open.
    const Case cases[] = {
        {"first field runs past the end", {0x0a, 0x40, 0x01}, 1900},
        {"empty data: no set", {}, 1003},
        {"salt of 15 bytes", container({v2_set("s3cret", Bytes(15, 3), good_inner, good_pairs, inner)}), 1900},
        {"identity key of usage 0", container({v2_set("s3cret", salt, good_inner, keys_message({{0, Bytes(32, 2), {}}}), inner)}), 1900},
        {"identity key of usage 7", container({v2_set("s3cret", salt, good_inner, keys_message({{7, Bytes(32, 2), {}}}), inner)}), 1900},
        {"no inner key", container({v2_set("s3cret", salt, keys_message({{3, inner, {}}}), good_pairs, inner)}), 1003},
        {"empty inner key", container({v2_set("s3cret", salt, keys_message({{1, {}, {}}}), good_pairs, inner)}), 1003},
        {"inner plaintext not a message", container({v2_set("s3cret", salt, "\x0a\x7f", good_pairs, inner)}), 1900},
        {"sealed field shorter than nonce and tag", container({short_sealed}), 1921},
        {"sealed under another secret", container({v2_set("other", salt, good_inner, good_pairs, inner)}), 1921},
    };
    Private_Data_Encryptor_V2 encryptor;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared outside the macro below, because EXPECT_NO_THROW runs its statement in a block
        // of its own and the result is needed after it.
        std::pair<std::vector<Identity_Keys>, std::error_code> result;
        EXPECT_NO_THROW(result = encryptor.decrypt(c.data, login()));
        EXPECT_EQ(result.second.value(), c.error);
        // An error comes with no keys, so a caller cannot take a partly opened container for a
        // full one.
        EXPECT_TRUE(result.first.empty());
    }
    // The good set opens, so the failures above come from what each case changed.
    EXPECT_FALSE(encryptor.decrypt(container({v2_set("s3cret", salt, good_inner, good_pairs, inner)}), login()).second);
}

}  // namespace
}  // namespace com::corvelant::messenger::lib::account
