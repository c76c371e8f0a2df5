/*
 * Checks that identities, the authentication token, the device record and metadata survive a round
 * trip through Account_Dao, and what is read after damage, failed writes or a killed process. The
 * fixture tests work on one open account with the tables created beforehand; they write through
 * the DAO and use plain SQL for states it would not produce itself. The last two tests open their
 * own databases in a temporary folder, one with file operations failing in turn, the other written
 * by a child process. Error 1003 marks an absent value and 1001 a refused or failed write.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "../support/Database_Fixture.h"
#include "../support/Log_Capture.h"
#include "messenger_client_lib/src/lib/account/Account_Dao.h"
#include "messenger_client_lib/src/lib/errors/Client_Error_Category.h"
#include "faulty_vfs.h"

namespace com::corvelant::messenger::lib::account {
namespace {

using namespace std::chrono_literals;
using identity::Private_Id;

class AccountDaoTest : public messenger_test::Open_Database {
protected:
    void SetUp() override {
        Open_Database::SetUp();
        dao_ = std::make_unique<Account_Dao>(database());
        dao_->create_tables();
    }
    std::unique_ptr<Account_Dao> dao_;

    std::string file_bytes() {
        // Closing first makes sure the file is read after the database has finished with it. The
        // account stays closed, so this belongs at the end of a test. EXPECT is used because
        // ASSERT cannot appear in a function that returns a value.
        EXPECT_FALSE(manager_->close_account());
        std::ifstream in(manager_->get_database_path(kAccount), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
};

TEST_F(AccountDaoTest, IdentitiesRoundTripAndEmptyListClears) {
    // The quote and the percent sign would upset a statement built by pasting or formatting text,
    // so they must come back unchanged.
    ASSERT_FALSE(dao_->set_user_identities({{{"u1", "d1"}, "One"}, {{"u2", "d1"}, "It's 100%"}}));
    EXPECT_EQ(column("SELECT identity_id FROM Private_Identities ORDER BY 1"),
              (std::vector<std::string>{"u1@d1", "u2@d1"}));
    auto [error, ids] = dao_->get_user_identities();
    EXPECT_FALSE(error);
    EXPECT_EQ(ids, (std::vector<identity::Id>{{"u1", "d1"}, {"u2", "d1"}}));
    auto [named_error, named] = dao_->get_user_identities_and_display_names();
    EXPECT_FALSE(named_error);
    EXPECT_EQ(named, (std::vector<Private_Id>{{{"u1", "d1"}, "One"}, {{"u2", "d1"}, "It's 100%"}}));
    EXPECT_EQ(std::get<1>(dao_->get_private_identities_baseclass()).size(), 2u);

    // An id that cannot be read back is refused and the stored identities stay.
    for (const Private_Id& bad : {Private_Id{{"u@3", "d1"}, "x"}, Private_Id{{"u3", "d@1"}, "x"},
                                  Private_Id{{std::string("u\0", 2), "d1"}, "x"}}) {
        // Ids are stored as one text with @ between the parts, so u@3 at d1 would become u@3@d1
        // and could not be split again. The valid u9 entry ahead of the bad one must not be stored
        // either, which the count of 2 below confirms.
        EXPECT_EQ(dao_->set_user_identities({{{"u9", "d9"}, "ok"}, bad}).value(), 1001);
    }
    EXPECT_EQ(std::get<1>(dao_->get_user_identities()).size(), 2u);

    // An empty list is a valid write that clears the table, and reading it back is no error,
    // unlike a missing token or device record.
    ASSERT_FALSE(dao_->set_user_identities({}));
    auto [empty_error, none] = dao_->get_user_identities();
    EXPECT_FALSE(empty_error);
    EXPECT_TRUE(none.empty());
}

TEST_F(AccountDaoTest, DamagedIdentityRowsReadAsEmptyIds) {
    ASSERT_TRUE(database()->execute_query(
        "INSERT INTO Private_Identities VALUES ('noat', 'a'), ('a@b@c', 'b'), ('ok@dc', 'c')"));
    auto [error, ids] = dao_->get_user_identities_and_display_names();
    EXPECT_FALSE(error);
    // A damaged row keeps its display name and gets an empty id, so the list still has three
    // entries. They come in order of the stored id text, which puts a@b@c before noat.
    EXPECT_EQ(ids, (std::vector<Private_Id>{{{"", ""}, "b"}, {{"", ""}, "a"}, {{"ok", "dc"}, "c"}}));
}

TEST_F(AccountDaoTest, TokenIsSealedTruncatedToSecondsAndDuplicatesRead) {
    messenger_test::Log_Capture capture;
    auto [missing, empty] = dao_->get_user_authentication_token();
    EXPECT_EQ(missing.value(), 1003);
    EXPECT_EQ(empty, Auth_Data{});

    const std::string token = "bearer-TOKEN-'%s-0123456789";
    // The half second is lost in storage: 1700000000.5 reads back as 1700000000, so a stored time
    // need not equal a finer original.
    const Time_Point expiry = from_unix_seconds(1700000000) + std::chrono::duration_cast<Ticks>(500ms);
    ASSERT_FALSE(dao_->set_user_authentication_token({token, expiry}));
    auto [error, data] = dao_->get_user_authentication_token();
    EXPECT_FALSE(error);
    EXPECT_EQ(data.token, token);
    EXPECT_EQ(data.expire_time, from_unix_seconds(1700000000));
    const auto stored = column("SELECT token FROM Authentication_Data");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].find(database::bytes_to_hex({token.begin(), token.end()})), std::string::npos);

    // A second row (another build): the first is used with a WARNING; the next write leaves one.
    ASSERT_TRUE(database()->execute_query(
        "INSERT INTO Authentication_Data SELECT token, expire_time + 5 FROM Authentication_Data"));
    auto [dup_error, dup] = dao_->get_user_authentication_token();
    EXPECT_FALSE(dup_error);
    EXPECT_EQ(dup.token, token);
    EXPECT_EQ(capture.count("Account_Dao", "Multiple entries of Auth_Data found; using first result"), 1u);
    ASSERT_FALSE(dao_->set_user_authentication_token({"t2", expiry}));
    EXPECT_EQ(column("SELECT token FROM Authentication_Data").size(), 1u);

    // The first token is looked for too, though it was replaced, because SQLite can leave the
    // bytes of deleted rows in the file.
    const std::string bytes = file_bytes();
    EXPECT_EQ(bytes.find(token), std::string::npos);
    EXPECT_EQ(bytes.find("t2"), std::string::npos);
}

TEST_F(AccountDaoTest, TokenUnderAnotherKeyOrDamagedReadsAsAbsent) {
    ASSERT_FALSE(dao_->set_user_authentication_token({"secret", from_unix_seconds(1)}));
    // Three ways to make the stored token unreadable. The last puts in 736563726574, the hex of
    // the word secret itself: it decodes, but it was never sealed, so it must not pass as a token.
    const struct {
        const char* label;
        std::function<void()> change;
    } cases[] = {
        {"other key", [&] { ASSERT_FALSE(manager_->set_local_key(std::vector<uint8_t>(32, 0x43))); }},
        {"not hex", [&] { ASSERT_TRUE(database()->execute_query("UPDATE Authentication_Data SET token = 'XYZ'")); }},
        {"plain text", [&] { ASSERT_TRUE(database()->execute_query("UPDATE Authentication_Data SET token = '736563726574'")); }},
    };
    for (const auto& c : cases) {
        // Each round puts back the key and a good token, as the round before left one of them
        // changed.
        ASSERT_FALSE(manager_->set_local_key(std::vector<uint8_t>(32, 0x42)));
        ASSERT_FALSE(dao_->set_user_authentication_token({"secret", from_unix_seconds(1)}));
        c.change();
        messenger_test::Log_Capture capture;
        auto [error, data] = dao_->get_user_authentication_token();
        EXPECT_EQ(error.value(), 1003) << c.label;
        EXPECT_EQ(data, Auth_Data{}) << c.label;
        EXPECT_EQ(capture.count("Account_Dao", "treated as absent"), 1u) << c.label;
    }
    // Without a key nothing is written in the clear.
    ASSERT_FALSE(manager_->close_account());
    // Opening the account does not bring the key back, so without set_local_key the write is
    // refused. The DAO made before the close goes on working with the reopened database.
    ASSERT_FALSE(manager_->open_account(kAccount));
    EXPECT_EQ(dao_->set_user_authentication_token({"secret", from_unix_seconds(1)}).value(), 1001);
}

TEST_F(AccountDaoTest, DeviceRecord) {
    messenger_test::Log_Capture capture;
    auto [missing, empty] = dao_->get_current_device_data();
    EXPECT_EQ(missing.value(), 1003);
    EXPECT_EQ(empty.device_type, 0);
    EXPECT_EQ(empty.push_service_type, 0);
    const device::Device_Data device{"dev'1", 3, -2, "push%s"};
    ASSERT_FALSE(dao_->set_current_device_data(device));
    // Written twice on purpose: the second write must replace the row. A leftover row would raise
    // the number of warnings counted at the end above one.
    ASSERT_FALSE(dao_->set_current_device_data(device));
    EXPECT_EQ(std::get<1>(dao_->get_current_device_data()), device);
    ASSERT_TRUE(database()->execute_query("INSERT INTO Device_Data SELECT * FROM Device_Data"));
    EXPECT_EQ(std::get<1>(dao_->get_current_device_data()), device);
    EXPECT_EQ(capture.count("Account_Dao", "Multiple entries of device_data found; using first result"), 1u);
}

TEST_F(AccountDaoTest, MetadataValues) {
    EXPECT_EQ(dao_->get_mycorvelant_id(), std::make_tuple(make_client_error_code(1003), std::string()));
    // This getter returns the value first and the error second, the reverse of its neighbours
    // here.
    EXPECT_EQ(dao_->get_last_known_server_version(), std::make_tuple(int64_t{0}, make_client_error_code(1003)));
    ASSERT_FALSE(dao_->set_mycorvelant_id("me'"));
    ASSERT_FALSE(dao_->set_datacenter("dc1"));
    EXPECT_EQ(std::get<1>(dao_->get_mycorvelant_id()), "me'");
    EXPECT_EQ(std::get<1>(dao_->get_datacenter()), "dc1");
    // The text is read as a leading number: 12abc gives 12, a leading space is skipped, and abc
    // gives 0. One above the largest int64_t gives 0 and not the limit. None of these reports an
    // error, so 0 can also stand for unreadable text.
    const struct {
        const char* stored;
        int64_t value;
    } versions[] = {{"-3", -3}, {"12abc", 12}, {"abc", 0}, {" 7", 7},
                    {"9223372036854775807", INT64_MAX}, {"9223372036854775808", 0}};
    for (const auto& c : versions) {
        ASSERT_FALSE(database()->set_metadata("last_known_server_version", c.stored));
        EXPECT_EQ(dao_->get_last_known_server_version(), std::make_tuple(c.value, std::error_code()))
            << c.stored;
    }
    ASSERT_FALSE(dao_->set_last_known_server_version(-3));
    EXPECT_EQ(std::get<1>(database()->get_metadata("last_known_server_version")), "-3");
}

TEST_F(AccountDaoTest, CreateTablesNamesTheTableThatFailed) {
    ASSERT_TRUE(database()->execute_query("DROP TABLE Authentication_Data"));
    // SQLite keeps tables and indexes in one namespace, so an index of this name makes creating
    // the table fail. The table from SetUp has to be dropped first to free the name.
    ASSERT_TRUE(database()->execute_query("CREATE INDEX Authentication_Data ON Device_Data (token)"));
    try {
        dao_ = std::make_unique<Account_Dao>(database());
        dao_->create_tables();
        FAIL() << "no exception";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Failed to create table Authentication_Data");
    }
}

TEST_F(AccountDaoTest, FailedInsertKeepsTheOldRows) {
    ASSERT_FALSE(dao_->set_user_identities({{{"u1", "d1"}, "One"}}));
    // Two entries of one id break the primary key in the insert after the delete.
    EXPECT_EQ(dao_->set_user_identities({{{"u2", "d1"}, "a"}, {{"u2", "d1"}, "b"}}).value(), 1001);
    EXPECT_EQ(std::get<1>(dao_->get_user_identities()), (std::vector<identity::Id>{{"u1", "d1"}}));
}

// Every file operation of each writer fails once in turn: afterwards the table holds either the
// old rows or the new ones, never a mix and never nothing.
TEST(AccountDaoFaults, NoWriterIsHalfDoneWhateverFileOperationFails) {
    faulty_vfs::install();
    // Remembered before the faulty file system becomes the default, so that it can be put back at
    // the end. Databases opened without naming a file system go through the default one.
    sqlite3_vfs* previous = sqlite3_vfs_find(nullptr);
    ASSERT_EQ(sqlite3_vfs_register(sqlite3_vfs_find(faulty_vfs::kName), /*makeDflt=*/1), SQLITE_OK);
    cvtest::TempDir folder;
    int writers_failed = 0;
    for (int writer = 0; writer < 3; ++writer) {
        // The loop has no limit in its header: each round fails the nth file operation and ends
        // with the first n the writer does not reach. A writer with 12 operations would take 13
        // rounds.
        for (int64_t n = 1;; ++n) {
            faulty_vfs::fail_nth(0);
            {
                database::Database_Manager manager(folder.file("m" + std::to_string(writer)));
                ASSERT_FALSE(manager.open_account("acct"));
                ASSERT_FALSE(manager.set_local_key(std::vector<uint8_t>(32, 1)));
                Account_Dao dao(manager.database());
                dao.create_tables();
                ASSERT_FALSE(dao.set_user_identities({{{"old1", "d"}, "o"}, {{"old2", "d"}, "o"}}));
                ASSERT_FALSE(dao.set_user_authentication_token({"old", from_unix_seconds(1)}));
                ASSERT_FALSE(dao.set_current_device_data({"old", 1, 1, "old"}));

                // Armed only now, so that creating the tables and the old rows is not disturbed.
                faulty_vfs::fail_nth(n);
                std::error_code error;
                if (writer == 0) {
                    error = dao.set_user_identities({{{"new1", "d"}, "n"}, {{"new2", "d"}, "n"},
                                                     {{"new3", "d"}, "n"}});
                } else if (writer == 1) {
                    error = dao.set_user_authentication_token({"new", from_unix_seconds(2)});
                } else {
                    error = dao.set_current_device_data({"new", 2, 2, "new"});
                }
                const bool fired = faulty_vfs::fired();
                faulty_vfs::fail_nth(0);
                // An injected failure need not surface as an error, so the rows decide further
                // down: no error must mean new rows, while an error allows either.
                writers_failed += error ? 1 : 0;
                // Read back through a fresh connection: what is on disk.
                ASSERT_FALSE(manager.close_account());
                ASSERT_FALSE(manager.open_account("acct"));
                ASSERT_FALSE(manager.set_local_key(std::vector<uint8_t>(32, 1)));
                if (writer == 0) {
                    const auto ids = std::get<1>(dao.get_user_identities());
                    const bool old_rows = ids == std::vector<identity::Id>{{"old1", "d"}, {"old2", "d"}};
                    const bool new_rows = ids.size() == 3 && ids[0].id.rfind("new", 0) == 0;
                    EXPECT_TRUE(old_rows || new_rows) << "n=" << n << " rows=" << ids.size();
                    if (!error) {
                        EXPECT_TRUE(new_rows) << n;
                    }
                } else if (writer == 1) {
                    const auto [e, token] = dao.get_user_authentication_token();
                    EXPECT_FALSE(e) << n;
                    EXPECT_TRUE(token.token == "old" || token.token == "new") << n;
                    if (!error) {
                        EXPECT_EQ(token.token, "new") << n;
                    }
                } else {
                    const auto [e, device] = dao.get_current_device_data();
                    EXPECT_FALSE(e) << n;
                    EXPECT_TRUE(device.device_id == "old" || device.device_id == "new") << n;
                    if (!error) {
                        EXPECT_EQ(device.device_id, "new") << n;
                    }
                }
                // Removing the database lets the next round start again from the old rows alone.
                ASSERT_FALSE(manager.delete_database("acct"));
                if (!fired) break;
            }
            ASSERT_LT(n, 2000) << "the writer never ran out of file operations";
        }
    }
    // At least one write must have failed, or the loop would have shown nothing about error
    // handling.
    EXPECT_GT(writers_failed, 0);
    sqlite3_vfs_register(previous, /*makeDflt=*/1);
}

