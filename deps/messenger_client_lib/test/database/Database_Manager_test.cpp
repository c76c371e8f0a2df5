#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <cctype>
#include <fstream>
#include <functional>

#include "../support/Full_Disk_Vfs.h"
#include "../support/Log_Capture.h"
#include "database/Database_Manager.h"
#include "faulty_vfs.h"
#include "secret_memory/secret_bytes.h"
#include "sync_watch.h"
#include "tempdir/temp_dir.h"

namespace com::corvelant::messenger::lib::database {
namespace {

namespace fs = std::filesystem;

class ManagerTest : public ::testing::Test {
protected:
    std::string stored_version() {
        return std::get<1>(manager_.database()->get_metadata("version"));
    }
    // Leaves a file whose version row holds `version` (nullptr: no row) and a marker table.
    void make_file(const char* version) {
        ASSERT_FALSE(manager_.open_account("bob"));
        ASSERT_FALSE(std::get<1>(manager_.database()->execute_statement("DELETE FROM _Metadata")));
        if (version) {
            ASSERT_FALSE(manager_.database()->set_metadata("version", version));
        }
        ASSERT_TRUE(manager_.database()->execute_query("CREATE TABLE Marker (x)"));
    }
    bool has_marker() {
        return std::get<1>(manager_.database()->execute_statement("SELECT * FROM Marker")).value() == 0;
    }

