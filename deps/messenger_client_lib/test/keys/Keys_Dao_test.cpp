/*
 * Exercises Keys_Dao, which stores public keys of contacts and chat members and sealed private
 * keys, and answers repeated lookups from caches in memory. Many tests change rows by direct SQL
 * behind the dao: an answer that survives came from a cache, and one that changes came from the
 * table. Stores and deletes through the dao empty the caches, as does switching to another
 * database file. The last test replaces SQLite's default file layer to make single file operations
 * fail during a delete.
 */
#include <gtest/gtest.h>

#include <sodium.h>

#include <boost/algorithm/hex.hpp>

#include <fstream>

#include "../support/Database_Fixture.h"
#include "../support/Log_Capture.h"
#include "crypto/Crypto_Provider.h"
#include "messenger_client_lib/src/lib/errors/Client_Error_Category.h"
#include "faulty_vfs.h"
#include "keys/Keys_Dao.h"
#include "secret_memory/secret_bytes.h"

namespace com::corvelant::messenger::lib::keys {
namespace {

using messenger::keys::Identity_Keys;
using messenger::keys::Public_Private_Key_Pair;
using Stored_Key = messenger::keys::Public_Key;

Public_Private_Key_Pair encryption_pair() {
    return crypto::get_crypto_provider().get_encryption_key_pair_generator().generate_key_pair(
        Key_Usage::IDENTITY_ENCRYPT);
}
Public_Private_Key_Pair signing_pair() {
    return crypto::get_crypto_provider().get_signature_key_pair_generator().generate_key_pair(
        Key_Usage::IDENTITY_SIGN);
}
// The private key lookup takes the fingerprint as raw bytes in a string, whereas the table holds
// it as hex text.
std::string raw_fingerprint(const Bytes& public_key) {
    const Bytes digest = make_fingerprint(public_key);
    return std::string(digest.begin(), digest.end());
}

class KeysDaoTest : public messenger_test::Open_Database {
protected:
    void SetUp() override {
        Open_Database::SetUp();
        dao_ = std::make_unique<Keys_Dao>(database());
        dao_->create_tables();
    }
    // Keeps the order of the entries, since the tests check the order of results and not just
    // their content.
    std::vector<identity::Id> ids_of(const std::vector<Identity_Public_Keys>& entries) {
        std::vector<identity::Id> ids;
        for (const auto& e : entries) ids.push_back(e.identity);
        return ids;
    }
    std::unique_ptr<Keys_Dao> dao_;
    const identity::Id a_{"a", "dc"}, b_{"b", "dc"}, c_{"c", "dc"};
};

TEST(Fingerprints, TextAndByteForms) {
    Fingerprint fp{};
    // The first bytes are 0, 9, 18 and 27, hence 0009121B below. From index 29 on the product
    // passes 255 and wraps, so 261 becomes 5.
    for (size_t i = 0; i < fp.size(); ++i) fp[i] = static_cast<uint8_t>(i * 9);
    const std::string hex = fingerprint_to_hex(fp);
    EXPECT_EQ(hex.size(), 64u);
    EXPECT_EQ(hex.substr(0, 8), "0009121B");
    EXPECT_EQ(fingerprint_from_hex(hex), fp);
    std::string lower = hex;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(fingerprint_from_hex(lower), fp);
    // The two bad lengths throw different types. Cutting two characters leaves 31 whole bytes and
    // gives a system_error; cutting one leaves an odd count, which the hex decoder itself rejects.
    // A caller has to expect both.
    EXPECT_THROW(fingerprint_from_hex(hex.substr(2)), std::system_error);
    EXPECT_THROW(fingerprint_from_hex(hex.substr(1)), boost::algorithm::hex_decode_error);
    EXPECT_EQ(fingerprint_from_bytes(std::string(fp.begin(), fp.end())), fp);
    // Empty input is no error: it gives a fingerprint whose first byte is 1 and whose other bytes
    // are 0. Any other wrong length, such as 31, throws with code 1910.
    Fingerprint empty{};
    empty[0] = 1;
    EXPECT_EQ(fingerprint_from_bytes(""), empty);
    try {
        fingerprint_from_bytes(std::string(31, 'x'));
        ADD_FAILURE();
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), 1910);
    }
}

