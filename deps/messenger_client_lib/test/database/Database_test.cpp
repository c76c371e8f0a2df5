/*
 * Runs the database wrapper against SQLite: rendering values as SQL, inserting rows, reporting
 * errors, reading the schema version, nesting transactions and refusing work after a close. The
 * fixture opens the database and adds an empty table T, which the cases fill through insert_rows
 * and read back with column(), so they check what is stored and not just what a call returned.
 * Failures come back as error codes: 1001 for refused or failed SQL, 1003 for a read that ends
 * before its first row, 1100 for a row of the wrong width. An exception thrown by a row reader is
 * passed on instead.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "../support/Database_Fixture.h"
#include "../support/Log_Capture.h"
#include "database/Database.h"
#include "messenger_client_lib/src/lib/errors/Client_Error_Category.h"

namespace com::corvelant::messenger::lib::database {
namespace {

using namespace std::chrono_literals;

class DatabaseTest : public messenger_test::Open_Database {
protected:
    void SetUp() override {
        // The base set-up has to come first, because creating T needs the open database. If the
        // creation fails, the fatal assertion keeps the test body from running.
        Open_Database::SetUp();
        ASSERT_TRUE(database()->execute_query("CREATE TABLE T (a TEXT, b INTEGER)"));
    }
};

// Quotes inside a text are doubled and percent signs are left alone, so a value cannot end its
// literal or act as a format. Bytes become quoted upper-case hex. Time points become whole seconds
// cut toward zero: the negative case gives -1, where rounding down would give -2.
TEST(DbValue, RenderedAsTheStoredForms) {
    const struct {
        Db_Value value;
        const char* sql;
    } cases[] = {
        {std::string("O'Neil"), "'O''Neil'"},
        {std::string(""), "''"},
        {std::string("100% %s"), "'100% %s'"},
        {std::string("'"), "''''"},
        {std::string("x''y'"), "'x''''y'''"},
        {int32_t{-7}, "-7"},
        {int32_t{-2147483647 - 1}, "-2147483648"},
        {int64_t{-9223372036854775807LL - 1}, "-9223372036854775808"},
        {0.5, "0.500000"},
        {std::vector<uint8_t>{}, "''"},
        {std::vector<uint8_t>{0x00, 0xAB, 0x0F}, "'00AB0F'"},
        {Time_Point(-15'000'000 * Ticks(1)), "-1"},
        {Time_Point(29'000'000 * Ticks(1)), "2"},
        {Time_Point(std::chrono::duration_cast<Ticks>(1700000000s + 900ms)), "1700000000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(render_db_value(c.value), c.sql) << c.sql;
    }
    // A zero character cannot be quoted without cutting the text: refused as empty SQL.
    EXPECT_EQ(render_db_value(std::string("a\0b", 3)), "");
    // One argument that cannot be rendered empties the whole query, and empty SQL is refused with
    // 1001 when executed, so no shortened statement ever reaches the database.
    EXPECT_EQ(Database::format_query("SELECT %Q", std::string("a\0b", 3)), "");
    EXPECT_EQ(Database::format_query("VACUUM"), "VACUUM");
}

TEST_F(DatabaseTest, HostileTextsAreStoredAndReadBackUnchanged) {
    const std::string texts[] = {
        "'",  "''); DROP TABLE T; --", "%", "%s%s%s%n", "\\", "\"", std::string(1 << 20, '\''),
        std::string(1 << 20, 'x'),
    };
    for (const auto& text : texts) {
        // T is emptied for each text, so the single row found below must be the one just inserted.
        ASSERT_FALSE(std::get<1>(database()->execute_statement("DELETE FROM T")));
        ASSERT_FALSE(database()->insert_rows("T", false, {"a", "b"}, {{text, int32_t{1}}}));
        const auto stored = column("SELECT a FROM T");
        ASSERT_EQ(stored.size(), 1u);
        // Comparing inside EXPECT_TRUE and printing a 20-character prefix keeps a failure from
        // dumping a megabyte of text.
        EXPECT_TRUE(stored[0] == text) << text.substr(0, 20);
        // The same text as a metadata value and as a key of a lookup.
        ASSERT_FALSE(database()->set_metadata(text, text));
        const auto [error, value] = database()->get_metadata(text);
        EXPECT_FALSE(error);
        EXPECT_TRUE(value == text);
    }
    // T is still in the schema, so the text containing DROP TABLE was stored as data and not run.
    EXPECT_EQ(column("SELECT name FROM sqlite_master WHERE name = 'T'").size(), 1u);
}

// Inserted values are bound: a text holding a zero character is stored and read back whole. A
// query argument still cannot carry one and is refused.
TEST_F(DatabaseTest, TextWithZeroCharacterIsStoredWholeByInsertAndRefusedInAQuery) {
    // Eight bytes: "abc", the zero character and "DROP". Without the explicit length the string
    // would end after "abc".
    const std::string text("abc\0DROP", 8);
    ASSERT_FALSE(database()->insert_rows("T", false, {"a", "b"}, {{std::string("ok"), int32_t{1}},
                                                                  {text, int32_t{2}}}));
    EXPECT_EQ(column("SELECT a FROM T ORDER BY b"), (std::vector<std::string>{"ok", text}));
    // SQLite's length() of a text stops at the first zero character and would give 3; the cast to
    // BLOB makes it count all 8 bytes.
    EXPECT_EQ(column("SELECT length(CAST(a AS BLOB)) FROM T WHERE b = 2"), std::vector<std::string>{"8"});
    EXPECT_EQ(database()->set_metadata("k", text).value(), 1001);
    EXPECT_EQ(std::get<0>(database()->get_metadata(text)).value(), 1001);
    // The refused write left no entry behind, not even a shortened "abc": the lookup finds no row
    // and gives 1003.
    EXPECT_EQ(std::get<0>(database()->get_metadata("k")).value(), 1003);
}

// A row that fails anywhere in the list leaves none of the list behind, alone or inside the
// caller's transaction.
TEST_F(DatabaseTest, InsertRowsIsAllOrNone) {
    ASSERT_TRUE(database()->execute_query("CREATE TABLE U (a TEXT PRIMARY KEY)"));
    // The third row repeats the first, so the primary key fails only after two rows have gone in,
    // and those two must be undone.
    const std::vector<Db_Row> rows{{std::string("x")}, {std::string("y")}, {std::string("x")}};
    EXPECT_EQ(database()->insert_rows("U", false, {"a"}, rows).value(), 1001);
    EXPECT_TRUE(column("SELECT a FROM U").empty());
    EXPECT_FALSE(database()->in_transaction());

    ASSERT_FALSE(database()->begin_transaction());
    ASSERT_FALSE(database()->insert_rows("U", false, {"a"}, {{std::string("before")}}));
    // Inside the caller's transaction the failure undoes only this list. The transaction stays
    // open and "before", inserted earlier in it, is still there to commit.
    EXPECT_EQ(database()->insert_rows("U", false, {"a"}, rows).value(), 1001);
    EXPECT_TRUE(database()->in_transaction());
    ASSERT_FALSE(database()->commit());
    EXPECT_EQ(column("SELECT a FROM U"), std::vector<std::string>{"before"});
    // Or-ignore keeps the first of repeated rows.
    ASSERT_FALSE(database()->insert_rows("U", true, {"a"}, rows));
    EXPECT_EQ(column("SELECT a FROM U ORDER BY a"), (std::vector<std::string>{"before", "x", "y"}));
}

TEST_F(DatabaseTest, InsertRowsEdgeCases) {
    // No rows: success without SQL, even for a table that does not exist.
    EXPECT_FALSE(database()->insert_rows("Missing", false, {"x"}, {}));
    // A malformed row anywhere cancels the whole call.
    EXPECT_EQ(database()->insert_rows("T", false, {"a", "b"},
                                      {{std::string("x"), int32_t{1}}, {std::string("y")}})
                  .value(),
              1100);
    // Too many values are refused just as too few are.
    EXPECT_EQ(database()->insert_rows("T", false, {"a", "b"},
                                      {{std::string("x"), int32_t{1}, int32_t{2}}})
                  .value(),
              1100);
    // The well-formed first row of the call with a short second row was not kept either.
    EXPECT_TRUE(column("SELECT a FROM T").empty());
    EXPECT_FALSE(database()->insert_rows(
        "T", false, {"a", "b"}, {{std::string("x"), int32_t{1}}, {std::string("O'Neil"), int32_t{2}}}));
    EXPECT_EQ(column("SELECT a FROM T ORDER BY b"), (std::vector<std::string>{"x", "O'Neil"}));
    // After two inserted rows the count is still 1, so changes() cannot serve as the total of an
    // insert_rows call.
    EXPECT_EQ(database()->changes(), 1);  // one step per row
    EXPECT_EQ(database()->insert_rows("Missing", false, {"x"}, {{int32_t{1}}}).value(), 1001);
}

TEST_F(DatabaseTest, StatementAndQueryErrors) {
    messenger_test::Log_Capture capture;
    EXPECT_FALSE(database()->execute_query(""));
    EXPECT_EQ(database()->execute_statement(""), std::make_tuple(0, make_client_error_code(1001)));
    EXPECT_EQ(database()->do_select_query("", [](sqlite3_stmt*) {}).value(), 1001);
    EXPECT_EQ(capture.records().size(), 0u);

    EXPECT_FALSE(database()->execute_query("NOT SQL"));
    EXPECT_EQ(capture.count("", "Failed to prepare statement.get() for: (NOT SQL) with error: "), 1u);

    // A statement that yields a row does not run to its end.
    ASSERT_FALSE(database()->insert_rows("T", false, {"a", "b"},
                                         {{std::string("1"), int32_t{1}}, {std::string("2"), int32_t{2}}}));
    // execute_query succeeds only when the statement finishes without giving a row, so false here
    // does not mean the SQL failed. execute_statement steps through the rows instead, returning
    // their number, 2, and no error.
    EXPECT_FALSE(database()->execute_query("SELECT a FROM T"));
    EXPECT_EQ(database()->execute_statement("SELECT a FROM T"),
              std::make_tuple(2, std::error_code()));

    // abs() of the smallest integer fails while stepping: before the first row, then after one.
    const auto [first_error, none] = database()->select_query<int>(
        "SELECT abs(-9223372036854775807 - 1)", [](const IDatabase_Row& r) { return r.get_int(0); });
    // A failure before the first row gives 1003, the same code as a metadata lookup that finds
    // nothing, so the code alone does not separate the two.
    EXPECT_EQ(first_error.value(), 1003);
    const auto [later_error, dropped] = database()->select_query<int>(
        "SELECT CASE WHEN b = 2 THEN abs(-9223372036854775807 - 1) ELSE b END FROM T",
        [](const IDatabase_Row& r) { return r.get_int(0); });
    // The row with b = 1 has been read when b = 2 overflows. The error is then 1001 and the row
    // already read is dropped, so a caller never gets a partial result.
    EXPECT_EQ(later_error.value(), 1001);
    EXPECT_TRUE(dropped.empty());
    EXPECT_EQ(capture.count("", "Unexpected state: 1 with error: integer overflow"), 2u);

    // The duplicate chat event is an expected failure and logs nothing.
    ASSERT_TRUE(database()->execute_query("CREATE TABLE Chat_Events (message_id TEXT UNIQUE)"));
    ASSERT_TRUE(database()->execute_query("INSERT INTO Chat_Events VALUES ('m')"));
    // Earlier failures in this test have already logged, so the check compares against the count
    // at this point and not against zero.
    const auto before = capture.records().size();
    EXPECT_FALSE(database()->execute_query("INSERT INTO Chat_Events VALUES ('m')"));
    EXPECT_EQ(capture.records().size(), before);
}

TEST_F(DatabaseTest, ReaderExceptionPassesThroughAndTheStatementIsFinalized) {
    ASSERT_FALSE(database()->insert_rows("T", false, {"a", "b"}, {{std::string("G1"), int32_t{1}}}));
    // "G1" is not hex, so get_bytes throws inside the reader while the statement is still on its
    // row.
    EXPECT_ANY_THROW((database()->select_query<std::vector<uint8_t>>(
        "SELECT a FROM T", [](const IDatabase_Row& r) { return r.get_bytes(0); })));
    // An unfinalized statement would make the close fail.
    EXPECT_FALSE(manager_->close_account());
}

TEST_F(DatabaseTest, VersionTable) {
    const struct {
        const char* stored;  // nullptr: no row
        int version;
        // True when a stored version is below 14; a missing row and the newer 20 ask for no
        // migration. Parsing takes the leading number, so "12abc" is 12 and " -4" is -4, while
        // "abc" and the out-of-range "99999999999" read as 0 and therefore ask for one.
        bool migrate;
    } cases[] = {
        {"14", 14, false}, {"13", 13, true}, {"12", 12, true}, {"12abc", 12, true}, {"abc", 0, true},
        {nullptr, 0, false}, {"20", 20, false}, {" -4", -4, true}, {"99999999999", 0, true},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(std::get<1>(database()->execute_statement("DELETE FROM _Metadata")));
        if (c.stored) {
            ASSERT_FALSE(database()->set_metadata("version", c.stored));
        }
        EXPECT_EQ(database()->get_version(), std::make_tuple(c.version, c.migrate))
            << (c.stored ? c.stored : "(none)");
    }
    // The last case left "99999999999" stored; ending the migration replaces it with the current
    // version, 14.
    database()->end_migration();
    EXPECT_EQ(database()->get_version(), std::make_tuple(14, false));
}

TEST_F(DatabaseTest, ScopedTransactionInsideCallersTransactionRollsBackOnException) {
    ASSERT_FALSE(database()->begin_transaction());
    ASSERT_FALSE(database()->insert_rows("T", false, {"a", "b"}, {{std::string("outer"), int32_t{1}}}));
    try {
        Scoped_Transaction inner(*database());
        ASSERT_FALSE(inner.status());
        ASSERT_FALSE(database()->insert_rows("T", false, {"a", "b"}, {{std::string("inner"), int32_t{2}}}));
        {
            Scoped_Transaction nested(*database());
            ASSERT_FALSE(database()->insert_rows("T", false, {"a", "b"},
                                                 {{std::string("nested"), int32_t{3}}}));
            // This commit only hands the nested row to the enclosing scope. When the exception
            // leaves `inner` uncommitted, "nested" is rolled back along with "inner".
            ASSERT_FALSE(nested.commit());
        }
        throw std::runtime_error("leaves the scope");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(column("SELECT a FROM T"), std::vector<std::string>{"outer"});
    // The caller's transaction outlives the rolled-back scopes and still has to be committed by
    // the caller.
    ASSERT_FALSE(database()->commit());
    EXPECT_EQ(column("SELECT a FROM T"), std::vector<std::string>{"outer"});

    {
        Scoped_Transaction committed(*database());
        ASSERT_FALSE(database()->insert_rows("T", false, {"a", "b"}, {{std::string("kept"), int32_t{4}}}));
        ASSERT_FALSE(committed.commit());
        // A scope commits once; a second call is refused with 1001.
        EXPECT_EQ(committed.commit().value(), 1001);
    }
    EXPECT_EQ(column("SELECT a FROM T ORDER BY b"), (std::vector<std::string>{"outer", "kept"}));
}

TEST_F(DatabaseTest, ClosedDatabaseRefusesEverything) {
    // The database object stays usable after the close and answers each call with an error, so
    // code still holding it gets a failure value.
    ASSERT_FALSE(manager_->close_account());
    EXPECT_FALSE(database()->execute_query("SELECT 1"));
    EXPECT_EQ(std::get<1>(database()->execute_statement("SELECT 1")).value(), 1001);
    EXPECT_EQ(database()->do_select_query("SELECT 1", [](sqlite3_stmt*) {}).value(), 1001);
    EXPECT_EQ(std::get<0>(database()->get_metadata("version")).value(), 1001);
    EXPECT_EQ(database()->begin_transaction().value(), 1001);
    Scoped_Transaction transaction(*database());
    // A constructor cannot return an error, so a failed begin shows only in status(), which has to
    // be checked before relying on the transaction.
    EXPECT_EQ(transaction.status().value(), 1001);
    // The sealing subkey was wiped with the close.
    EXPECT_TRUE(database()->seal({1, 2, 3}).empty());
}

}  // namespace
}  // namespace com::corvelant::messenger::lib::database
