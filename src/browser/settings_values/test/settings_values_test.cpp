/*
 * Checks how single settings rows are read and written, first through a database passed in, then
 * through the process-wide slot. The fixture opens a database in a temporary folder, and the tests
 * judge writes by reading the row back or by searching the captured log. The failure test adds a
 * second database on a file layer that can be told to fail.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>

#include "captured_app_log.h"
#include "clock/fake_clock.h"
#include "faulty_vfs.h"
#include "settings_db/settings_database.h"
#include "settings_values/settings_values.h"
#include "tempdir/temp_dir.h"

namespace {

class SettingsValueOperations : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(db.open(dir.path())); }
    cvtest::TempDir dir;
    FakeClock clock;
    // Declared last, so it is destroyed first, while its folder and the clock it was built with
    // still exist.
    SettingsDatabase db{clock};
};

TEST_F(SettingsValueOperations, ReadGivesOnlyNonEmptyStoredText) {
    db.set_value("json_blobs", "present", SettingsValue::text("{\"a\":1}"));
    db.set_value("json_blobs", "empty", SettingsValue::text(""));
    db.set_value("json_blobs", "null", SettingsValue::none());
    db.set_value("json_blobs", "number", SettingsValue::integer(5));  // stored as text "5"
    struct Case {
        const char* table;
        const char* key;
        std::optional<std::string> expected;
    };
    // An empty text, a null, a missing row, a missing table and an unusable table name all read as
    // nullopt, so a caller cannot tell them apart.
    const Case cases[] = {
        {"json_blobs", "present", "{\"a\":1}"}, {"json_blobs", "empty", std::nullopt},
        {"json_blobs", "null", std::nullopt},   {"json_blobs", "number", "5"},
        {"json_blobs", "missing", std::nullopt}, {"no_such_table", "present", std::nullopt},
        {"bad name", "present", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.table) + "/" + c.key);
        EXPECT_EQ(read_settings_json_blob(db, c.table, c.key), c.expected);
    }
}

TEST_F(SettingsValueOperations, WriteAddsThenReplacesAndRegistersANewTable) {
    write_settings_value(db, "json_blobs", "k", "first");
    EXPECT_EQ(read_settings_json_blob(db, "json_blobs", "k"), std::optional<std::string>("first"));
    write_settings_value(db, "json_blobs", "k", "second");
    EXPECT_EQ(read_settings_json_blob(db, "json_blobs", "k"), std::optional<std::string>("second"));
    // An empty text is written like any other, but reads back as no value.
    write_settings_value(db, "json_blobs", "k", "");
    EXPECT_EQ(read_settings_json_blob(db, "json_blobs", "k"), std::nullopt);
    EXPECT_FALSE(db.create_table("json_blobs"));  // exists and registered
}

TEST_F(SettingsValueOperations, AFailingWriteIsLoggedAndEndsItsTransaction) {
    CapturedAppLog log;
    write_settings_value(db, "bad name", "k", "v");
    EXPECT_TRUE(log.contains("[error] Settings: cannot write bad name")) << log.text();

    // A disk error in the middle of the write.
    faulty_vfs::install();
    SettingsDatabase faulty(clock, faulty_vfs::kName);
    cvtest::TempDir other;
    ASSERT_TRUE(faulty.open(other.path()));
    write_settings_value(faulty, "json_blobs", "k", "old");
    // Each round lets the write get one counted operation further before it fails. If a write made
    // 12 such operations, rounds 1 to 12 would fire and round 13 would end the loop.
    for (int64_t n = 1;; ++n) {
        faulty_vfs::fail_nth(n);
        write_settings_value(faulty, "json_blobs", "k", std::string(3000, 'n'));
        const bool fired = faulty_vfs::fired();
        // The fault is switched off before the read and the restoring write, which must run
        // undisturbed.
        faulty_vfs::fail_nth(0);
        if (!fired) break;
        const auto stored = read_settings_json_blob(faulty, "json_blobs", "k");
        // Both values are allowed because an error may strike before or after the new text takes
        // effect. A missing or mixed value fails.
        ASSERT_TRUE(stored == std::optional<std::string>("old") || stored == std::optional<std::string>(std::string(3000, 'n')));
        // Every round has to start from "old", or the check above could not tell a kept value from
        // a replaced one.
        write_settings_value(faulty, "json_blobs", "k", "old");
        // The transaction ended: another thread can take one.
        auto other_thread = std::async(std::launch::async, [&] { SettingsDatabaseTX tx(faulty); });
        ASSERT_EQ(other_thread.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    }
    EXPECT_TRUE(log.contains("[error] Settings: cannot write json_blobs")) << log.text();
}

TEST_F(SettingsValueOperations, TheSlotFormsUseTheProcessDatabase) {
    CapturedAppLog log;
    set_settings_database(nullptr);
    EXPECT_EQ(read_settings_json_blob("json_blobs", "k"), std::nullopt);
    write_settings_value("json_blobs", "k", "v");
    EXPECT_TRUE(log.contains("[error] Settings: cannot write json_blobs: no settings database"));
    set_settings_database(&db);
    write_settings_value("json_blobs", "k", "v");
    EXPECT_EQ(read_settings_json_blob("json_blobs", "k"), std::optional<std::string>("v"));
    // The slot holds a plain pointer to the fixture's database, so it is cleared before that
    // database is destroyed.
    set_settings_database(nullptr);
}

}  // namespace
