/*
 * Checks what opening, migrating, recovering and closing do to the settings file on disk, down to
 * its bytes, mode and neighbouring files. Most tests prepare a file in a folder, with raw SQL,
 * plain text or overwritten pages, open it through SettingsDatabase, and then compare the file
 * with what it held before. A forked child stands in for a second program that holds the file.
 * Connections are closed before the file is read directly, and standard output is captured where a
 * failed open reports there.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "settings_test_support.h"
#include "tempdir/full_disk.h"
#include "tempdir/read_only_folder.h"

using namespace settings_test;
namespace fs = std::filesystem;

namespace {

// Binary mode keeps the bytes exact for the before and after comparisons. A file that cannot be
// opened reads as an empty string.
std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A file of an older program: the given user version and the tables it had.
void write_old_file(const std::string& path, int version, bool with_dropped_tables) {
    // Badges is in every old file and outlives the migration, so its row shows that a migration
    // removes only the tables it means to.
    std::string sql = "CREATE TABLE Badges (timestamp integer unsigned NOT NULL,key varchar NOT NULL UNIQUE,value varchar);"
                      "INSERT INTO Badges VALUES (1, 'b', 'kept');";
    if (with_dropped_tables) {
        sql += "CREATE TABLE General (timestamp integer unsigned NOT NULL,key varchar NOT NULL UNIQUE,value varchar);"
               "INSERT INTO General VALUES (1, 'log_level', '1');"
               "CREATE TABLE Updates (timestamp integer unsigned NOT NULL,key varchar NOT NULL UNIQUE,value varchar);"
               "CREATE TABLE CV3Tables (key varchar NOT NULL UNIQUE,timestamp integer unsigned NOT NULL);"
               "CREATE TABLE ChatMessages (id INTEGER unsigned NOT NULL,identity TEXT NOT NULL,server_uuid TEXT "
               "NOT NULL,unique_id TEXT NOT NULL,timestamp INTEGER unsigned NOT NULL,sender_uuid TEXT,sender_name "
               "TEXT,content TEXT NOT NULL);";
    }
    // The user version is what makes the file count as old: opening decides by it whether to
    // migrate.
    sql += "PRAGMA user_version = " + std::to_string(version) + ";";
    raw(path, sql);
}

// Runs `body` in a forked child that keeps the file open until the parent lets it go.
class LockHolder {
public:
    // Returns once `body` has finished in the child, so holding() already has its answer. `body`
    // returns whether it got hold of the file; what it opened must stay undestroyed, or the lock
    // would go with it.
    template <typename Body>
    explicit LockHolder(Body body) {
        // One pipe for each direction: the child reports on `ready`, the parent lets go through
        // `release`. Each side closes the ends it does not use, because a read sees the end of a
        // pipe only when no writer is left; a child that kept release[1] would wait for itself
        // forever.
        int ready[2], release[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            const char ok = body() ? 'y' : 'n';
            (void)!::write(ready[1], &ok, 1);
            // Blocks until the parent closes its end. Nothing is ever written to this pipe, so the
            // read returns 0 then, and also when the parent dies.
            char c;
            (void)!::read(release[0], &c, 1);
            ::_exit(0);  // no destructors, no sanitizer report of the child's heap
        }
        ::close(ready[1]);
        ::close(release[0]);
        release_fd_ = release[1];
        char ok = 'n';
        // A child that ended before it reported gives a read of 0 bytes, which counts as not
        // holding.
        if (::read(ready[0], &ok, 1) != 1) ok = 'n';
        ::close(ready[0]);
        holding_ = ok == 'y';
    }
    ~LockHolder() { end(); }
    bool holding() const { return holding_; }
    // Waits for the child to be gone, not just told to go, so its file locks are released when
    // this returns. A second call does nothing, so a test may call it before the destructor does.
    void end() {
        if (pid_ <= 0) return;
        ::close(release_fd_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    // The parent's write end of the release pipe; closing it is the signal to the child.
    int release_fd_ = -1;
    bool holding_ = false;
};

class SettingsFile : public ::testing::Test, public Fixture {};

TEST_F(SettingsFile, AnotherProcessHoldingTheFileKeepsThisOneOutUntilItEnds) {
    struct Case {
        const char* name;
        int old_version;  // -1: no file before the holder opens it
    };
    for (const Case c : {Case{"new file", -1}, Case{"migrated version 3 file", 3}}) {
        SCOPED_TRACE(c.name);
        cvtest::TempDir folder;
        const std::string path = folder.file("settings.db");
        if (c.old_version >= 0) write_old_file(path, c.old_version, /*with_dropped_tables=*/true);
        LockHolder child([&] {
            // Never destroyed: the connection stays open until the child's _exit.
            auto* db = new SettingsDatabase();
            return db->open(folder.path());
        });
        ASSERT_TRUE(child.holding());
        // The backup shows that the child's open really went through the migration, so the lock is
        // also checked after that path.
        if (c.old_version >= 0) {
            ASSERT_TRUE(fs::exists(path + ".v3.bak"));
        }

        testing::internal::CaptureStdout();
        // A held lock gives no database and one line on standard output, compared whole below.
        EXPECT_EQ(open_settings_file(folder.path()), nullptr);
        const std::string line = testing::internal::GetCapturedStdout();
        EXPECT_EQ(line, "database is locked for " + path + "\n");

        // The same open succeeds once the holder has ended, so the refusal left nothing behind
        // that blocks the file.
        child.end();
        EXPECT_NE(open_settings_file(folder.path()), nullptr);
    }
}