// A writer killed at any moment leaves a sound file with every committed write whole.
TEST(AccountDaoCrash, KilledWriterLeavesASoundFile) {
    // Made before the fork, so both processes know the path. The child ends by _exit or SIGKILL
    // and runs no destructor, so this object is destroyed in the parent alone.
    cvtest::TempDir folder;
    const std::string data = folder.file("m");
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipe_fds[0]);
        database::Database_Manager manager(data);
        if (manager.open_account("acct") || manager.set_local_key(std::vector<uint8_t>(32, 1))) _exit(2);
        Account_Dao dao(manager.database());
        dao.create_tables();
        for (uint32_t generation = 1;; ++generation) {
            std::vector<Private_Id> ids;
            for (int i = 0; i < 20; ++i) {
                ids.push_back({{"g" + std::to_string(generation) + "_" + std::to_string(i), "d"}, "n"});
            }
            if (dao.set_user_identities(ids)) _exit(3);
            // The number goes out only after the DAO has returned success, so each number in the
            // pipe names a generation already committed.
            if (write(pipe_fds[1], &generation, sizeof generation) != sizeof generation) _exit(4);
        }
    }
    // The parent must let go of its write end; otherwise the pipe would never report its end and
    // the loop that drains it would hang after the child's death.
    close(pipe_fds[1]);
    uint32_t committed = 0;
    for (int i = 0; i < 25; ++i) {
        ASSERT_EQ(read(pipe_fds[0], &committed, sizeof committed), static_cast<ssize_t>(sizeof committed));
    }
    kill(child, SIGKILL);
    int status = 0;
    // The child must be gone before the file is opened, so that it no longer writes or holds
    // locks.
    waitpid(child, &status, 0);
    uint32_t last = committed;
    // Numbers sent before the kill stay in the pipe. The last one read is the newest generation
    // known to be committed; if none is left, last keeps the value of the 25th report.
    while (read(pipe_fds[0], &last, sizeof last) == static_cast<ssize_t>(sizeof last)) {
    }
    close(pipe_fds[0]);

    database::Database_Manager manager(data);
    ASSERT_FALSE(manager.open_account("acct"));
    auto [check_error, check] = manager.database()->select_query<std::string>(
        "PRAGMA integrity_check", [](const database::IDatabase_Row& row) { return row.get_string(0); });
    ASSERT_FALSE(check_error);
    EXPECT_EQ(check, std::vector<std::string>{"ok"});
    Account_Dao dao(manager.database());
    const auto ids = std::get<1>(dao.get_user_identities());
    ASSERT_EQ(ids.size(), 20u);
    // An id such as g30_7 gives g30, and without its first letter 30. All 20 rows must carry the
    // same one, or two writes would have mixed.
    const std::string generation = ids[0].id.substr(0, ids[0].id.find('_'));
    for (const auto& id : ids) EXPECT_EQ(id.id.substr(0, id.id.find('_')), generation);
    const uint32_t found = static_cast<uint32_t>(std::stoul(generation.substr(1)));
    // Reported commits are on disk; at most the one in flight is newer.
    EXPECT_GE(found, last);
    // The child can be killed between the commit and its report: with last at 30, the file may
    // hold 30 or 31.
    EXPECT_LE(found, last + 1);
}

}  // namespace
}  // namespace com::corvelant::messenger::lib::account