TEST_F(KeysDaoTest, PublicKeyLookupsCachesAndOrder) {
    const Stored_Key enc{Bytes(32, 1), Key_Usage::IDENTITY_ENCRYPT};
    const Stored_Key sig{Bytes(32, 2), Key_Usage::IDENTITY_SIGN};
    ASSERT_FALSE(dao_->store_contact_public_keys({{a_, {enc, sig}}, {b_, {sig}}}));
    // The same key of a as a chat member's key comes back once.
    ASSERT_FALSE(dao_->store_chat_public_keys({{{"chat", "dc"}, a_, {enc}}, {{"chat", "dc"}, c_, {enc}}}));

    // Results follow the order of the request as long as nothing is cached.
    auto [error, all] = dao_->get_public_keys({a_, b_}, ALL);
    ASSERT_FALSE(error);
    ASSERT_EQ(ids_of(all), (std::vector<identity::Id>{a_, b_}));
    EXPECT_EQ(all[0].public_keys.size(), 2u);
    // b has no encryption key: absent, not an empty entry; c's key is a chat member's.
    EXPECT_EQ(ids_of(std::get<1>(dao_->get_public_keys({b_, c_, a_}, ENCRYPTION))),
              (std::vector<identity::Id>{c_, a_}));
    EXPECT_EQ(ids_of(std::get<1>(dao_->get_public_keys({b_}, SIGNATURE))), std::vector<identity::Id>{b_});
    // A key type outside the enum is treated as a programming error and throws, instead of
    // returning an error code.
    EXPECT_THROW(dao_->get_public_keys({a_}, static_cast<Public_Key_Type>(7)), std::logic_error);

    // A cached identity comes first whatever the request order; the cache is proven by
    // removing the rows behind the dao's back.
    ASSERT_TRUE(database()->execute_query("DELETE FROM Public_Keys_Contacts WHERE identity_id = 'b@dc'"));
    ASSERT_FALSE(dao_->store_contact_public_keys({{c_, {sig}}}));  // empties the caches
    // This lookup puts a in the cache for ALL, so the next one takes a from memory and c from the
    // table, and a comes first although c was asked for first.
    EXPECT_EQ(ids_of(std::get<1>(dao_->get_public_keys({a_}, ALL))), std::vector<identity::Id>{a_});
    EXPECT_EQ(ids_of(std::get<1>(dao_->get_public_keys({c_, a_}, ALL))), (std::vector<identity::Id>{a_, c_}));
    // Both tables have to be emptied, as a and c each have a key in both; otherwise a hit in the
    // table could pass for one in the cache.
    ASSERT_TRUE(database()->execute_query("DELETE FROM Public_Keys_Contacts"));
    ASSERT_TRUE(database()->execute_query("DELETE FROM Public_Keys_Chats"));
    EXPECT_EQ(std::get<1>(dao_->get_public_keys({c_, a_}, ALL)).size(), 2u);  // from the cache
    // No identity is named, so no row is deleted, yet the caches are emptied all the same.
    ASSERT_FALSE(dao_->delete_public_keys_of_identities({}, CONTACTS));      // empties them
    EXPECT_TRUE(std::get<1>(dao_->get_public_keys({c_, a_}, ALL)).empty());
}

// Migrating from version 13 empties the chat keys, and from 14 it keeps them. Contact keys survive
// both. The second pass stores the same contact key again, which adds no row, so the count stays
// at 1.
TEST_F(KeysDaoTest, MigrationEmptiesChatKeysOnlyFromOlderVersions) {
    const Stored_Key enc{Bytes(32, 1), Key_Usage::IDENTITY_ENCRYPT};
    for (int version : {13, 14}) {
        ASSERT_FALSE(dao_->store_contact_public_keys({{a_, {enc}}}));
        ASSERT_FALSE(dao_->store_chat_public_keys({{{"chat", "dc"}, b_, {enc}}}));
        dao_->migrate_tables(version);
        EXPECT_EQ(column("SELECT identity_id FROM Public_Keys_Chats").size(), version == 13 ? 0u : 1u);
        EXPECT_EQ(column("SELECT identity_id FROM Public_Keys_Contacts").size(), 1u);
    }
}