TEST_F(SettingsFile, FileAndJournalArePrivate) {
    SettingsDatabase& db = open();
    EXPECT_EQ(mode_of(file()), 0600u);
    {
        // The journal is a file of its own beside the database and is looked at while the
        // transaction is still open. The value of 100000 characters spreads the write over many
        // pages.
        SettingsDatabaseTX tx(db);
        db.set_value("T", "k", SettingsValue::text(std::string(100000, 'x')));
        ASSERT_TRUE(fs::exists(file() + "-journal"));
        EXPECT_EQ(mode_of(file() + "-journal"), 0600u);
    }
}

TEST_F(SettingsFile, MigrationToVersion4WithBackupOfFilesThatLoseTables) {
    struct Case {
        int version;
        bool with_dropped_tables;
        bool dropped;  // the drop list is applied
        bool backup;
    };
    // A backup is made only when the migration takes tables away. Version 3 without those tables
    // has nothing to lose and gets none, and version 4 is current, so its tables stay even though
    // they have the dropped names.
    const Case cases[] = {
        {0, true, true, true},   {1, true, true, true},   {2, true, true, true}, {3, true, true, true},
        {3, false, false, false}, {4, true, false, false},
    };  // a newer version is refused, never migrated: OpenOrRecoverMovesOnlyADamagedFileAsideAndKeepsIt
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "version " << c.version << (c.with_dropped_tables ? "" : " without dropped tables"));
        cvtest::TempDir folder;
        const std::string path = folder.file("settings.db");
        const std::string backup = path + ".v" + std::to_string(c.version) + ".bak";
        write_old_file(path, c.version, c.with_dropped_tables);
        // Read before the open, which changes the file in place.
        const std::string before = read_bytes(path);
        {
            SettingsDatabase db(clock);
            ASSERT_TRUE(db.open(folder.path()));
            EXPECT_EQ(db.get_value("Badges", "b"), std::optional<std::string>("kept"));
            // The row is missing either because its table was dropped or because the file never
            // had one; only the version 4 case still gives "1".
            EXPECT_EQ(db.get_value("General", "log_level"),
                      c.dropped || !c.with_dropped_tables ? std::nullopt : std::optional<std::string>("1"));
        }
        EXPECT_EQ(user_version(path), 4);
        const auto names = tables(path);
        const bool has_updates = std::find(names.begin(), names.end(), "Updates") != names.end();
        const bool has_chat = std::find(names.begin(), names.end(), "ChatMessages") != names.end();
        EXPECT_EQ(has_updates, c.with_dropped_tables && !c.dropped);
        EXPECT_EQ(has_chat, c.with_dropped_tables && !c.dropped);
        EXPECT_EQ(fs::exists(backup), c.backup);
        if (c.backup) {
            EXPECT_EQ(mode_of(backup), 0600u);
            // The backup is the file from before the migration: the dropped row can still be read,
            // the user version is the old one and the size is unchanged.
            EXPECT_EQ(raw(backup, "SELECT value FROM General WHERE key = 'log_level'"), std::vector<std::string>{"1"});
            EXPECT_EQ(user_version(backup), c.version);
            EXPECT_EQ(read_bytes(backup).size(), before.size());
        }
    }
}

