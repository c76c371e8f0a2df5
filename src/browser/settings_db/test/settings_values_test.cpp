/*
 * Checks what becomes of single values on their way into the settings file and back: conversion by
 * type, key spelling, table creation, registry rows and refused table names. The tests write and
 * read through the database object, and some also look at the file itself with raw(), after
 * close() has ended the object's connection. A later open() builds a new object on the same folder
 * and clock, so a reference taken from an earlier open() is dead by then.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "settings_test_support.h"

using namespace settings_test;

namespace {

// GoogleTest builds a new instance per test, so tests share neither folder, clock nor database.
// The test bodies use open(), close(), clock and db straight from Fixture.
class SettingsValues : public ::testing::Test, public Fixture {};

// The two writers convert differently: set_value turns numbers and booleans into text and leaves
// lists and bytes reading as none, while insert_value keeps the text of text and list values and
// stores an empty string for the other tags.
TEST_F(SettingsValues, EveryTagThroughSetInsertSelectAndGet) {
    SettingsDatabase& db = open();
    struct Case {
        const char* name;
        SettingsValue value;
        SettingsValue after_set;             // what select_value reads after set_value
        std::optional<std::string> set_get;  // what get_value reads after set_value
        std::string inserted;                // the text insert_value stores
    };
    // The list case shows the joining: line feeds inside an item are dropped and one is put after
    // each item, so {"a", "b\nc"} becomes "a\n" plus "bc\n".
    const Case cases[] = {
        {"none", SettingsValue::none(), SettingsValue::none(), std::nullopt, ""},
        {"integer", SettingsValue::integer(42), SettingsValue::text("42"), "42", ""},
        {"negative", SettingsValue::integer(-9000000000), SettingsValue::text("-9000000000"), "-9000000000", ""},
        {"true", SettingsValue::boolean(true), SettingsValue::text("1"), "1", ""},
        {"false", SettingsValue::boolean(false), SettingsValue::text("0"), "0", ""},
        {"real", SettingsValue::real(2.5), SettingsValue::text("2.5"), "2.5", ""},
        {"text", SettingsValue::text("a b"), SettingsValue::text("a b"), "a b", "a b"},
        {"empty_text", SettingsValue::text(""), SettingsValue::text(""), "", ""},
        {"list", SettingsValue::text_list({"a", "b\nc"}), SettingsValue::none(), std::nullopt, "a\nbc\n"},
        {"empty_list", SettingsValue::text_list({}), SettingsValue::none(), std::nullopt, ""},
        {"bytes", SettingsValue::bytes({1, 2}), SettingsValue::none(), std::nullopt, ""},
    };
    // Differs from all the expected values, so a row that reads as none can be told from a missing
    // row, which gives the fallback.
    const SettingsValue fallback = SettingsValue::text("fallback");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Separate keys, because insert_value throws on a key that already has a row.
        const std::string set_key = std::string("set_") + c.name;
        const std::string insert_key = std::string("insert_") + c.name;
        EXPECT_TRUE(db.set_value("T", set_key, c.value));
        EXPECT_EQ(db.select_value("T", set_key, fallback), c.after_set);
        EXPECT_EQ(db.get_value("T", set_key), c.set_get);

        EXPECT_TRUE(db.insert_value("T", insert_key, c.value));
        EXPECT_EQ(db.select_value("T", insert_key, fallback), SettingsValue::text(c.inserted));
        EXPECT_EQ(db.get_value("T", insert_key), std::optional<std::string>(c.inserted));
        // insert_value never replaces; set_value does.
        EXPECT_THROW(db.insert_value("T", insert_key, c.value), SQLite::Exception);
        EXPECT_TRUE(db.set_value("T", insert_key, SettingsValue::text("replaced")));
        EXPECT_EQ(db.get_value("T", insert_key), std::optional<std::string>("replaced"));
    }
    // Only the insert_ rows were overwritten with "replaced", one per case, so eleven cases give
    // eleven keys; the set_ rows keep their own values.
    EXPECT_EQ(db.find_keys_by_value("T", "replaced").size(), std::size(cases));
    EXPECT_EQ(db.select_value("T", "missing", fallback), fallback);
    EXPECT_EQ(db.get_value("T", "missing"), std::nullopt);
}

TEST_F(SettingsValues, StoredBlobsComeBackAsBytesAndAsText) {
    open().set_value("T", "k", SettingsValue::text("x"));
    close();
    // The blob is written by SQL because set_value does not keep bytes, as the bytes case above
    // shows. x'610062' is 'a', a zero byte and 'b'.
    raw(file(), "UPDATE T SET value = x'610062' WHERE key = 'k'");
    SettingsDatabase& db = open();
    EXPECT_EQ(db.select_value("T", "k", SettingsValue::none()), SettingsValue::bytes({'a', 0, 'b'}));
    // The explicit length 3 matters: built from the bare literal, the expected string would end at
    // the zero byte and be just "a".
    EXPECT_EQ(db.get_value("T", "k"), std::optional<std::string>(std::string("a\0b", 3)));
}

// Line feeds are taken out of keys on writing and on lookup alike, so "a\nb", "a\n\nb" and "ab"
// all name the one row stored as "ab".
TEST_F(SettingsValues, KeysWithLineFeedsAreFoundAndRemovedLikeTheStoredKey) {
    SettingsDatabase& db = open();
    ASSERT_TRUE(db.set_value("T", "a\nb", SettingsValue::text("v")));
    EXPECT_EQ(db.find_keys_by_value("T", "v"), std::vector<std::string>{"ab"});
    EXPECT_TRUE(db.select_row("T", "a\nb"));
    EXPECT_EQ(db.get_value("T", "a\nb"), std::optional<std::string>("v"));
    EXPECT_EQ(db.get_value("T", "ab"), std::optional<std::string>("v"));
    EXPECT_TRUE(db.remove_value("T", "a\n\nb"));
    EXPECT_FALSE(db.select_row("T", "ab"));
}

TEST_F(SettingsValues, FirstStartLeavesNoTableAndTheFirstWriteCreatesTableIndexAndRegistry) {
    open();
    close();
    EXPECT_TRUE(tables(file()).empty());
    EXPECT_EQ(user_version(file()), 4);
    // Deletes the file so that the next open() is a first start again.
    std::remove(file().c_str());

    open().set_value("T", "k", SettingsValue::text("v"));
    close();
    EXPECT_EQ(tables(file()), (std::vector<std::string>{"CV3Tables", "T"}));
    // Indexes that SQLite makes itself for UNIQUE or PRIMARY KEY have NULL in the sql column; the
    // condition leaves only those created by a statement.
    EXPECT_EQ(raw(file(), "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'T' AND sql IS NOT NULL"),
              std::vector<std::string>{"index_T_key"});
    // The registry made on demand has the settings layout and a row for itself.
    EXPECT_EQ(raw(file(), "SELECT key FROM CV3Tables ORDER BY key"), (std::vector<std::string>{"CV3Tables", "T"}));
    EXPECT_EQ(raw(file(), "SELECT value FROM CV3Tables WHERE key = 'T'"), std::vector<std::string>{"NULL"});

    // A version 4 file without registry gets it back in the registry's own layout.
    raw(file(), "DROP TABLE CV3Tables");
    // Opening alone restores the registry, although the file already says version 4. This layout
    // has no value column, unlike the registry that the first write made above.
    open();
    close();
    EXPECT_EQ(raw(file(), "SELECT name FROM pragma_table_info('CV3Tables') ORDER BY cid"),
              (std::vector<std::string>{"key", "timestamp"}));
}

// An empty key means the whole table to remove_value. Afterwards select_row, get_value,
// select_value and find_keys_by_value treat the missing table as holding no rows, while removing a
// key from it throws.
TEST_F(SettingsValues, RemovingWithAnEmptyKeyDropsTheTableAndItsRegistryRow) {
    SettingsDatabase& db = open();
    db.set_value("T", "k", SettingsValue::text("v"));
    db.set_value("U", "k", SettingsValue::text("v"));
    db.remove_value("T", "");
    EXPECT_FALSE(db.select_row("T", "k"));
    EXPECT_EQ(db.get_value("T", "k"), std::nullopt);
    EXPECT_EQ(db.select_value("T", "k", SettingsValue::integer(7)), SettingsValue::integer(7));
    EXPECT_TRUE(db.find_keys_by_value("T", "").empty());
    EXPECT_THROW(db.remove_value("T", "k"), SQLite::Exception);  // a missing table is an error here
    close();
    EXPECT_EQ(raw(file(), "SELECT key FROM CV3Tables ORDER BY key"), (std::vector<std::string>{"CV3Tables", "U"}));
}

TEST_F(SettingsValues, RegistryTimestampsFollowSetAndRemoveButNotInsert) {
    open().set_value("T", "a", SettingsValue::text("1"));  // registered at t0
    // The file is read with the database closed, and open() then replaces db. The writes below
    // therefore go through db-> each time instead of a kept reference.
    const auto registry_time = [&] {
        close();
        const auto rows = raw(file(), "SELECT timestamp FROM CV3Tables WHERE key = 'T'");
        open();
        return std::stoll(rows.at(0));
    };
    const int64_t t0 = registry_time();
    clock.advance(std::chrono::seconds(1));
    db->insert_value("T", "b", SettingsValue::text("2"));
    EXPECT_EQ(registry_time(), t0);
    clock.advance(std::chrono::seconds(1));
    db->set_value("T", "a", SettingsValue::text("3"));
    // The clock has moved two seconds since t0, one of them before the insert that left the stamp
    // alone: 2 * 10000000 ticks.
    EXPECT_EQ(registry_time(), t0 + 2 * 10000000);
    clock.advance(std::chrono::seconds(1));
    db->remove_value("T", "b");
    EXPECT_EQ(registry_time(), t0 + 3 * 10000000);
    EXPECT_EQ(t0, 1700000000LL * 10000000);  // 100 ns ticks since 1970
}

TEST_F(SettingsValues, TablesKeptAcrossTheMigrationAreWrittenWithoutARegistry) {
    // After the step to version 4 a table outside the drop list remains while CV3Tables is gone.
    {
        auto& db = open();
        db.set_value("Badges", "k", SettingsValue::text("old"));
        close();
    }
    // Sets the version back to 3 so that the next open() runs the step to version 4 again, this
    // time with Badges already holding a row.
    raw(file(), "PRAGMA user_version = 3; DROP TABLE CV3Tables; CREATE TABLE CV3Tables (key varchar NOT NULL UNIQUE,timestamp integer unsigned NOT NULL)");
    SettingsDatabase& db = open();
    EXPECT_EQ(db.get_value("Badges", "k"), std::optional<std::string>("old"));
    EXPECT_TRUE(db.set_value("Badges", "k", SettingsValue::text("new")));
    EXPECT_TRUE(db.remove_value("Badges", "k"));
    // Removing the whole table reports false in this state, where removing one key reported true.
    EXPECT_FALSE(db.remove_value("Badges", ""));
}

TEST_F(SettingsValues, ManyTablesInOneSession) {
    // More statement texts than the connection keeps prepared, cleared while nested calls run.
    SettingsDatabase& db = open();
    {
        // The commit below is needed for the second loop: a transaction that ends without it rolls
        // back, and the reads would find none of the 400 tables.
        SettingsDatabaseTX tx(db);  // one commit, not a synced one per write
        for (int i = 0; i < 400; ++i) {
            const std::string table = "T" + std::to_string(i);
            ASSERT_TRUE(db.set_value(table, "k", SettingsValue::text(table)));
            // Frees the key, since insert_value would throw on the row set_value has just written.
            ASSERT_TRUE(db.remove_value(table, "k"));
            ASSERT_TRUE(db.insert_value(table, "k", SettingsValue::text(table)));
        }
        tx.commit();
    }
    for (int i = 0; i < 400; ++i) {
        const std::string table = "T" + std::to_string(i);
        EXPECT_EQ(db.get_value(table, "k"), std::optional<std::string>(table));
    }
}

TEST_F(SettingsValues, TableNamesOutsideThePlainAlphabetAreRefused) {
    SettingsDatabase& db = open();
    db.set_value("General", "k", SettingsValue::text("v"));
    // Unlike in a key, a line feed in a table name is not dropped: "T\n" is refused, not taken as
    // "T". The writers and select_row throw, while the other reads answer as if nothing were
    // stored.
    for (const char* table : {"", "a b", "T; DROP TABLE General", "T--", "\"T\"", "T\n"}) {
        SCOPED_TRACE(table);
        EXPECT_THROW(db.set_value(table, "k", SettingsValue::text("v")), SQLite::Exception);
        EXPECT_THROW(db.insert_value(table, "k", SettingsValue::text("v")), SQLite::Exception);
        EXPECT_THROW(db.remove_value(table, ""), SQLite::Exception);
        EXPECT_THROW(db.select_row(table, "k"), SQLite::Exception);
        EXPECT_EQ(db.select_value(table, "k", SettingsValue::integer(1)), SettingsValue::integer(1));
        EXPECT_EQ(db.get_value(table, "k"), std::nullopt);
        EXPECT_TRUE(db.find_keys_by_value(table, "").empty());
    }
    // The name that carries a DROP TABLE statement was never run as SQL, so General still has its
    // row.
    EXPECT_EQ(db.get_value("General", "k"), std::optional<std::string>("v"));
}

}  // namespace
