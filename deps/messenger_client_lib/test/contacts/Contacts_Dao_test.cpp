/*
 * Stores contact lists through the DAO and checks what comes back, both through its own getters
 * and through SQL on the raw rows. Each replace stands for the complete new list across all
 * identities: earlier rows go, unusable entries are dropped and counted, and a database error
 * leaves the earlier list in place. Some tests alter the schema or a row behind the DAO's back to
 * reach failures that its own calls would not produce.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "../support/Database_Fixture.h"
#include "../support/Log_Capture.h"
#include "contacts/Contacts_Dao.h"

namespace com::corvelant::messenger::lib::contacts {
namespace {

const identity::Id kMe{"me", "dc1"}, kOther{"me2", "dc1"};

// Every field gets a non-empty value, and the time is a whole second, so a stored contact can be
// compared as a whole with a freshly made one. Both would fail to match if a field were lost on
// the way.
Contact make_contact(const identity::Id& owner, const std::string& who, int32_t state = ACCEPTED) {
    Contact contact;
    contact.identity_id = owner;
    contact.contact_identity_id = {who, "dc2"};
    contact.state = state;
    contact.display_name = who + " name";
    contact.alias = who;
    contact.mycv_id = "cv-" + who;
    contact.add_time = from_unix_seconds(1'600'000'000);
    contact.invitation_ids = {"i1", "i2"};
    return contact;
}

class ContactsDaoTest : public messenger_test::Open_Database {
protected:
    void SetUp() override {
        Open_Database::SetUp();
        dao_ = std::make_unique<Contacts_Dao>(database());
        dao_->create_tables();
    }
    // One line per row, such as "me@dc1>bob@dc2:1", where 1 is ACCEPTED. Sorted to make the
    // comparison independent of row order.
    std::vector<std::string> rows() {
        auto all = column("SELECT identity_id || '>' || contact_identity_id || ':' || state FROM Contacts");
        std::sort(all.begin(), all.end());
        return all;
    }
    std::unique_ptr<Contacts_Dao> dao_;
};

TEST_F(ContactsDaoTest, StoredFormsReadBack) {
    Contact odd = make_contact(kMe, "odd");
    // Times are stored in whole seconds: the extra 5,000,000 ticks are half a second and are gone
    // when the contact is read back.
    odd.add_time = from_unix_seconds(12) + Ticks(5'000'000);  // 12.5 s
    odd.display_name.clear();
    odd.alias.clear();
    odd.mycv_id.clear();
    odd.invitation_ids = {};
    Contact colon = make_contact(kMe, "colon");
    // The ids are stored as one text joined by colons, so an id that holds a colon comes back as
    // two. For the same reason an empty list comes back as a single empty id.
    colon.invitation_ids = {"a:b"};
    ASSERT_FALSE(dao_->replace_contacts({make_contact(kMe, "bob"), odd, colon, make_contact(kOther, "bob", INVITE_IN)}));

    auto [error, bob] = dao_->get_contact(kMe, {"bob", "dc2"});
    ASSERT_FALSE(error);
    EXPECT_EQ(bob, make_contact(kMe, "bob"));

    auto [odd_error, odd_read] = dao_->get_contact(kMe, {"odd", "dc2"});
    ASSERT_FALSE(odd_error);
    EXPECT_EQ(odd_read.add_time, from_unix_seconds(12));
    EXPECT_EQ(odd_read.invitation_ids, std::vector<std::string>{""});
    // In SQL, joining with a NULL gives NULL, so the result "||" proves that all three columns
    // hold empty text.
    EXPECT_EQ(column("SELECT display_name || '|' || alias || '|' || mycv_id FROM Contacts WHERE alias = ''"),
              std::vector<std::string>{"||"});
    EXPECT_EQ(std::get<1>(dao_->get_contact(kMe, {"colon", "dc2"})).invitation_ids,
              (std::vector<std::string>{"a", "b"}));

    // A single lookup needs the exact pair: "odd" is a contact of kMe, not of kOther, and gives
    // error 1003. The list query treats no match as an empty list without error, and an empty
    // filter as every identity.
    EXPECT_EQ(std::get<0>(dao_->get_contact(kOther, {"odd", "dc2"})).value(), 1003);
    EXPECT_EQ(std::get<1>(dao_->get_contact_list({})).size(), 4u);
    EXPECT_EQ(std::get<1>(dao_->get_contact_list({kOther})).size(), 1u);
    auto [none_error, none] = dao_->get_contact_list({{"nobody", "dc1"}});
    EXPECT_FALSE(none_error);
    EXPECT_TRUE(none.empty());

    // An identity with two separators cannot be split into id and datacenter. Such a row must not
    // spoil the whole list: it is still returned, with an empty identity.
    ASSERT_TRUE(database()->execute_query("UPDATE Contacts SET identity_id = 'x@y@z' WHERE alias = 'colon'"));
    const auto all = std::get<1>(dao_->get_contact_list({}));
    EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const Contact& c) { return c.identity_id == identity::Id{}; }),
              1);
}

// Later repeats of a pair and entries that could not be read back are dropped; the rest is stored.
TEST_F(ContactsDaoTest, ReplaceDropsRepeatsAndUnstorableEntries) {
    messenger_test::Log_Capture log;
    Contact repeat = make_contact(kMe, "bob", INVITE_OUT);
    Contact at_sign = make_contact(kMe, "x@y");
    Contact nul = make_contact(kMe, "nul");
    // The explicit length keeps the NUL inside the alias; without it the alias would be just "a"
    // and could be stored.
    nul.alias = std::string("a\0b", 3);
    int dropped = -1;
    ASSERT_FALSE(dao_->replace_contacts({make_contact(kMe, "bob"), repeat, at_sign, nul, make_contact(kMe, "carol")},
                                        &dropped));
    EXPECT_EQ(dropped, 3);
    // Bob's state is 1, from the first entry; the later INVITE_OUT did not overwrite it.
    EXPECT_EQ(rows(), (std::vector<std::string>{"me@dc1>bob@dc2:1", "me@dc1>carol@dc2:1"}));
    EXPECT_EQ(log.count("Contacts_Dao", "Repeated contact dropped"), 1u);
    EXPECT_EQ(log.count("Contacts_Dao", "cannot be stored"), 2u);

    // The type is written out because replace_contacts accepts lists of two types. An empty list
    // is a valid replacement that clears the table, and the count left at 3 by the call before
    // must be reset to 0.
    ASSERT_FALSE(dao_->replace_contacts(std::vector<Contact>{}, &dropped));
    EXPECT_EQ(dropped, 0);
    EXPECT_TRUE(rows().empty());
}

// A replace that fails part way leaves the list as it was, for every identity.
TEST_F(ContactsDaoTest, FailedReplaceKeepsTheOldList) {
    ASSERT_FALSE(dao_->replace_contacts({make_contact(kMe, "bob"), make_contact(kOther, "carol")}));
    ASSERT_TRUE(database()->execute_query(
        "CREATE TRIGGER refuse BEFORE INSERT ON Contacts WHEN NEW.alias = 'bad' BEGIN SELECT RAISE(ABORT, 'no'); END"));
    std::vector<Contact_PublicKeys> list;
    for (const auto& who : {"dave", "bad"}) {
        Contact_PublicKeys contact;
        // Fills only the Contact part and leaves the keys empty, which is enough to use the form
        // of replace_contacts that takes contacts with keys.
        static_cast<Contact&>(contact) = make_contact(kMe, who);
        list.push_back(contact);
    }
    EXPECT_EQ(dao_->replace_contacts(list).value(), 1001);
    // The failed list names only kMe, yet kOther's carol would have been deleted by a successful
    // replace, so her row shows the deletion was undone too. "me2" sorts first because '2' comes
    // before '@'.
    EXPECT_EQ(rows(), (std::vector<std::string>{"me2@dc1>carol@dc2:1", "me@dc1>bob@dc2:1"}));

    // Also inside a caller's transaction, which stays usable.
    ASSERT_FALSE(database()->begin_transaction());
    // The failed replace must undo its own work without ending the caller's transaction; otherwise
    // the commit below would have nothing to commit and fail.
    EXPECT_EQ(dao_->replace_contacts(list).value(), 1001);
    ASSERT_FALSE(database()->commit());
    EXPECT_EQ(rows().size(), 2u);
}

TEST_F(ContactsDaoTest, CreateTableFailureNamesTheTable) {
    // SetUp has already created the table, so the test starts over with an empty database file,
    // which has to be closed before it is deleted.
    ASSERT_FALSE(manager_->close_account());
    ASSERT_FALSE(manager_->delete_database(kAccount));
    ASSERT_FALSE(manager_->open_account(kAccount));
    ASSERT_TRUE(database()->execute_query("CREATE TABLE Other (x INTEGER)"));
    // SQLite keeps tables and indexes in one namespace, so an index called Contacts blocks a table
    // of that name, even where a table that already exists would be accepted.
    ASSERT_TRUE(database()->execute_query("CREATE INDEX Contacts ON Other (x)"));
    try {
        dao_->create_tables();
        ADD_FAILURE() << "no exception";
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "Failed to create table Contacts");
    }
}

}  // namespace
}  // namespace com::corvelant::messenger::lib::contacts