TEST_F(SettingsFile, ADamagedOrForeignFileFailsTheStartAndIsLeftAsItIs) {
    // A value of 5000 characters makes the file longer than its first 4096 bytes, so the damage
    // below leaves other pages intact.
    open().set_value("T", "k", SettingsValue::text(std::string(5000, 'x')));
    close();
    std::string damaged = read_bytes(file());
    ASSERT_GT(damaged.size(), 4096u);
    // The first 100 bytes are the SQLite header and stay as they are. The file is therefore still
    // taken for a database and fails as malformed, while the text file is refused as not being a
    // database at all.
    for (std::size_t i = 100; i < 4096; ++i) damaged[i] = static_cast<char>(0xA5);  // the schema page

    struct Case {
        const char* name;
        std::string content;
        const char* error;
    };
    const Case cases[] = {
        {"foreign", "this is a text file, not settings\n", "file is not a database"},
        {"damaged", damaged, "malformed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cvtest::TempDir folder;
        const std::string path = folder.write("settings.db", c.content);
        SettingsDatabase db(clock);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(db.open(folder.path()));
        const std::string line = testing::internal::GetCapturedStdout();
        EXPECT_NE(line.find(c.error), std::string::npos) << line;
        // SQLite's wording comes before " for " and is only searched above; the path after it must
        // match to the end of the line.
        EXPECT_EQ(line.substr(line.find(" for ")), " for " + path + "\n");
        // Compared inside EXPECT_TRUE so that a failure does not print the binary content.
        EXPECT_TRUE(read_bytes(path) == c.content);
        EXPECT_FALSE(fs::exists(path + ".v0.bak"));
    }
}

}  // namespace