TEST_F(KeysDaoTest, PrivateKeysAreSealedAndOnlyAMatchingPairReadsBack) {
    const auto enc = encryption_pair();
    const auto sig = signing_pair();
    ASSERT_FALSE(dao_->store_private_keys({{a_, {enc, sig}}}));
    // Storing the same pair again changes nothing, not even the usage.
    Public_Private_Key_Pair relabelled = enc;
    relabelled.key_usage = Key_Usage::GROUP_ENCRYPT;
    ASSERT_FALSE(dao_->store_private_keys({{a_, {relabelled}}}));

    auto [error, entries] = dao_->get_private_keys_for_identities({b_, a_});
    ASSERT_FALSE(error);
    ASSERT_EQ(entries.size(), 2u);
    // Unlike the public key lookup, this one returns an entry for an identity without keys, in the
    // order of the request, with an empty list of pairs.
    EXPECT_TRUE(entries[0].key_pairs.empty());
    ASSERT_EQ(entries[1].key_pairs.size(), 2u);
    for (const auto& pair : entries[1].key_pairs) {
        const auto& original = pair.key_usage == Key_Usage::IDENTITY_ENCRYPT ? enc : sig;
        EXPECT_EQ(pair.private_key, original.private_key);
        EXPECT_EQ(pair.public_key, original.public_key);
    }

    auto [found_error, found] = dao_->get_private_key_for_fingerprint(raw_fingerprint(sig.public_key));
    ASSERT_FALSE(found_error);
    EXPECT_EQ(found.private_key, sig.private_key);
    EXPECT_EQ(found.fingerprint, make_fingerprint(sig.public_key));
    // An empty fingerprint and an unknown one of 32 bytes both give 1003, while one of 31 bytes
    // throws because its length is wrong.
    EXPECT_EQ(std::get<0>(dao_->get_private_key_for_fingerprint("")).value(), 1003);
    EXPECT_EQ(std::get<0>(dao_->get_private_key_for_fingerprint(std::string(32, 'z'))).value(), 1003);
    EXPECT_THROW(dao_->get_private_key_for_fingerprint(std::string(31, 'z')), std::system_error);

    // Neither the raw bytes nor their hex text are anywhere in the file.
    ASSERT_FALSE(manager_->close_account());
    std::ifstream in(manager_->get_database_path(kAccount), std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), {});
    for (const auto* pair : {&enc, &sig}) {
        const auto& key = pair->private_key;
        EXPECT_EQ(file.find(std::string(key.begin(), key.end())), std::string::npos);
        EXPECT_EQ(file.find(database::bytes_to_hex(key)), std::string::npos);
        // Half of the hex text is searched for as well, so a key that is only partly readable in
        // the file is found too.
        EXPECT_EQ(file.find(database::bytes_to_hex(Bytes(key.begin(), key.begin() + 16))), std::string::npos);
    }
}

