/*
 * Compares two contact lists, then stores lists together with their public keys in a real
 * database. The comparison needs no database and works on hand-built entries. The storage tests
 * share a fixture that puts the contact and key tables in one database, so a single transaction
 * can cover both; each test writes through store_contacts and reads the result back through the
 * two DAOs and plain SQL. The system identity's built-in keys go in with every store, which is why
 * its rows appear in each expected list of key owners.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "../support/Database_Fixture.h"
#include "contacts/Contact_List.h"

namespace com::corvelant::messenger::lib::contacts {
namespace {

using messenger::keys::Bytes;
using messenger::keys::Key_Usage;
using Key = messenger::keys::Public_Key;

const identity::Id kMe{"me", "dc1"}, kMe2{"me2", "dc1"}, kSystem{"system", "dc0"};

// A nonzero key gives the contact two keys, filled with that byte and the next: key 3 means 32
// bytes of 3 to encrypt and 32 bytes of 4 to sign. Callers space their values by at least two so
// that no two contacts share a key. Zero means no keys.
Contact_PublicKeys entry(const identity::Id& owner, const std::string& who, int32_t state, uint8_t key = 0) {
    Contact_PublicKeys contact;
    contact.identity_id = owner;
    contact.contact_identity_id = {who, "dc2"};
    contact.state = state;
    contact.alias = who;
    if (key != 0) {
        contact.public_keys = {Key{Bytes(32, key), Key_Usage::IDENTITY_ENCRYPT},
                               Key{Bytes(32, static_cast<uint8_t>(key + 1)), Key_Usage::IDENTITY_SIGN}};
    }
    return contact;
}

std::vector<std::string> ids(const std::vector<identity::Id>& list) {
    std::vector<std::string> out;
    for (const auto& id : list) out.push_back(id.id);
    return out;
}

// A contact counts as added when it is accepted now and was not accepted before, whether it was an
// invitation or not listed. It counts as removed only when it is missing from the new list
// altogether, so "demoted" appears in neither result, nor does the new but unaccepted "pending".
TEST(ContactDiff, AddedAndRemoved) {
    const std::vector<Contact> old_list{entry(kMe, "same", ACCEPTED), entry(kMe, "was_out", INVITE_OUT),
                                        entry(kMe, "was_in", INVITE_IN), entry(kMe, "demoted", ACCEPTED),
                                        entry(kMe, "elsewhere", ACCEPTED), entry(kMe, "gone", INVITE_IN)};
    const std::vector<Contact_PublicKeys> new_list{
        entry(kMe, "same", ACCEPTED),         entry(kMe, "was_out", ACCEPTED), entry(kMe, "was_in", ACCEPTED),
        entry(kMe, "demoted", INVITE_OUT),    entry(kMe, "elsewhere", ACCEPTED),
        entry(kMe2, "elsewhere", ACCEPTED),  // accepted under a second identity: not new
        entry(kMe, "fresh", ACCEPTED),        entry(kMe, "pending", INVITE_OUT)};
    const auto diff = diff_contacts(old_list, new_list);
    EXPECT_EQ(ids(diff.added_contacts), (std::vector<std::string>{"was_out", "was_in", "fresh"}));
    EXPECT_EQ(ids(diff.removed_contacts), std::vector<std::string>{"gone"});

    // Copying into Contact keeps only the base part, giving the new list the type of an old one.
    // Compared with itself, it must show no change, even with "elsewhere" listed twice.
    std::vector<Contact> same(new_list.begin(), new_list.end());
    const auto none = diff_contacts(same, new_list);
    EXPECT_TRUE(none.added_contacts.empty());
    EXPECT_TRUE(none.removed_contacts.empty());
}

// The base SetUp has to run first, because both DAOs are built on the database it opens.
class ContactListStoreTest : public messenger_test::Open_Database {
protected:
    void SetUp() override {
        Open_Database::SetUp();
        contacts_ = std::make_unique<Contacts_Dao>(database());
        keys_ = std::make_unique<keys::Keys_Dao>(database());
        contacts_->create_tables();
        keys_->create_tables();
    }
    // Gives one entry per stored key, so an owner with two keys appears twice. Sorted, as the
    // query promises no order.
    std::vector<std::string> key_owners() {
        auto owners = column("SELECT identity_id FROM Public_Keys_Contacts");
        std::sort(owners.begin(), owners.end());
        return owners;
    }
    const std::vector<Key> builtin_{Key{Bytes(32, 0xE1), Key_Usage::IDENTITY_ENCRYPT},
                                    Key{Bytes(32, 0xE2), Key_Usage::IDENTITY_SIGN}};
    std::unique_ptr<Contacts_Dao> contacts_;
    std::unique_ptr<keys::Keys_Dao> keys_;
};

TEST_F(ContactListStoreTest, KeysAndContactsTogetherOrNotAtAll) {
    ASSERT_FALSE(store_contacts(*database(), *contacts_, *keys_, kSystem, builtin_,
                                {entry(kMe, "bob", ACCEPTED, 1), entry(kMe, "x@y", ACCEPTED, 5)}));
    // "x@y" cannot be stored as a contact, and its keys must be left out with it; no owner without
    // a contact row may remain, except the system identity.
    EXPECT_EQ(key_owners(), (std::vector<std::string>{"bob@dc2", "bob@dc2", "system@dc0", "system@dc0"}));
    EXPECT_EQ(std::get<1>(contacts_->get_contact_list({})).size(), 1u);

    // The contacts' replace fails: bob and his keys stay, carol's keys are not stored either.
    ASSERT_TRUE(database()->execute_query(
        "CREATE TRIGGER refuse BEFORE INSERT ON Contacts WHEN NEW.alias = 'bad' BEGIN SELECT RAISE(ABORT, 'no'); END"));
    // The trigger refuses only the alias "bad", so carol's row and keys would pass by themselves.
    // Their absence afterwards shows that the whole store was undone.
    EXPECT_EQ(store_contacts(*database(), *contacts_, *keys_, kSystem, builtin_,
                             {entry(kMe, "carol", ACCEPTED, 3), entry(kMe, "bad", ACCEPTED, 7)})
                  .value(),
              1001);
    EXPECT_EQ(key_owners(), (std::vector<std::string>{"bob@dc2", "bob@dc2", "system@dc0", "system@dc0"}));
    const auto stored = std::get<1>(contacts_->get_contact_list({}));
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].alias, "bob");
    auto [key_error, bob_keys] = keys_->get_public_keys({{"bob", "dc2"}}, keys::ALL);
    ASSERT_FALSE(key_error);
    ASSERT_EQ(bob_keys.size(), 1u);
    EXPECT_EQ(bob_keys[0].public_keys.size(), 2u);

    // A contact no longer listed loses its row and its keys.
    ASSERT_FALSE(store_contacts(*database(), *contacts_, *keys_, kSystem, builtin_, {entry(kMe, "carol", INVITE_OUT, 3)}));
    // Carol is only invited here, yet her keys are stored: being listed is enough, whatever the
    // state.
    EXPECT_EQ(key_owners(), (std::vector<std::string>{"carol@dc2", "carol@dc2", "system@dc0", "system@dc0"}));
}

TEST_F(ContactListStoreTest, TheSystemIdentityKeepsOnlyItsBuiltInKeys) {
    auto listed = entry(kMe, "system", ACCEPTED, 9);
    // entry() always uses "dc2"; the full system id must be set for the contact to collide with
    // the built-in identity.
    listed.contact_identity_id = kSystem;
    ASSERT_FALSE(store_contacts(*database(), *contacts_, *keys_, kSystem, builtin_, {listed, entry(kMe, "bob", ACCEPTED, 1)}));
    auto [error, stored] = keys_->get_public_keys({kSystem}, keys::ALL);
    ASSERT_FALSE(error);
    ASSERT_EQ(stored.size(), 1u);
    ASSERT_EQ(stored[0].public_keys.size(), 2u);
    // Key 9 in the entry makes a signing key of bytes 10, so finding that value would mean the
    // list had replaced a built-in key.
    for (const auto& key : stored[0].public_keys) EXPECT_NE(key.public_key, Bytes(32, 10)) << "a listed key was stored";
}

}  // namespace
}  // namespace com::corvelant::messenger::lib::contacts
