/*
 * Stores chats, members, invitations and permission groups through Chats_Dao in a SQLite database
 * and checks what is read back and what a failure leaves behind. The fixture opens a database and
 * creates the tables before each of its tests; the tests write through the store and read through
 * it or with plain SQL, so an error in the reading code cannot hide one in the writing code. Error
 * 1001 stands for a refused or failed write and 1003 for a row that is not there. Tests on table
 * creation and migration rebuild the database per case, and the last test brings its own manager
 * and makes file operations fail.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "../support/Database_Fixture.h"
#include "chats/Chats_Dao.h"
#include "database/Database_Manager.h"
#include "messenger_client_lib/src/lib/errors/Client_Error_Category.h"
#include "faulty_vfs.h"
#include "tempdir/temp_dir.h"

namespace com::corvelant::messenger::lib::chats {
namespace {

using namespace std::chrono_literals;

// The fields get values that differ from one another, and the owner sits in another datacenter
// than the chat, so a column that is lost or swapped shows when whole chats are compared.
Chat make_chat(const std::string& id, const std::string& name) {
    Chat chat;
    chat.chat_id = {id, "dc1"};
    chat.name = name;
    chat.message_ttl = 3600s;
    chat.required_chat_power = 7;
    chat.chat_type = chat::Type::SECURED_PRIVATE;
    chat.default_permission_group = 3;
    chat.owner_identity_id = {"owner", "dc2"};
    chat.request_state = 2;
    // The zero byte in the middle would cut the value short if it were handled as text.
    chat.meta_data = {0x0a, 0x00, 0xff};
    return chat;
}

// The writer takes this larger record, while reads return the plain Chat_Contact, so tests compare
// only that part. The join date is in whole seconds and therefore survives storing unchanged.
Chat_Contact_PublicKeys make_member(const std::string& chat, const std::string& who) {
    Chat_Contact_PublicKeys member;
    member.chat_id = {chat, "dc1"};
    member.contact_identity_id = {who, "dc1"};
    member.contact_name = who + "'s name";
    member.join_date = from_unix_seconds(1'700'000'000);
    member.permission_group = 3;
    return member;
}

// Reads promise no order, so results are sorted before they are compared. The key has to differ
// between the values, or equal ones could come out in either order. The list is taken by value and
// the caller's stays as it is.
template <typename T>
std::vector<T> sorted(std::vector<T> values, auto key) {
    std::sort(values.begin(), values.end(), [&](const T& a, const T& b) { return key(a) < key(b); });
    return values;
}

class ChatsDaoTest : public messenger_test::Open_Database {
protected:
    // The base class has to run first, since it opens the database that the store is built on.
    void SetUp() override {
        Open_Database::SetUp();
        dao_ = std::make_unique<Chats_Dao>(database());
        dao_->create_tables();
    }
    // Reads the table with plain SQL, so it shows what was really written without relying on the
    // store's own reading.
    std::vector<std::string> chat_names() {
        auto names = column("SELECT name FROM Chats");
        std::sort(names.begin(), names.end());
        return names;
    }
    std::unique_ptr<Chats_Dao> dao_;
};

TEST_F(ChatsDaoTest, ChatsRoundTripAndFilter) {
    // The quote in b's name would break a statement that pasted values into its text, and c's
    // empty name has to come back as empty.
    const Chat a = make_chat("a", "Alpha"), b = make_chat("b", "it's b"), c = make_chat("c", "");
    ASSERT_FALSE(dao_->store_chats({a, b, c}));

    auto [error, one] = dao_->get_chat({"b", "dc1"});
    ASSERT_FALSE(error);
    EXPECT_EQ(one, b);
    // The id exists but in another datacenter, which shows that both parts form the key. The chat
    // returned with the error is a default one.
    auto [missing_error, missing] = dao_->get_chat({"b", "dc9"});
    EXPECT_EQ(missing_error.value(), 1003);
    EXPECT_EQ(missing, Chat());

    // An empty list means no filter, so all three chats come back.
    auto [all_error, all] = dao_->get_chats({});
    ASSERT_FALSE(all_error);
    EXPECT_EQ(sorted(all, [](const Chat& x) { return x.chat_id.id; }), (std::vector<Chat>{a, b, c}));
    // Three ids are asked for and two are known: the unknown one is left out of the result without
    // an error.
    auto [some_error, some] = dao_->get_chats({{"c", "dc1"}, {"a", "dc1"}, {"x", "dc1"}});
    ASSERT_FALSE(some_error);
    EXPECT_EQ(sorted(some, [](const Chat& x) { return x.chat_id.id; }), (std::vector<Chat>{a, c}));
    // An id that cannot be stored matches nothing rather than widening the read.
    auto [odd_error, odd] = dao_->get_chats({{std::string("a\0b", 3), "dc1"}});
    ASSERT_FALSE(odd_error);
    // If the odd id were simply dropped, the list would be empty, which means no filter, and all
    // three chats would come back.
    EXPECT_TRUE(odd.empty());
}

TEST_F(ChatsDaoTest, MembersAndInvitesKeepWholeSecondsAndSplitIds) {
    auto m1 = make_member("a", "bob"), m2 = make_member("a", "carol"), m3 = make_member("b", "bob");
    m1.join_date += 9'999'999 * Ticks(1);  // 0.9999999 s is dropped when stored
    ASSERT_FALSE(dao_->store_chat_contacts({m1, m2, m3}));
    // Three members are stored, one of them in chat b, so the filter leaves two.
    auto [error, members] = dao_->get_chat_contacts({{"a", "dc1"}});
    ASSERT_FALSE(error);
    ASSERT_EQ(members.size(), 2u);
    members = sorted(members, [](const Chat_Contact& x) { return x.contact_identity_id.id; });
    EXPECT_EQ(members[0].join_date, from_unix_seconds(1'700'000'000));
    // The cast cuts the stored record down to the part that a read returns.
    EXPECT_EQ(members[1], static_cast<const Chat_Contact&>(m2));

    // The time is 3 ticks before -5 seconds, at ten million ticks a second about -5.0000003.
    // Dropping the fraction gives -5, while rounding down would give -6, so a time before 1970
    // tells the two apart.
    Chat_Invite invite{{"a", "dc1"}, "Alpha", {"bob", "dc1"}, "Bob", {"me", "dc2"}, "Me",
                       from_unix_seconds(-5) - Ticks(3)};
    ASSERT_FALSE(dao_->store_chat_invites({invite}));
    auto [invite_error, invites] = dao_->get_chat_invites({});
    ASSERT_FALSE(invite_error);
    ASSERT_EQ(invites.size(), 1u);
    invite.timestamp = from_unix_seconds(-5);  // truncated toward zero
    EXPECT_EQ(invites[0], invite);

    // A stored text that does not split reads back as empty id strings; the row is kept.
    ASSERT_TRUE(database()->execute_query(
        "UPDATE Chat_Contacts SET contact_identity_id = 'no-at-sign' WHERE contact_identity_id = 'carol@dc1'"));
    auto [odd_error, odd] = dao_->get_chat_contacts({{"a", "dc1"}});
    ASSERT_FALSE(odd_error);
    // Bob's row is untouched, so of the two rows exactly one has an empty id.
    EXPECT_EQ(odd.size(), 2u);
    EXPECT_EQ(std::count_if(odd.begin(), odd.end(),
                            [](const Chat_Contact& x) { return x.contact_identity_id == identity::Id{}; }),
              1);
}

// Writers refuse ids that could not be read back; nothing of the list is written.
TEST_F(ChatsDaoTest, UnstorableIdsAreRefusedWhole) {
    // Ids are stored as one text with an @ between identity and datacenter. This one would become
    // x@y@dc, which no longer shows where to split.
    Chat bad_owner = make_chat("z", "Z");
    bad_owner.owner_identity_id = {"x@y", "dc"};
    Chat bad_id = make_chat(std::string("q\0", 2), "Q");
    for (const Chat& bad : {bad_owner, bad_id}) {
        // The good chat comes first in the list, so the empty table checked below proves that it
        // was not written before the bad one was noticed.
        EXPECT_EQ(dao_->store_chats({make_chat("ok", "OK"), bad}).value(), 1001);
    }
    auto member = make_member("a@b", "bob");
    EXPECT_EQ(dao_->store_chat_contacts({member}).value(), 1001);
    // Here the extra @ is in the datacenter and the identity is empty.
    EXPECT_EQ(dao_->store_permission_groups({{1, {"", "dc@"}, {1}}}).value(), 1001);
    EXPECT_TRUE(chat_names().empty());
    EXPECT_TRUE(column("SELECT chat_id FROM Chat_Contacts").empty());
}

TEST_F(ChatsDaoTest, ReplaceIsAllOrNothing) {
    ASSERT_FALSE(dao_->store_chats({make_chat("a", "A"), make_chat("b", "B")}));
    // The new list shares no chat with the old one, so only C may remain: a replace removes what
    // the list does not name.
    ASSERT_FALSE(dao_->replace_chats({make_chat("c", "C")}));
    EXPECT_EQ(chat_names(), std::vector<std::string>{"C"});

    // A duplicate key fails the insert: the table stays as it was.
    EXPECT_EQ(dao_->replace_chats({make_chat("d", "D"), make_chat("d", "D2")}).value(), 1001);
    EXPECT_EQ(chat_names(), std::vector<std::string>{"C"});

    ASSERT_FALSE(dao_->replace_chats({}));
    EXPECT_TRUE(chat_names().empty());

    // Inside a caller's transaction a failing replace undoes only its own part.
    ASSERT_FALSE(dao_->store_chat_contacts({make_member("a", "bob")}));
    // The transaction now belongs to the test. The failing replace below must neither end it nor
    // take back the chat stored before it.
    ASSERT_FALSE(dao_->begin_transaction());
    ASSERT_FALSE(dao_->store_chats({make_chat("e", "E")}));
    EXPECT_EQ(dao_->replace_chat_contacts({make_member("a", "x"), make_member("a", "x")}).value(), 1001);
    // Read while the transaction is still open: Bob's row is back although the failed replace was
    // to put other rows in its place.
    EXPECT_EQ(column("SELECT contact_identity_id FROM Chat_Contacts"), std::vector<std::string>{"bob@dc1"});
    // The transaction can still be used after the failure, and the commit then keeps both the chat
    // E and this replacement.
    ASSERT_FALSE(dao_->replace_chat_contacts({make_member("a", "carol")}));
    ASSERT_FALSE(dao_->commit());
    EXPECT_EQ(chat_names(), std::vector<std::string>{"E"});
    EXPECT_EQ(column("SELECT contact_identity_id FROM Chat_Contacts"), std::vector<std::string>{"carol@dc1"});

    Chat_Invite invite{{"a", "dc1"}, "A", {"b", "dc1"}, "B", {"c", "dc1"}, "C", from_unix_seconds(1)};
    ASSERT_FALSE(dao_->replace_chat_invites({invite}));
    // For invitations, as for chats, an empty list empties the table. Permission groups behave
    // differently, as the next test shows.
    ASSERT_FALSE(dao_->replace_chat_invites({}));
    EXPECT_TRUE(column("SELECT chat_id FROM Chat_Invites").empty());
}

TEST_F(ChatsDaoTest, PermissionGroupsGlobalKeyFilterAndTimestamps) {
    // A default id stands for the global groups. It is stored under the text _global_, which has
    // no @ and so cannot be the text of a joined id.
    const chat::Id global{}, a{"a", "dc1"}, b{"b", "dc1"};
    // Group 2 exists both globally and in chat a, so the number alone cannot be the key. Chat b
    // has a group but gets no timestamp.
    const std::vector<Permission_Group_Row> groups{
        {1, global, {1}}, {2, global, {2}}, {2, a, {0x22}}, {3, b, {0x33}}};
    ASSERT_FALSE(dao_->replace_permission_groups(groups, {{global, 100}, {a, 200}}));
    EXPECT_EQ(column("SELECT chat_id FROM Permission_Groups_Timestamps ORDER BY chat_id"),
              (std::vector<std::string>{"_global_", "a@dc1"}));

    auto [error, all] = dao_->get_permission_groups({});
    ASSERT_FALSE(error);
    EXPECT_EQ(all.size(), 4u);
    // In this list the default id selects the global groups and does not widen the read: three of
    // the four rows match, and b's is left out.
    auto [some_error, some] = dao_->get_permission_groups({global, a});
    ASSERT_FALSE(some_error);
    EXPECT_EQ(sorted(some, [](const Permission_Group_Row& r) { return std::get<2>(r); }),
              (std::vector<Permission_Group_Row>{{1, global, {1}}, {2, global, {2}}, {2, a, {0x22}}}));
    EXPECT_EQ(std::get<1>(dao_->get_serialized_permission_groups()).size(), 4u);

    EXPECT_EQ(dao_->get_permission_group_timestamp(global), (std::tuple<std::error_code, int64_t>{std::error_code(), 100}));
    auto [stamp_error, stamp] = dao_->get_permission_group_timestamp(b);
    EXPECT_EQ(stamp_error.value(), 1003);
    EXPECT_EQ(stamp, 0);

    // No groups: nothing changes, the given stamps included.
    ASSERT_FALSE(dao_->replace_permission_groups({}, {{b, 300}}));
    EXPECT_EQ(std::get<1>(dao_->get_permission_groups({})).size(), 4u);
    EXPECT_EQ(dao_->get_permission_group_timestamp(b), (std::tuple<std::error_code, int64_t>{
                                                           make_client_error_code(1003), 0}));

    // A bad stamp row fails the replace: groups and stamps stay as they were.
    EXPECT_EQ(dao_->replace_permission_groups({{9, a, {9}}}, {{a, 1}, {a, 2}}).value(), 1001);
    EXPECT_EQ(std::get<1>(dao_->get_permission_groups({})).size(), 4u);
    EXPECT_EQ(std::get<1>(dao_->get_permission_group_timestamp(a)), 200);
}

TEST_F(ChatsDaoTest, CreateTablesIsIdempotentAndNamesTheFailingTable) {
    ASSERT_FALSE(dao_->store_chats({make_chat("a", "A")}));
    // A second run must leave the existing table and its row alone.
    dao_->create_tables();
    EXPECT_EQ(chat_names(), std::vector<std::string>{"A"});

    for (const std::string table : {"Chats", "Chat_Contacts", "Chat_Invites", "Chat_Events",
                                    "Message_Confirmations", "Permission_Groups",
                                    "Permission_Groups_Timestamps"}) {
        SCOPED_TRACE(table);
        // A fresh database for each name, so that only one table is blocked at a time. dao_ is not
        // rebuilt and goes on using the database it was given in SetUp(), here and in the
        // migration test.
        ASSERT_FALSE(manager_->close_account());
        ASSERT_FALSE(manager_->delete_database(kAccount));
        ASSERT_FALSE(manager_->open_account(kAccount));
        // An index holding the table's name makes its CREATE fail even with IF NOT EXISTS.
        ASSERT_TRUE(database()->execute_query("CREATE TABLE Other (x INTEGER)"));
        // execute_query() returns true on success, while the store and the manager return error
        // codes, for which false means success.
        ASSERT_TRUE(database()->execute_query("CREATE INDEX " + table + " ON Other (x)"));
        try {
            dao_->create_tables();
            // Reached only when create_tables() did not throw, which would otherwise pass
            // unnoticed.
            ADD_FAILURE() << "no exception";
        } catch (const std::logic_error& error) {
            EXPECT_EQ(std::string(error.what()), "Failed to create table " + table);
        }
    }
}

// Lists the column names in alphabetical order. The table's name is pasted into the statement, so
// it has to be a plain name from the test. SQLite gives no rows for an unknown table, so the
// result is then an empty list.
std::vector<std::string> table_columns(database::Database* database, const std::string& table) {
    auto [error, names] = database->select_query<std::string>(
        "SELECT name FROM pragma_table_info('" + table + "') ORDER BY name",
        [](const database::IDatabase_Row& row) { return row.get_string(0); });
    EXPECT_FALSE(error);
    return names;
}

// The old shapes the migration meets: version 4 (before the file and index columns of events and
// the permission-group columns of chats) and versions 11 and 12 (before and after meta_data).
TEST_F(ChatsDaoTest, MigrationFromOldShapes) {
    const char* v4_chats =
        "CREATE TABLE Chats (chat_id TEXT NOT NULL, name TEXT, message_ttl INTEGER, required_chat_power "
        "INTEGER, chat_type SMALLINT, default_permissions INTEGER, permissions INTEGER, "
        "owner_identity_id TEXT, request_state INTEGER, PRIMARY KEY (chat_id)) WITHOUT ROWID";
    const char* v4_events =
        "CREATE TABLE Chat_Events (chat_id TEXT NOT NULL, from_identity TEXT NOT NULL, to_identity "
        "TEXT NOT NULL, message_order INTEGER NOT NULL, message_id TEXT NOT NULL, receive_state "
        "INTEGER NOT NULL, type INTEGER NOT NULL, message TEXT, send_state INTEGER, PRIMARY "
        "KEY(message_id)) WITHOUT ROWID";
    const char* v11_chats =
        "CREATE TABLE Chats (chat_id TEXT NOT NULL, name TEXT, message_ttl INTEGER, required_chat_power "
        "INTEGER, chat_type SMALLINT, owner_identity_id TEXT, request_state INTEGER, "
        "default_permission_group INTEGER, permission_group INTEGER, PRIMARY KEY (chat_id)) WITHOUT ROWID";
    struct Case {
        int version;
        std::vector<const char*> old_tables;
    };
    // Version 11 brings only its old chats table and version 12 none, so the remaining tables are
    // created in their present shape. With version 12 the migration meets a table that already has
    // meta_data and must not add it again.
    const Case cases[] = {{4, {v4_chats, v4_events}}, {11, {v11_chats}}, {12, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        ASSERT_FALSE(manager_->close_account());
        ASSERT_FALSE(manager_->delete_database(kAccount));
        ASSERT_FALSE(manager_->open_account(kAccount));
        for (const char* sql : c.old_tables) ASSERT_TRUE(database()->execute_query(sql));
        // Runs after the old tables exist: it leaves those as they are and adds only the others.
        // In the other order the old statements would fail, because their tables would be there
        // already.
        dao_->create_tables();  // what is missing
        // Written before the migration, to check that an existing row survives the change of its
        // table.
        ASSERT_TRUE(database()->execute_query("INSERT INTO Chats (chat_id, name) VALUES ('kept@dc1', 'Kept')"));
        dao_->migrate_tables(c.version);

        auto chats = table_columns(database(), "Chats");
        EXPECT_EQ(std::count(chats.begin(), chats.end(), "meta_data"), 1);
        EXPECT_EQ(std::count(chats.begin(), chats.end(), "default_permission_group"), 1);
        // The old column has to be gone and not merely joined by the new one. Version 4 is the
        // case that has it.
        EXPECT_EQ(std::count(chats.begin(), chats.end(), "default_permissions"), 0);
        auto events = table_columns(database(), "Chat_Events");
        // The version 4 table starts with 9 columns. The migration has to bring it to the same 19
        // that a newly created table has.
        EXPECT_EQ(events.size(), 19u);
        // The migrated table is usable through the store.
        ASSERT_FALSE(dao_->store_chats({make_chat("new", "New")}));
        auto [error, kept] = dao_->get_chat({"kept", "dc1"});
        EXPECT_FALSE(error);
        EXPECT_EQ(kept.name, "Kept");
        // The row is older than the column, so it has no value there, which reads as empty.
        EXPECT_TRUE(kept.meta_data.empty());
        EXPECT_EQ(std::get<1>(dao_->get_chat({"new", "dc1"})), make_chat("new", "New"));
    }
    // A step that cannot apply stops the migration.
    EXPECT_THROW(dao_->migrate_tables(11), std::logic_error);
}

// Whatever file operation fails during a replace, the file holds the old chats or the new ones,
// never a mix or an empty table.
TEST(ChatsDaoFaults, ReplaceChatsNeverHalfWritten) {
    faulty_vfs::install();
    sqlite3_vfs* previous = sqlite3_vfs_find(nullptr);
    // Database_Manager is given no file system by name, so the failing one is made SQLite's
    // default. The earlier default was looked up first, because it has to be put back at the end.
    ASSERT_EQ(sqlite3_vfs_register(sqlite3_vfs_find(faulty_vfs::kName), 1), SQLITE_OK);
    cvtest::TempDir folder;
    std::vector<Chat> old_chats, new_chats;
    // Forty names of 200 bytes make 8,000 bytes, more than one page of SQLite's default 4,096, so
    // a replace has to write several pages and could stop between them.
    for (int i = 0; i < 40; ++i) {
        old_chats.push_back(make_chat("old" + std::to_string(i), std::string(200, 'o')));
        new_chats.push_back(make_chat("new" + std::to_string(i), std::string(200, 'n')));
    }
    int failures = 0;
    // Round n makes the n-th file operation of the replace fail. If a replace needed 30
    // operations, round 31 would be the first in which nothing fails, and the loop ends there.
    for (int64_t n = 1;; ++n) {
        // Faults stay off while the database is prepared and are switched on just before the
        // replace, so that n counts only its operations.
        faulty_vfs::fail_nth(0);
        database::Database_Manager manager(folder.file("m"));
        ASSERT_FALSE(manager.open_account("acct"));
        Chats_Dao dao(manager.database());
        dao.create_tables();
        ASSERT_FALSE(dao.store_chats(old_chats));
        faulty_vfs::fail_nth(n);
        const std::error_code error = dao.replace_chats(new_chats);
        // Read before the faults are switched off again, so that the reset cannot affect the
        // answer.
        const bool fired = faulty_vfs::fired();
        faulty_vfs::fail_nth(0);
        failures += error ? 1 : 0;
        // Closing and opening again makes the check read what is in the file, including any
        // recovery SQLite does on opening, and not what the connection still had in memory.
        ASSERT_FALSE(manager.close_account());
        ASSERT_FALSE(manager.open_account("acct"));
        auto [read_error, chats] = dao.get_chats({});
        ASSERT_FALSE(read_error) << n;
        const auto olds = std::count_if(chats.begin(), chats.end(),
                                        [](const Chat& c) { return c.chat_id.id.starts_with("old"); });
        // The result is judged by the error returned and not by whether a fault fired, because
        // SQLite can get over some failed operations and still succeed.
        if (error) {
            EXPECT_EQ(olds, 40) << n;
            // Together with the 40 old chats this total leaves no room for a new one. In the other
            // branch the same total with no old chat means that all new ones are there.
            EXPECT_EQ(chats.size(), 40u) << n;
        } else {
            EXPECT_EQ(olds, 0) << n;
            EXPECT_EQ(chats.size(), 40u) << n;
        }
        // The next round has to start from an empty database, or storing the old chats again would
        // not begin from the same state.
        ASSERT_FALSE(manager.delete_database("acct"));
        if (!fired) break;
        // Ends the test if the replace never gets through without a fault.
        ASSERT_LT(n, 2000);
    }
    // Without at least one failed replace the rounds would have proved nothing about failures.
    EXPECT_GT(failures, 0);
    sqlite3_vfs_register(previous, 1);
}

}  // namespace
}  // namespace com::corvelant::messenger::lib::chats