    cvtest::TempDir folder_;
    Database_Manager manager_{folder_.file("data")};
};

int count_rows(Database& database, const std::string& table) {
    auto [error, counts] = database.select_query<int>("SELECT COUNT(*) FROM " + table,
                                                      [](const IDatabase_Row& row) { return row.get_int(0); });
    return error || counts.empty() ? -1 : counts[0];
}

std::string journal_mode(Database& database) {
    auto [error, modes] = database.select_query<std::string>(
        "PRAGMA journal_mode", [](const IDatabase_Row& row) { return row.get_string(0); });
    return error || modes.empty() ? "" : modes[0];
}

bool run_sql(sqlite3* connection, const char* sql) {
    return sqlite3_exec(connection, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// The names in `folder` that begin with the file name of `path`.
std::vector<std::string> files_of(const std::string& folder, const std::string& path) {
    const std::string stem = fs::path(path).filename().string();
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(stem, 0) == 0) found.push_back(name);
    }
    return found;
}

TEST_F(ManagerTest, FileNameRule) {
    const auto allowed = [](const std::string& name) {
        if (name.size() < 4 || name.size() > 46 || name.substr(name.size() - 3) != ".db") return false;
        for (size_t i = 0; i + 3 < name.size(); ++i) {
            if (!std::isalnum(static_cast<unsigned char>(name[i])) && name[i] != '_') return false;
        }
        return true;
    };
    for (const char* account : {"alice", "bob", "", "a/b\\..", "\xff\xfe"}) {
        const fs::path path = manager_.get_database_path(account);
        EXPECT_EQ(path.parent_path(), fs::path(folder_.file("data")));
        EXPECT_TRUE(allowed(path.filename().string())) << path;
        EXPECT_EQ(path, fs::path(manager_.get_database_path(account)));
    }
    EXPECT_NE(manager_.get_database_path("alice"), manager_.get_database_path("alicf"));
    EXPECT_THROW(Database_Manager(folder_.file("no/such/parent")), fs::filesystem_error);
}

TEST_F(ManagerTest, OpenCloseDeleteStates) {
    messenger_test::Log_Capture capture;
    EXPECT_FALSE(manager_.close_account());
    EXPECT_EQ(capture.records().size(), 0u);
    EXPECT_EQ(manager_.delete_database("alice").value(), 1003);

    EXPECT_FALSE(manager_.database_exists("alice"));
    ASSERT_FALSE(manager_.open_account("alice"));
    EXPECT_TRUE(manager_.database_exists("alice"));
    EXPECT_EQ(stored_version(), "14");
    EXPECT_EQ(capture.count("Database_Manager", "Writing current version"), 1u);
    EXPECT_EQ(manager_.open_account("bob").value(), 1001);
    EXPECT_TRUE(manager_.database()->is_open());
    EXPECT_FALSE(manager_.database_exists("bob"));

    ASSERT_FALSE(manager_.database()->set_metadata("version", "12"));
    ASSERT_FALSE(manager_.close_account());
    ASSERT_FALSE(manager_.open_account("alice"));
    EXPECT_EQ(stored_version(), "12");
    EXPECT_EQ(capture.count("Database_Manager", "Writing current version"), 1u);

    EXPECT_FALSE(manager_.delete_database("alice"));
    EXPECT_FALSE(manager_.database()->is_open());
    EXPECT_FALSE(manager_.database_exists("alice"));
}

// Whether the file at `path` holds the marker table of make_file.
bool holds_marker(const std::string& path) {
    sqlite3* raw = nullptr;
    const bool opened = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK;
    const bool found = opened && run_sql(raw, "SELECT * FROM Marker");
    sqlite3_close(raw);
    return found;
}

// Whether `name` is a file SQLite keeps beside a database file.
bool is_companion(const std::string& name) {
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        const std::string tail(suffix);
        if (name.size() > tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0) return true;
    }
    return false;
}

// The files set aside as replaced beside `path` (without their companions), by name.
std::vector<std::string> replaced_files(const std::string& path) {
    std::vector<std::string> found;
    for (const auto& name : files_of(fs::path(path).parent_path().string(), path)) {
        if (name.find(".replaced-") != std::string::npos && !is_companion(name)) found.push_back(name);
    }
    std::sort(found.begin(), found.end());
    return found;
}

TEST_F(ManagerTest, VersionDecidesWhetherTheFileIsReplacedAndTheOldOneIsKeptWhole) {
    const struct {
        const char* version;
        bool migrate;
        bool replaced;
    } cases[] = {
        {"10", true, true},   {"0", true, true},    {"abc", true, true}, {"-1", true, true},
        {"11", true, false},  {"12", true, false},  {"13", true, false},
        {"14", false, false}, {"15", false, false}, {nullptr, false, false},
    };
    size_t kept = 0;
    for (const auto& c : cases) {
        const char* label = c.version ? c.version : "(none)";
        make_file(c.version);
        const std::string path = manager_.get_database_path("bob");
        messenger_test::Log_Capture capture;
        EXPECT_EQ(manager_.do_migration_if_necessary("bob"), c.migrate) << label;
        EXPECT_EQ(capture.count("Database_Manager", "Database wants a migration"), c.migrate ? 1u : 0u);
        EXPECT_TRUE(manager_.database()->is_open()) << label;
        EXPECT_EQ(has_marker(), !c.replaced) << label;
        // The replaced file is kept whole under a name of its own, beside every one kept before
        // (all of this second, too).
        const auto aside = replaced_files(path);
        kept += c.replaced;
        ASSERT_EQ(aside.size(), kept) << label;
        if (c.replaced) {
            EXPECT_EQ(stored_version(), "14");
            // The new file records the kept one for its messages' carry-over (only the newest:
            // each earlier one was recorded in the file set aside after it).
            const auto pending = manager_.pending_carry_overs("bob");
            ASSERT_EQ(pending.size(), 1u) << label;
            EXPECT_EQ(fs::path(pending[0]).filename().string(), aside.back()) << label;
            EXPECT_TRUE(holds_marker(pending[0])) << label;
        }
        EXPECT_FALSE(fs::exists(path + ".bak")) << label;
        ASSERT_FALSE(manager_.delete_database("bob"));
    }
    for (const auto& name : replaced_files(manager_.get_database_path("bob")))
        EXPECT_TRUE(holds_marker(folder_.file("data") + "/" + name)) << name;
}

TEST_F(ManagerTest, RecreateKeepsTheSealingKeyAndEveryReplacedFile) {
    ASSERT_FALSE(manager_.open_account("bob"));
    ASSERT_FALSE(manager_.set_local_key(std::vector<uint8_t>(32, 7)));
    const auto sealed = manager_.database()->seal({1, 2, 3});
    ASSERT_FALSE(sealed.empty());
    ASSERT_TRUE(manager_.database()->execute_query("CREATE TABLE First (x)"));
    ASSERT_FALSE(manager_.recreate_database("bob"));
    const std::string path = manager_.get_database_path("bob");
    ASSERT_TRUE(manager_.database()->execute_query("CREATE TABLE Second (x)"));
    ASSERT_FALSE(manager_.recreate_database("bob"));
    const auto [error, opened] = manager_.database()->open_sealed(sealed);
    EXPECT_FALSE(error);
    EXPECT_EQ(opened, (std::vector<uint8_t>{1, 2, 3}));
    // The open file records the last replacement for its messages (the first is recorded in
    // that one), and both files stay, each whole.
    EXPECT_TRUE(manager_.pending_carry_overs("someone else").empty());
    const auto pending = manager_.pending_carry_overs("bob");
    ASSERT_EQ(pending.size(), 1u);
    const std::string last = pending[0];
    const auto aside = replaced_files(path);
    ASSERT_EQ(aside.size(), 2u);
    EXPECT_EQ(fs::path(last).filename().string(), aside.back());
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open_v2(last.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    EXPECT_TRUE(run_sql(raw, "SELECT * FROM Second"));
    sqlite3_close(raw);

    // Neither a copy an earlier version left nor the kept files go when the account is deleted.
    std::ofstream(path + ".bak", std::ios::binary) << "old keys and chats";
    ASSERT_FALSE(manager_.delete_database("bob"));
    EXPECT_TRUE(fs::exists(path + ".bak"));
    EXPECT_EQ(replaced_files(path).size(), 2u);

    EXPECT_EQ(manager_.set_local_key(std::vector<uint8_t>(31, 7)).value(), 1001);
    EXPECT_TRUE(manager_.database()->seal({1}).empty());
}

TEST_F(ManagerTest, TheSealingKeyIsHeldInMemoryThatCoreDumpsLeaveOut) {
    ASSERT_FALSE(manager_.open_account("bob"));
    EXPECT_EQ(manager_.database()->sealing_key_address(), nullptr);
    ASSERT_FALSE(manager_.set_local_key(std::vector<uint8_t>(32, 7)));
    ASSERT_NE(manager_.database()->sealing_key_address(), nullptr);
    EXPECT_TRUE(cvplatform::excluded_from_dumps(manager_.database()->sealing_key_address()));
    ASSERT_FALSE(manager_.recreate_database("bob"));  // the key outlives the close
    ASSERT_NE(manager_.database()->sealing_key_address(), nullptr);
    EXPECT_TRUE(cvplatform::excluded_from_dumps(manager_.database()->sealing_key_address()));
    ASSERT_FALSE(manager_.close_account());
    EXPECT_EQ(manager_.database()->sealing_key_address(), nullptr);
}

// The new name is on the disk before a new file takes the old one's.
TEST_F(ManagerTest, TheRenameOfAReplacedFileIsSyncedWithItsFolder) {
    ASSERT_FALSE(manager_.open_account("bob"));
    ASSERT_TRUE(manager_.database()->execute_query("CREATE TABLE Marker (x)"));
    const std::string path = manager_.get_database_path("bob");
    sync_watch::start();
    ASSERT_FALSE(manager_.recreate_database("bob"));
    const auto events = sync_watch::stop();
    EXPECT_TRUE(sync_watch::synced(events, fs::path(path).parent_path().string()));
}

// Every file operation of a re-creation fails once in turn: the old rows stay in the file or in
// the file kept aside, whatever the failure.
TEST_F(ManagerTest, AReplacedFileKeepsItsRowsWhateverFails) {
    faulty_vfs::install();
    sqlite3_vfs* previous = sqlite3_vfs_find(nullptr);
    ASSERT_EQ(sqlite3_vfs_register(sqlite3_vfs_find(faulty_vfs::kName), /*makeDflt=*/1), SQLITE_OK);
    struct Restore {
        sqlite3_vfs* vfs;
        ~Restore() {
            faulty_vfs::fail_nth(0);
            sqlite3_vfs_register(vfs, /*makeDflt=*/1);
        }
    } restore{previous};
    const auto holds_old_rows = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        const std::string content((std::istreambuf_iterator<char>(in)), {});
        return content.find("CREATE TABLE Marker") != std::string::npos;
    };
    int failed = 0;
    for (int64_t n = 1;; ++n) {
        SCOPED_TRACE("failing operation " + std::to_string(n));
        faulty_vfs::fail_nth(0);
        const std::string data = folder_.file("faults-" + std::to_string(n));
        Database_Manager manager(data);
        const std::string path = manager.get_database_path("bob");
        ASSERT_FALSE(manager.open_account("bob"));
        ASSERT_TRUE(manager.database()->execute_query("CREATE TABLE Marker (x)"));
        // Closed once, so the file itself holds the marker.
        ASSERT_FALSE(manager.close_account());
        ASSERT_FALSE(manager.open_account("bob"));

        faulty_vfs::fail_nth(n);
        const std::error_code error = manager.recreate_database("bob");
        const bool fired = faulty_vfs::fired();
        faulty_vfs::fail_nth(0);
        (void)manager.close_account();
        const auto aside = replaced_files(path);
        EXPECT_LE(aside.size(), 1u);
        const bool kept_aside = !aside.empty() && holds_old_rows(data + "/" + aside.front());
        if (!error) {
            EXPECT_TRUE(kept_aside);
            EXPECT_FALSE(holds_old_rows(path));
        } else {
            // A failed re-creation changed nothing: the old file is the account's again.
            ++failed;
            EXPECT_TRUE(holds_old_rows(path));
            EXPECT_TRUE(aside.empty());
        }
        if (!fired) break;
        ASSERT_LT(n, 2000) << "the re-creation never ends without a failure";
    }
    EXPECT_GT(failed, 0);
}

// A re-creation whose new file finds the disk full puts the old file back: the account's file is
// the old one with its rows, nothing else is left beside it, and a re-creation once there is room
// records the kept file for its carry-over.
TEST_F(ManagerTest, AReCreationWhoseNewFileFindsTheDiskFullPutsTheOldFileBack) {
    ASSERT_FALSE(manager_.open_account("bob"));
    ASSERT_TRUE(manager_.database()->execute_query("CREATE TABLE Marker (x)"));
    const std::string path = manager_.get_database_path("bob");
    messenger_test::Full_Disk disk(path);
    disk.set_full(true);
    EXPECT_TRUE(manager_.recreate_database("bob"));
    disk.set_full(false);
    EXPECT_GT(disk.refused(), 0);
    EXPECT_FALSE(manager_.database()->is_open());
    EXPECT_EQ(files_of(folder_.file("data"), path), std::vector<std::string>{fs::path(path).filename().string()});
    EXPECT_TRUE(holds_marker(path));
    ASSERT_FALSE(manager_.open_account("bob"));
    EXPECT_TRUE(has_marker());
    EXPECT_TRUE(manager_.pending_carry_overs("bob").empty());
    ASSERT_FALSE(manager_.recreate_database("bob"));
    const auto pending = manager_.pending_carry_overs("bob");
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_TRUE(holds_marker(pending[0]));
}

// A replacement that ends after its rename (the program with it) has its carry-over on the disk:
// the next manager on the folder records the kept file in whatever it opens under the account's
// name, once; a carried file is not recorded again.
TEST_F(ManagerTest, AReplacementThatEndsAfterItsRenameIsRecordedByTheNextOpen) {
    for (const bool new_file_begun : {false, true}) {
        SCOPED_TRACE(new_file_begun ? "the new file begun" : "nothing after the rename");
        const std::string data = folder_.file(new_file_begun ? "begun" : "renamed");
        std::string path;
        {
            Database_Manager ended(data);
            path = ended.get_database_path("bob");
            ASSERT_FALSE(ended.open_account("bob"));
            ASSERT_TRUE(ended.database()->execute_query("CREATE TABLE Marker (x)"));
            ASSERT_FALSE(ended.set_aside_for_replacement("bob"));
        }
        if (new_file_begun) std::ofstream(path, std::ios::binary).flush();
        const auto aside = replaced_files(path);
        ASSERT_EQ(aside.size(), 1u);
        Database_Manager next(data);
        ASSERT_FALSE(next.open_account("bob"));
        const auto pending = next.pending_carry_overs("bob");
        ASSERT_EQ(pending.size(), 1u);
        EXPECT_EQ(fs::path(pending[0]).filename().string(), aside[0]);
        EXPECT_TRUE(holds_marker(pending[0]));
        ASSERT_FALSE(next.close_account());
        ASSERT_FALSE(next.open_account("bob"));
        EXPECT_EQ(next.pending_carry_overs("bob").size(), 1u);
        ASSERT_FALSE(next.drop_carry_over(pending[0]));
        ASSERT_FALSE(next.close_account());
        ASSERT_FALSE(next.open_account("bob"));
        EXPECT_TRUE(next.pending_carry_overs("bob").empty());
    }
}

// A file last written with a rollback journal (the earlier format of the account file), clean or
// with the journal a crash left in the middle of a transaction, opens with its committed rows and
// goes on in the write-ahead log with a sync per commit.
TEST_F(ManagerTest, AFileOfTheRollbackJournalOpensWithItsCommittedRows) {
    for (const bool crashed : {false, true}) {
        SCOPED_TRACE(crashed ? "crashed mid-transaction" : "closed cleanly");
        cvtest::TempDir old_folder;
        const std::string old_path = old_folder.file("old.db");
        const std::string path = manager_.get_database_path("carol");
        sqlite3* old = nullptr;
        ASSERT_EQ(sqlite3_open(old_path.c_str(), &old), SQLITE_OK);
        ASSERT_TRUE(run_sql(old, "PRAGMA journal_mode=DELETE; PRAGMA cache_size=1;"
                                 "CREATE TABLE Kept (x TEXT); "
                                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
                                 "INSERT INTO Kept SELECT printf('%0500d', i) FROM n;"));
        if (crashed) {
            // Pages of an open transaction spill into the file; a copy now is what a crash leaves.
            ASSERT_TRUE(run_sql(old, "BEGIN; UPDATE Kept SET x = 'changed'; DELETE FROM Kept WHERE rowid > 100;"));
            ASSERT_GT(fs::file_size(old_path + "-journal"), 4096u);
            fs::copy_file(old_path + "-journal", path + "-journal");
        }
        fs::copy_file(old_path, path);
        sqlite3_close(old);

        ASSERT_FALSE(manager_.open_account("carol"));
        Database& database = *manager_.database();
        EXPECT_EQ(count_rows(database, "Kept"), 200);
        EXPECT_EQ(count_rows(database, "Kept WHERE x = 'changed'"), 0);
        EXPECT_EQ(journal_mode(database), "wal");
        EXPECT_EQ(std::get<1>(database.select_query<int>(
                      "PRAGMA synchronous", [](const IDatabase_Row& row) { return row.get_int(0); })),
                  std::vector<int>{2});  // FULL
        ASSERT_TRUE(database.execute_query("INSERT INTO Kept VALUES ('new')"));
        ASSERT_FALSE(manager_.close_account());
        ASSERT_FALSE(manager_.open_account("carol"));
        EXPECT_EQ(count_rows(*manager_.database(), "Kept"), 201);
        ASSERT_FALSE(manager_.delete_database("carol"));
    }
}

TEST_F(ManagerTest, CommittedRowsOutliveACrashAndTheClosedFileHoldsThemAlone) {
    ASSERT_FALSE(manager_.open_account("dave"));
    Database& database = *manager_.database();
    ASSERT_TRUE(database.execute_query("CREATE TABLE Rows (x INTEGER)"));
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(database.execute_query("INSERT INTO Rows VALUES (" + std::to_string(i) + ")"));
    }
    const std::string path = manager_.get_database_path("dave");
    ASSERT_TRUE(fs::exists(path + "-wal"));