// A stored private key counts only if it opens with the database's own sealing key and belongs to
// the public key in its row. The first three cases fail the first condition; the last is sealed
// correctly but comes from another pair.
TEST_F(KeysDaoTest, RowsSealedOtherwiseOrNotMatchingReadAsAbsent) {
    const auto enc = encryption_pair();
    const auto other = encryption_pair();
    const Bytes local_key(32, 0x42);  // the fixture's local key itself, not its subkey
    auto& engine = crypto::get_crypto_provider().get_encryption_engine_by_type(2);
    const struct {
        const char* label;
        Bytes stored;
    } cases[] = {
        {"sealed under the local key", engine.encrypt(enc.private_key, local_key).data},
        {"sealed under another key", engine.encrypt(enc.private_key, Bytes(32, 9)).data},
        {"the raw key", enc.private_key},
        {"another pair's key", database()->seal(other.private_key)},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(database()->execute_query("DELETE FROM Private_Keys"));
        // Inserting directly goes around store_private_keys, which seals the key itself and so
        // couldn't produce these rows.
        ASSERT_FALSE(database()->insert_rows(
            "Private_Keys", false, {"identity_id", "fingerprint", "key_usage", "public_key", "private_key"},
            {{std::string("a@dc"), digest_to_hex(make_fingerprint(enc.public_key)), int32_t{3},
              enc.public_key, c.stored}}));
        // The capture is made anew for each case, so the count of 2 below stands for one message
        // from the lookup by identity and one from the lookup by fingerprint.
        messenger_test::Log_Capture capture;
        auto [error, entries] = dao_->get_private_keys_for_identities({a_});
        // One bad row must not fail the whole lookup: there is no error, and the identity is
        // returned without a pair.
        EXPECT_FALSE(error) << c.label;
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_TRUE(entries[0].key_pairs.empty()) << c.label;
        EXPECT_EQ(std::get<0>(dao_->get_private_key_for_fingerprint(raw_fingerprint(enc.public_key))).value(),
                  1003)
            << c.label;
        EXPECT_EQ(capture.count("Keys_Dao", "treated as absent"), 2u) << c.label;
    }
}

// Storing a key of b empties the whole private key cache and not just entries of b, so the key of
// a is looked up in the table again and is missing.
TEST_F(KeysDaoTest, PrivateKeyCacheUntilTheNextStore) {
    const auto enc = encryption_pair();
    ASSERT_FALSE(dao_->store_private_keys({{a_, {enc}}}));
    const std::string fingerprint = raw_fingerprint(enc.public_key);
    ASSERT_FALSE(std::get<0>(dao_->get_private_key_for_fingerprint(fingerprint)));
    ASSERT_TRUE(database()->execute_query("DELETE FROM Private_Keys"));
    EXPECT_FALSE(std::get<0>(dao_->get_private_key_for_fingerprint(fingerprint)));  // cached
    ASSERT_FALSE(dao_->store_private_keys({{b_, {encryption_pair()}}}));            // unrelated
    EXPECT_EQ(std::get<0>(dao_->get_private_key_for_fingerprint(fingerprint)).value(), 1003);

    // ENCRYPTION and ALL are separate caches.
    const Stored_Key key{Bytes(32, 5), Key_Usage::IDENTITY_ENCRYPT};
    ASSERT_FALSE(dao_->store_contact_public_keys({{a_, {key}}}));
    ASSERT_EQ(std::get<1>(dao_->get_public_keys({a_}, ALL)).size(), 1u);
    ASSERT_TRUE(database()->execute_query("DELETE FROM Public_Keys_Contacts"));
    EXPECT_EQ(std::get<1>(dao_->get_public_keys({a_}, ALL)).size(), 1u);
    // The ENCRYPTION lookup wasn't made before the row was deleted, so it goes to the table and
    // finds nothing, although ALL still serves the same key.
    EXPECT_TRUE(std::get<1>(dao_->get_public_keys({a_}, ENCRYPTION)).empty());
}

TEST_F(KeysDaoTest, CachedPrivateKeyIsHeldInMemoryThatCoreDumpsLeaveOut) {
    const auto sig = signing_pair();
    ASSERT_FALSE(dao_->store_private_keys({{a_, {sig}}}));
    const std::string fingerprint = raw_fingerprint(sig.public_key);
    // Storing a key doesn't put it in the cache; the first read does, so there is no address yet.
    EXPECT_EQ(dao_->cached_private_key_address(fingerprint), nullptr);
    const auto [error, read] = dao_->get_private_key_for_fingerprint(fingerprint);
    ASSERT_FALSE(error);
    ASSERT_NE(dao_->cached_private_key_address(fingerprint), nullptr);
    // The check is on the cache's own buffer, found by its address, and not on the copy handed to
    // the caller.
    EXPECT_TRUE(cvplatform::excluded_from_dumps(dao_->cached_private_key_address(fingerprint)));

    // The second read has to rebuild the complete pair from the cache, with public key,
    // fingerprint and usage, and not only the private key.
    const auto [cached_error, cached] = dao_->get_private_key_for_fingerprint(fingerprint);
    ASSERT_FALSE(cached_error);
    EXPECT_EQ(cached.private_key, sig.private_key);
    EXPECT_EQ(cached.public_key, sig.public_key);
    EXPECT_EQ(cached.fingerprint, read.fingerprint);
    EXPECT_EQ(cached.key_usage, Key_Usage::IDENTITY_SIGN);
}