namespace {

// What a start does with a file it cannot open: only a file SQLite reports as not a database or
// corrupt is moved aside (kept byte for byte) and replaced by a fresh one; a newer schema, a
// foreign schema and a held lock leave the file as it is.
TEST_F(SettingsFile, OpenOrRecoverMovesOnlyADamagedFileAsideAndKeepsIt) {
    open().set_value("T", "k", SettingsValue::text(std::string(5000, 'x')));
    close();
    std::string damaged = read_bytes(file());
    for (std::size_t i = 100; i < 4096; ++i) damaged[i] = static_cast<char>(0xA5);

    struct Case {
        const char* name;
        std::string content;  // empty: written by `sql` instead
        const char* sql;
        SettingsOpenOutcome outcome;
        bool moved;
    };
    // A case with sql is built as a real database, one without is written from content. The newer
    // file has user version 5 where 4 is current; the foreign one has the current version, but its
    // General table lacks the expected columns.
    const Case cases[] = {
        {"junk", "this is a text file, not settings\n", nullptr, SettingsOpenOutcome::opened, true},
        {"damaged schema page", damaged, nullptr, SettingsOpenOutcome::opened, true},
        {"newer schema", "", "CREATE TABLE General (timestamp integer, key varchar UNIQUE, value varchar);"
                             "PRAGMA user_version = 5;",
         SettingsOpenOutcome::unusable, false},
        {"foreign schema", "", "CREATE TABLE General (other integer NOT NULL);PRAGMA user_version = 4;",
         SettingsOpenOutcome::unusable, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cvtest::TempDir folder;
        const std::string path = folder.file("settings.db");
        if (c.sql)
            raw(path, c.sql);
        else
            folder.write("settings.db", c.content);
        const std::string before = read_bytes(path);
        SettingsDatabase db(clock);
        testing::internal::CaptureStdout();
        const SettingsOpenResult result = db.open_or_recover(folder.path());
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(result.outcome, c.outcome) << result.error;
        EXPECT_EQ(!result.moved_aside.empty(), c.moved);
        if (c.moved) {
            // The suffix is a date and time, and can be compared exactly because the database was
            // given the fixture's clock.
            EXPECT_EQ(result.moved_aside.string(), path + ".damaged-20231114-221320");
            EXPECT_TRUE(read_bytes(result.moved_aside.string()) == before);
            EXPECT_TRUE(db.set_value("General", "after", SettingsValue::text("fresh")));
            EXPECT_EQ(db.get_value("General", "after"), "fresh");
        } else {
            // An unusable file leaves the database closed, with the reason in `error`.
            EXPECT_FALSE(db.is_open());
            EXPECT_TRUE(read_bytes(path) == before);
            EXPECT_FALSE(result.error.empty());
        }
        // Counts the folder's entries themselves: one moved file in the damaged cases, none in the
        // others.
        std::size_t kept = 0;
        for (const auto& entry : fs::directory_iterator(folder.path()))
            if (entry.path().filename().string().rfind("settings.db.damaged", 0) == 0) ++kept;
        EXPECT_EQ(kept, c.moved ? 1u : 0u);
    }

    cvtest::TempDir folder;
    // Declared after `folder`, so the child has ended before the folder object is destroyed. A
    // lock is reported as its own outcome, apart from an unusable file.
    LockHolder child([&] { return (new SettingsDatabase())->open(folder.path()); });
    ASSERT_TRUE(child.holding());
    SettingsDatabase db(clock);
    testing::internal::CaptureStdout();
    EXPECT_EQ(db.open_or_recover(folder.path()).outcome, SettingsOpenOutcome::locked);
    testing::internal::GetCapturedStdout();
}

// close() waits for an operation that another thread is running, then later operations fail
// instead of reaching a closed connection.
// A full disk, or a home on a read-only file system: the settings open as a copy in memory with
// every stored value, take changes for the run, and leave the file as it was.
TEST_F(SettingsFile, AFolderThatCannotBeWrittenOpensOnACopyInMemory) {
    {
        SettingsDatabase& db = open();
        db.set_value("T", "kept", SettingsValue::text("stored"));
        close();
    }
    const auto bytes = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // Expects a folder that already has a settings.db with the row "kept", and that can no longer
    // be written.
    const auto check = [&](const std::string& folder) {
        const std::string before = bytes(folder + "/settings.db");
        {
            SettingsDatabase db(clock);
            const SettingsOpenResult result = db.open_or_recover(folder);
            ASSERT_EQ(result.outcome, SettingsOpenOutcome::opened) << result.error;
            EXPECT_NE(db.unsaved_reason().find("cannot be written"), std::string::npos) << db.unsaved_reason();
            EXPECT_EQ(db.get_value("T", "kept"), std::optional<std::string>("stored"));
            // The change is accepted although it lives only in memory; unsaved_reason() is what
            // tells the caller that it will not last.
            EXPECT_TRUE(db.set_value("T", "new", SettingsValue::text("for this run")));
            EXPECT_EQ(db.get_value("T", "new"), std::optional<std::string>("for this run"));
        }
        // Compared after the inner block has destroyed the database, so a write during its closing
        // would show as well.
        EXPECT_EQ(bytes(folder + "/settings.db"), before);
    };
    {
        SCOPED_TRACE("a full disk");
        cvtest::FullDisk full;
        ASSERT_TRUE(full.active());
        check(dir.path());
    }
    // The block above has ended the full disk, so this is an ordinary open: there is no reason to
    // report, and the value set during the run in memory never reached the file.
    SettingsDatabase& db = open();
    EXPECT_TRUE(db.unsaved_reason().empty());
    EXPECT_EQ(db.get_value("T", "new"), std::nullopt);
    close();

    SCOPED_TRACE("a read-only file system");
    cvtest::ReadOnlyFolder read_only;
    // The skip ends the test, which is why this case comes last: the full disk has been checked by
    // then.
    if (!read_only.usable()) GTEST_SKIP() << "no right to mount a file system: the read-only case is not run";
    // The file has to be copied in while the folder still takes writes.
    fs::copy_file(file(), read_only.path() + "/settings.db");
    ASSERT_TRUE(read_only.make_read_only());
    check(read_only.path());
}

TEST_F(SettingsFile, CloseWaitsForTheRunningOperation) {
    SettingsDatabase& db = open();
    for (int i = 0; i < 20; ++i) db.set_value("T", "k" + std::to_string(i), SettingsValue::integer(i));
    std::atomic<bool> reading{true};
    std::thread reader([&] {
        // Keeps reading across the close. Operations that come after it may throw, and that is
        // swallowed here so the thread lives until it is told to stop.
        while (reading) {
            try {
                (void)db.find_keys_by_value("T", "");
            } catch (const std::exception&) {
            }
        }
    });
    db.close();
    // Cleared only after close() has returned, so the reader may also meet the closed database.
    reading = false;
    reader.join();
    EXPECT_FALSE(db.is_open());
    // After the close a write throws, while a read reports the key as absent, even though k1 was
    // stored.
    EXPECT_THROW(db.set_value("T", "late", SettingsValue::integer(1)), SQLite::Exception);
    EXPECT_EQ(db.get_value("T", "k1"), std::nullopt);
}

}  // namespace