    // What a crash leaves now (no close): the file and its log, as they are.
    cvtest::TempDir crash_folder;
    Database_Manager after_crash(crash_folder.file("data"));
    const std::string crash_path = after_crash.get_database_path("dave");
    fs::copy_file(path, crash_path);
    fs::copy_file(path + "-wal", crash_path + "-wal");

    ASSERT_FALSE(manager_.close_account());
    EXPECT_EQ(files_of(folder_.file("data"), path), std::vector<std::string>{fs::path(path).filename().string()});
    // The closed file alone, read where no log of it exists.
    cvtest::TempDir alone_folder;
    Database_Manager alone(alone_folder.file("data"));
    fs::copy_file(path, alone.get_database_path("dave"));
    for (Database_Manager* reader : {&manager_, &after_crash, &alone}) {
        ASSERT_FALSE(reader->open_account("dave"));
        EXPECT_EQ(count_rows(*reader->database(), "Rows"), 50);
        EXPECT_EQ(count_rows(*reader->database(), "Rows WHERE x = 49"), 1);
        ASSERT_FALSE(reader->close_account());
    }

    // Deleting leaves nothing of the account: open, or closed with what a crash left beside it,
    // or with only the leftovers (1003).
    ASSERT_FALSE(manager_.open_account("dave"));
    EXPECT_FALSE(manager_.delete_database("dave"));
    EXPECT_TRUE(files_of(folder_.file("data"), path).empty());
    for (const bool with_file : {true, false}) {
        if (with_file) fs::copy_file(crash_path, path);
        for (const char* suffix : {"-wal", "-shm", "-journal"}) {
            std::ofstream(path + suffix, std::ios::binary) << "leftover";
        }
        EXPECT_EQ(manager_.delete_database("dave").value(), with_file ? 0 : 1003);
        EXPECT_TRUE(files_of(folder_.file("data"), path).empty()) << with_file;
    }
}

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The names in `folder` of files set aside as damaged.
std::vector<std::string> damaged_of(const std::string& folder, const std::string& path) {
    std::vector<std::string> found;
    for (const auto& name : files_of(folder, path)) {
        if (name.find(".damaged-") != std::string::npos) found.push_back(name);
    }
    return found;
}