// The dao outlives the account it was first used with, so its caches must be tied to the open
// file. Otherwise bob would be served keys read from the first account.
TEST_F(KeysDaoTest, CachesFollowTheOpenFile) {
    const auto enc = encryption_pair();
    ASSERT_FALSE(dao_->store_private_keys({{a_, {enc}}}));
    ASSERT_FALSE(dao_->store_contact_public_keys({{a_, {{enc.public_key, Key_Usage::IDENTITY_ENCRYPT}}}}));
    const std::string fingerprint = raw_fingerprint(enc.public_key);
    ASSERT_FALSE(std::get<0>(dao_->get_private_key_for_fingerprint(fingerprint)));
    ASSERT_EQ(std::get<1>(dao_->get_public_keys({a_}, ENCRYPTION)).size(), 1u);

    // Another account on the same Database object: nothing of the first one is served.
    ASSERT_FALSE(manager_->close_account());
    ASSERT_FALSE(manager_->open_account("bob"));
    ASSERT_FALSE(manager_->set_local_key(std::vector<uint8_t>(32, 0x55)));
    // The new account's file needs its own tables before the dao can query it.
    dao_->create_tables();
    EXPECT_EQ(std::get<0>(dao_->get_private_key_for_fingerprint(fingerprint)).value(), 1003);
    EXPECT_TRUE(std::get<1>(dao_->get_public_keys({a_}, ENCRYPTION)).empty());

    // Re-creation of the same account's file empties them too.
    ASSERT_FALSE(dao_->store_private_keys({{a_, {enc}}}));
    // Reading the key puts it in the cache again; without this step the check after the
    // re-creation would prove nothing about the cache.
    ASSERT_FALSE(std::get<0>(dao_->get_private_key_for_fingerprint(fingerprint)));
    ASSERT_FALSE(manager_->recreate_database("bob"));
    dao_->create_tables();
    EXPECT_EQ(std::get<0>(dao_->get_private_key_for_fingerprint(fingerprint)).value(), 1003);
}

TEST_F(KeysDaoTest, DeletePrivateKeysAndRefusedIds) {
    const auto e1 = encryption_pair();
    const auto e2 = encryption_pair();
    ASSERT_FALSE(dao_->store_private_keys({{a_, {e1}}, {b_, {e2}}}));
    ASSERT_FALSE(std::get<0>(dao_->get_private_key_for_fingerprint(raw_fingerprint(e1.public_key))));
    ASSERT_FALSE(dao_->delete_private_keys({}));
    // The empty delete emptied the cache: the row must be read again, and it is there.
    ASSERT_TRUE(database()->execute_query("UPDATE Private_Keys SET key_usage = 3"));
    EXPECT_FALSE(std::get<0>(dao_->get_private_key_for_fingerprint(raw_fingerprint(e1.public_key))));
    // The second identity has no keys and an apostrophe in its id. Neither makes the delete fail,
    // and the row of b stays.
    ASSERT_FALSE(dao_->delete_private_keys({a_, {"x'y", "dc"}}));
    EXPECT_EQ(column("SELECT identity_id FROM Private_Keys"), std::vector<std::string>{"b@dc"});
    EXPECT_EQ(std::get<0>(dao_->get_private_key_for_fingerprint(raw_fingerprint(e1.public_key))).value(), 1003);

    // An @ in either part of an identity is refused, also for a chat and also when no keys are
    // given. Identities are stored as both parts joined by @, so a with d@c and a@d with c would
    // otherwise both become a@d@c.
    EXPECT_EQ(dao_->store_private_keys({{{"a@x", "dc"}, {e1}}}).value(), 1001);
    EXPECT_EQ(dao_->store_contact_public_keys({{{"a", "d@c"}, {}}}).value(), 1001);
    EXPECT_EQ(dao_->store_chat_public_keys({{{"c@", "dc"}, a_, {}}}).value(), 1001);
    EXPECT_EQ(column("SELECT identity_id FROM Private_Keys"), std::vector<std::string>{"b@dc"});
}

