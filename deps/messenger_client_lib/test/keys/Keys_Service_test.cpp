/*
 * Checks how stored public and private keys are looked up by fingerprint and identity, and that
 * answers remembered between lookups never outlive the rows they came from. A fixture opens a real
 * client root on a temporary folder, so the service tests run against actual database tables. A
 * derived fixture adds one own key pair and two signer keys, and a table of changes is run against
 * it: look up, change, look up again. The last test drives the cache class alone, without a
 * database.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "crypto/Crypto_Provider.h"
#include "crypto/Key_Records.h"
#include "keys/Key_Lookup_Cache.h"
#include "root/Client_Root.h"
#include "tempdir/temp_dir.h"

namespace com::corvelant::messenger::lib::keys {
namespace {

// Members are public because the change lambdas further down are not members of the fixture and
// reach them through a reference to it.
class KeysServiceTest : public ::testing::Test {
protected:
    // The order matters: the account must be open before its local key is set, and the tables are
    // created last, in the opened account. The ASSERT_FALSE checks rely on an error code
    // converting to false when there is no error.
    void SetUp() override {
        root_.initialise("system");
        ASSERT_FALSE(root_.database_manager()->open_account("acct"));
        ASSERT_FALSE(root_.database_manager()->set_local_key(std::vector<uint8_t>(32, 3)));
        root_.setup_service_tables();  // the keys service creates its tables here
    }
public:
    // Declared before root_, whose initialiser uses its paths. Members are destroyed in reverse,
    // so the root goes before the folder it works in.
    cvtest::TempDir folder_;
    Client_Root root_{folder_.file("data"), folder_.path(), false, ""};
    Keys_Service& service() { return root_.get_keys_service(); }
};

// The lookup takes the fingerprint as a string while make_fingerprint gives bytes. Copying by
// iterator range keeps zero bytes, which a C string conversion would cut at.
std::string raw(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST_F(KeysServiceTest, PublicKeyByFingerprintCoversBothTables) {
    const identity::Id a{"a", "dc"}, b{"b", "dc"};
    const messenger::keys::Public_Key chat_key{Bytes(32, 7), Key_Usage::IDENTITY_SIGN};
    const messenger::keys::Public_Key contact_key{Bytes(32, 8), Key_Usage::IDENTITY_ENCRYPT};
    // The two keys go to different tables under different identities, so a match by fingerprint
    // alone would show up below as b's key being returned for a.
    ASSERT_FALSE(service().store_chat_public_keys({{{"chat", "dc"}, a, {chat_key}}}));
    ASSERT_FALSE(service().store_contact_public_keys({{b, {contact_key}}}));

    auto [error, found] = service().get_public_key_for_fingerprint(raw(make_fingerprint(chat_key.public_key)), a);
    EXPECT_FALSE(error);
    EXPECT_EQ(found.public_key, chat_key.public_key);
    EXPECT_EQ(found.key_usage, Key_Usage::IDENTITY_SIGN);
    // Another identity's key, a fingerprint of no key, an identity without keys: all 1003.
    EXPECT_EQ(std::get<0>(service().get_public_key_for_fingerprint(raw(make_fingerprint(contact_key.public_key)), a)).value(), 1003);
    EXPECT_EQ(std::get<0>(service().get_public_key_for_fingerprint(std::string(32, 'x'), a)).value(), 1003);
    EXPECT_EQ(std::get<0>(service().get_public_key_for_fingerprint(std::string(32, 'x'), {"none", "dc"})).value(), 1003);

    // Deleting by identity takes a's member key away, so the lookup that succeeded above must now
    // give 1003 for the very same arguments.
    ASSERT_FALSE(service().delete_chat_public_keys_of_identities({a}));
    EXPECT_EQ(std::get<0>(service().get_public_key_for_fingerprint(raw(make_fingerprint(chat_key.public_key)), a)).value(), 1003);
    ASSERT_FALSE(service().delete_contact_public_keys());
    EXPECT_TRUE(std::get<1>(service().get_public_keys({b}, ALL)).empty());
}

TEST_F(KeysServiceTest, BuiltinKeysAreASetting) {
    const auto encryption = service().get_builtin_encryption_key();
    const auto signing = service().get_builtin_signing_key();
    EXPECT_EQ(encryption.public_key.size(), 32u);
    EXPECT_EQ(signing.public_key.size(), 32u);
    EXPECT_EQ(encryption.key_usage, Key_Usage::IDENTITY_ENCRYPT);
    EXPECT_EQ(signing.key_usage, Key_Usage::IDENTITY_SIGN);
    // A second read gives the same bytes, so the key is not made anew for each call.
    EXPECT_EQ(service().get_builtin_encryption_key().public_key, encryption.public_key);
    EXPECT_NE(encryption.public_key, signing.public_key);
    // The setting takes base64 text: 43 characters and one pad make 44, which decode to 32 bytes
    // (43 * 6 = 258 bits, of which 256 are used).
    service().set_builtin_keys({std::string(43, 'A') + "=", std::string(42, 'B') + "E="});
    EXPECT_EQ(service().get_builtin_encryption_key().public_key, Bytes(32, 0));
    EXPECT_NE(service().get_builtin_signing_key().public_key, signing.public_key);
}

// Keys named for the system identity in a contact or member list are not its signers; its
// built-in keys are, in any datacenter.
TEST_F(KeysServiceTest, OnlyTheBuiltInKeysSignForTheSystemIdentity) {
    const identity::Id system{"system", "dc"};
    const messenger::keys::Public_Key forged_contact{Bytes(32, 0x51), Key_Usage::IDENTITY_SIGN};
    const messenger::keys::Public_Key forged_member{Bytes(32, 0x52), Key_Usage::IDENTITY_SIGN};
    // One key goes in through the contact list and one through a member list, since a signer
    // lookup reads both tables and the refusal has to cover both.
    ASSERT_FALSE(service().store_contact_public_keys({{system, {forged_contact}}}));
    ASSERT_FALSE(service().store_chat_public_keys({{{"chat", "dc"}, system, {forged_member}}}));
    for (const auto& forged : {forged_contact, forged_member}) {
        EXPECT_EQ(std::get<0>(service().get_public_key_for_fingerprint(raw(make_fingerprint(forged.public_key)), system))
                      .value(),
                  1003);
    }
    const auto builtin = service().get_builtin_signing_key();
    // Nothing is stored for the second identity; it shares only the id with the first, which shows
    // that the datacenter plays no part in this match.
    for (const identity::Id& at : {system, identity::Id{"system", "other-dc"}}) {
        auto [error, found] = service().get_public_key_for_fingerprint(raw(make_fingerprint(builtin.public_key)), at);
        EXPECT_FALSE(error) << at.datacenter;
        EXPECT_EQ(found.public_key, builtin.public_key);
        EXPECT_EQ(found.key_usage, Key_Usage::IDENTITY_SIGN);
    }
    // Another identity's stored keys still count.
    ASSERT_FALSE(service().store_contact_public_keys({{{"carol", "dc"}, {forged_contact}}}));
    // The same key bytes that were refused for the system identity are found here, so the refusal
    // depends on the identity asked for and not on the key.
    EXPECT_FALSE(std::get<0>(
        service().get_public_key_for_fingerprint(raw(make_fingerprint(forged_contact.public_key)), {"carol", "dc"})));
}

// The two lookups made for every arriving container are answered from memory once warm; every
// change of the key tables, by whichever writer, and closing the account file must end that.
class KeyLookupTest : public KeysServiceTest {
public:
    // The base SetUp must run first because it creates the tables filled here. signer_ is stored
    // only as a contact key and chat_signer_ only as a member key, so a change to one table can be
    // seen to leave the other key's answer alone.
    void SetUp() override {
        KeysServiceTest::SetUp();
        own_ = crypto::get_crypto_provider().get_encryption_key_pair_generator().generate_key_pair(
            Key_Usage::IDENTITY_ENCRYPT);
        ASSERT_FALSE(service().store_private_keys({{me_, {own_}}}));
        ASSERT_FALSE(service().store_contact_public_keys({{sender_, {signer_}}}));
        ASSERT_FALSE(service().store_chat_public_keys({{chat_, sender_, {chat_signer_}}}));
    }
    // The stored key found, or nullopt for 1003; any other error fails the test.
    std::optional<messenger::keys::Public_Key> signer(const messenger::keys::Public_Key& key) {
        // An ASSERT_ macro returns without a value and so cannot be used in this function; an
        // unexpected error is recorded with EXPECT_ and the test goes on.
        auto [error, found] = service().get_public_key_for_fingerprint(raw(make_fingerprint(key.public_key)), sender_);
        if (error.value() == 1003) return std::nullopt;
        EXPECT_FALSE(error) << error.value();
        return found;
    }
    bool holds(const messenger::keys::Public_Private_Key_Pair& pair) {
        return service().identity_holds_key(me_, pair.public_key);
    }

    const identity::Id me_{"me", "dc"}, sender_{"sender", "dc"};
    const chat::Id chat_{"chat", "dc"};
    // The fill bytes 7 and 9 keep the two fingerprints apart; tests that add a further signer use
    // other values (8, 5) for the same reason.
    const messenger::keys::Public_Key signer_{Bytes(32, 7), Key_Usage::IDENTITY_SIGN};
    const messenger::keys::Public_Key chat_signer_{Bytes(32, 9), Key_Usage::IDENTITY_SIGN};
    messenger::keys::Public_Private_Key_Pair own_;
};

TEST_F(KeyLookupTest, WarmAnswersMatchTheTables) {
    // The first round may have to read the tables, the later ones can be answered from memory; the
    // same expectations in each round show that both ways agree, for hits and for misses.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        for (const auto* key : {&signer_, &chat_signer_}) {
            const auto found = signer(*key);
            ASSERT_TRUE(found);
            EXPECT_EQ(found->public_key, key->public_key);
            EXPECT_EQ(found->key_usage, key->key_usage);
        }
        EXPECT_TRUE(holds(own_));
        // Misses stay misses: another identity, a key that is not the own one, an unknown fingerprint.
        EXPECT_EQ(std::get<0>(service().get_public_key_for_fingerprint(raw(make_fingerprint(signer_.public_key)), me_)).value(), 1003);
        EXPECT_FALSE(service().identity_holds_key(sender_, own_.public_key));
        EXPECT_FALSE(holds({signer_.public_key, {}, Key_Usage::IDENTITY_SIGN}));
        EXPECT_FALSE(signer({Bytes(32, 1), Key_Usage::IDENTITY_SIGN}));
    }
}

// One row of the change table. apply runs between the warm lookups and the final ones; the three
// flags say which of the keys stored by SetUp must still be found afterwards. A key added by apply
// itself is checked inside apply. The name becomes part of the test's name, so it may hold only
// letters, digits and underscores.
struct Key_Change {
    const char* name;
    std::function<void(KeyLookupTest&)> apply;
    bool contact_signer_kept;
    bool chat_signer_kept;
    bool own_key_kept;
};

class KeyLookupChangeTest : public KeyLookupTest, public ::testing::WithParamInterface<Key_Change> {};

TEST_P(KeyLookupChangeTest, NoRemovedOrReplacedKeyIsAnsweredFromMemory) {
    // Warm: every lookup answered once.
    ASSERT_TRUE(signer(signer_));
    ASSERT_TRUE(signer(chat_signer_));
    ASSERT_TRUE(holds(own_));
    // A failing ASSERT_ inside a change leaves only the lambda, so the three checks below still
    // run.
    GetParam().apply(*this);
    EXPECT_EQ(signer(signer_).has_value(), GetParam().contact_signer_kept);
    EXPECT_EQ(signer(chat_signer_).has_value(), GetParam().chat_signer_kept);
    EXPECT_EQ(holds(own_), GetParam().own_key_kept);
}

// The flags at the end of each row are in field order: contact signer, chat signer, own key. The
// last row changes nothing and expects all three to be kept, so losing keys without cause would
// fail too.
INSTANTIATE_TEST_SUITE_P(
    Changes, KeyLookupChangeTest,
    ::testing::Values(
        Key_Change{"contact_keys_replaced",
                   [](KeyLookupTest& t) {
                       ASSERT_FALSE(t.service().delete_contact_public_keys());
                       const messenger::keys::Public_Key fresh{Bytes(32, 8), Key_Usage::IDENTITY_SIGN};
                       ASSERT_FALSE(t.service().store_contact_public_keys({{t.sender_, {fresh}}}));
                       // Looking up the new key here fills the memory again after the change; the
                       // old signer must still be missing when the test asks for it next.
                       EXPECT_TRUE(t.signer(fresh));
                   },
                   false, true, true},
        Key_Change{"member_keys_removed",
                   [](KeyLookupTest& t) { ASSERT_FALSE(t.service().delete_chat_public_keys_of_identities({t.sender_})); },
                   true, false, true},
        Key_Change{"chat_removed",
                   [](KeyLookupTest& t) { ASSERT_FALSE(t.service().delete_public_keys_of_chats({t.chat_})); },
                   true, false, true},
        Key_Change{"own_keys_replaced",
                   [](KeyLookupTest& t) {
                       ASSERT_FALSE(t.service().delete_private_keys({t.me_}));
                       auto fresh = crypto::get_crypto_provider().get_encryption_key_pair_generator().generate_key_pair(
                           Key_Usage::IDENTITY_ENCRYPT);
                       ASSERT_FALSE(t.service().store_private_keys({{t.me_, {fresh}}}));
                       EXPECT_TRUE(t.holds(fresh));
                   },
                   true, true, false},
        Key_Change{"own_keys_removed_in_a_callers_transaction",
                   [](KeyLookupTest& t) {
                       // This goes to the dao inside a transaction the caller opened, past the
                       // service's own delete method. Remembered answers must therefore end with
                       // the change of the table, not with a call of a particular service method.
                       database::Scoped_Transaction transaction(*t.root_.database_manager()->database());
                       ASSERT_FALSE(transaction.status());
                       ASSERT_FALSE(t.service().dao().delete_private_keys({t.me_}));
                       ASSERT_FALSE(transaction.commit());
                   },
                   true, true, false},
        Key_Change{"logout_and_another_account",
                   [](KeyLookupTest& t) {
                       // The steps of SetUp are repeated for a second account. Its tables start
                       // without keys, so any of the three keys still found would be an answer
                       // left over from the first account.
                       ASSERT_FALSE(t.root_.database_manager()->close_account());
                       ASSERT_FALSE(t.root_.database_manager()->open_account("other"));
                       ASSERT_FALSE(t.root_.database_manager()->set_local_key(std::vector<uint8_t>(32, 4)));
                       t.root_.setup_service_tables();
                   },
                   false, false, false},
        Key_Change{"nothing", [](KeyLookupTest&) {}, true, true, true}),
    [](const ::testing::TestParamInfo<Key_Change>& info) { return std::string(info.param.name); });

TEST_F(KeyLookupTest, WhatIsReadInsideARolledBackWriteIsNotKept) {
    const messenger::keys::Public_Key fresh{Bytes(32, 5), Key_Usage::IDENTITY_SIGN};
    auto other = crypto::get_crypto_provider().get_encryption_key_pair_generator().generate_key_pair(
        Key_Usage::IDENTITY_ENCRYPT);
    {
        // There is no commit in this block, so leaving the scope undoes both stores.
        database::Scoped_Transaction transaction(*root_.database_manager()->database());
        ASSERT_FALSE(transaction.status());
        ASSERT_FALSE(service().store_contact_public_keys({{sender_, {fresh}}}));
        ASSERT_FALSE(service().store_private_keys({{me_, {other}}}));
        // These lookups see the uncommitted rows and succeed, which makes them the answers that
        // could wrongly be remembered past the rollback.
        EXPECT_TRUE(signer(fresh));
        EXPECT_TRUE(holds(other));
    }  // rolled back
    EXPECT_FALSE(signer(fresh));
    EXPECT_FALSE(holds(other));
    // The key pair stored before the transaction is untouched by the rollback and must still be
    // found.
    EXPECT_TRUE(holds(own_));
}

// The bound is 3 while the loop puts in 20 answers, two for each of ten fingerprints, so older
// ones have to give way.
TEST(KeyLookupCacheTest, StaysWithinItsBoundAndFollowsTheTables) {
    Key_Lookup_Cache cache(3);
    const messenger::keys::Public_Key key{Bytes(32, 7), Key_Usage::IDENTITY_SIGN};
    // The number passed to follow stands for a state of the tables: the same number again keeps
    // what is remembered, another number empties it.
    cache.follow(1);
    for (int i = 0; i < 10; ++i) {
        const std::string fingerprint(32, static_cast<char>('a' + i));
        cache.put_signer(fingerprint, {"s", "dc"}, key);
        cache.put_holder(fingerprint, {"me", "dc"});
        EXPECT_LE(cache.size(), 3u);
        // The answer just kept is there.
        EXPECT_TRUE(cache.holds(fingerprint, {"me", "dc"}));
        // Signer and holder answers share the fingerprint but name different identities; asking
        // one kind for the other's identity must miss.
        EXPECT_FALSE(cache.holds(fingerprint, {"s", "dc"}));
        EXPECT_FALSE(cache.find_signer(fingerprint, {"me", "dc"}));
    }
    // The fingerprint of the last round: 'a' + 9 is 'j'. Being the newest entry, it is still
    // within the bound.
    const std::string last(32, 'j');
    cache.follow(1);
    EXPECT_TRUE(cache.holds(last, {"me", "dc"}));
    cache.follow(2);
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_FALSE(cache.holds(last, {"me", "dc"}));
}

}  // namespace
}  // namespace com::corvelant::messenger::lib::keys