TEST_F(ManagerTest, AFileThatIsNotADatabaseOrIsDamagedIsSetAsideAndTheAccountStartsAnew) {
    const struct {
        const char* name;
        std::function<void(const std::string&)> spoil;
    } cases[] = {
        {"not a database", [](const std::string& path) { std::ofstream(path, std::ios::binary) << std::string(4096, 'x'); }},
        {"damaged schema page",
         [](const std::string& path) {
             std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
             file.seekp(100);  // past the header: the page that lists the tables
             file << std::string(300, '\xa5');
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = manager_.get_database_path("eve");
        ASSERT_FALSE(manager_.open_account("eve"));
        ASSERT_TRUE(manager_.database()->execute_query("CREATE TABLE Chats (x)"));
        ASSERT_FALSE(manager_.close_account());
        c.spoil(path);
        const std::string spoiled = read_all(path);

        messenger_test::Log_Capture capture;
        ASSERT_FALSE(manager_.open_account("eve"));
        EXPECT_EQ(stored_version(), std::to_string(kCurrentSchemaVersion));
        EXPECT_FALSE(manager_.do_migration_if_necessary("eve"));
        const auto aside = damaged_of(folder_.file("data"), path);
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(read_all(folder_.file("data") + "/" + aside[0]), spoiled);
        EXPECT_EQ(capture.count("Database_Manager", "is not a database or is damaged"), 1u);
        ASSERT_FALSE(manager_.delete_database("eve"));
        fs::remove(folder_.file("data") + "/" + aside[0]);
    }
}

TEST_F(ManagerTest, AFileThatCannotBeReadNowIsLeftAsItIsAndNotLeftOpen) {
    const std::string path = manager_.get_database_path("eve");
    ASSERT_FALSE(manager_.open_account("eve"));
    ASSERT_TRUE(manager_.database()->execute_query("CREATE TABLE Chats (x)"));
    ASSERT_FALSE(manager_.close_account());

    // Another connection holds the file locked: busy, not damaged.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    ASSERT_TRUE(run_sql(other, "PRAGMA locking_mode=EXCLUSIVE"));
    ASSERT_TRUE(run_sql(other, "BEGIN EXCLUSIVE"));
    EXPECT_EQ(manager_.open_account("eve").value(), 1001);
    EXPECT_FALSE(manager_.database()->is_open());
    EXPECT_TRUE(damaged_of(folder_.file("data"), path).empty());
    ASSERT_TRUE(run_sql(other, "COMMIT"));
    sqlite3_close(other);

    // Once the lock is gone the same file opens, with its rows.
    ASSERT_FALSE(manager_.open_account("eve"));
    EXPECT_EQ(count_rows(*manager_.database(), "Chats"), 0);
    EXPECT_TRUE(damaged_of(folder_.file("data"), path).empty());
}

}  // namespace
}  // namespace com::corvelant::messenger::lib::database