// Whatever file operation fails, delete_private_keys removes all the named identities' keys or
// none of them.
TEST(KeysDaoFaults, DeletePrivateKeysIsAllOrNothing) {
    faulty_vfs::install();
    // The current default is remembered before the faulty layer takes its place, so that it can be
    // put back at the end. The swap has to come before a database is opened, because SQLite picks
    // the default layer at that moment.
    sqlite3_vfs* previous = sqlite3_vfs_find(nullptr);
    ASSERT_EQ(sqlite3_vfs_register(sqlite3_vfs_find(faulty_vfs::kName), 1), SQLITE_OK);
    cvtest::TempDir folder;
    const identity::Id a{"a", "dc"}, b{"b", "dc"}, c{"c", "dc"};
    const auto pa = encryption_pair(), pb = encryption_pair(), pc = encryption_pair();
    int failures = 0;
    // Round n makes the nth file operation of the delete fail: the first in round 1, the second in
    // round 2, and so on. The loop ends with the first round in which the delete finishes before
    // reaching its nth operation, so each of its operations has failed once by then.
    for (int64_t n = 1;; ++n) {
        // Faults are switched off while the database is set up, so that only operations of the
        // delete are counted.
        faulty_vfs::fail_nth(0);
        database::Database_Manager manager(folder.file("m"));
        ASSERT_FALSE(manager.open_account("acct"));
        ASSERT_FALSE(manager.set_local_key(std::vector<uint8_t>(32, 1)));
        Keys_Dao dao(manager.database());
        dao.create_tables();
        ASSERT_FALSE(dao.store_private_keys({{a, {pa}}, {b, {pb}}, {c, {pc}}}));
        faulty_vfs::fail_nth(n);
        const std::error_code error = dao.delete_private_keys({a, b});
        // Whether the fault occurred is noted before it is switched off, so the answer belongs to
        // this round's delete.
        const bool fired = faulty_vfs::fired();
        faulty_vfs::fail_nth(0);
        failures += error ? 1 : 0;
        // Reopening the account makes SQLite recover the file from an interrupted transaction and
        // makes the dao drop its caches, so the read shows what is really stored.
        ASSERT_FALSE(manager.close_account());
        ASSERT_FALSE(manager.open_account("acct"));
        ASSERT_FALSE(manager.set_local_key(std::vector<uint8_t>(32, 1)));
        auto [read_error, entries] = dao.get_private_keys_for_identities({a, b, c});
        ASSERT_FALSE(read_error) << n;
        // Each of a and b has one pair, so 1 would mean a half-finished delete. After an error
        // both 0 and 2 are allowed, but a delete that reports success must leave 0.
        const size_t left = entries[0].key_pairs.size() + entries[1].key_pairs.size();
        EXPECT_TRUE(left == 0 || left == 2) << "n=" << n << " left=" << left;
        if (!error) {
            EXPECT_EQ(left, 0u) << n;
        }
        // The key of c was not named and has to survive each round.
        EXPECT_EQ(entries[2].key_pairs.size(), 1u) << n;
        // The next round uses the same account name, so the file is removed to let it start with
        // all three keys again.
        ASSERT_FALSE(manager.delete_database("acct"));
        if (!fired) break;
        // Stops the test if the fault keeps firing, which would otherwise let the loop run
        // forever.
        ASSERT_LT(n, 2000);
    }
    // Without at least one failed delete the rounds would have shown nothing about failures, for
    // instance if the faulty layer were not in use.
    EXPECT_GT(failures, 0);
    // Other tests in the same process open databases through the default layer, so the former one
    // is restored.
    sqlite3_vfs_register(previous, 1);
}

}  // namespace
}  // namespace com::corvelant::messenger::lib::keys
