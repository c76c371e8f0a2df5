/*
 * Checks how values change form between C++ and the text a database column holds: id pairs joined
 * by "@", bytes as hex or base64, and rows read through typed accessors. The conversions are plain
 * functions, run over tables of cases without a database. The row test takes an open database from
 * its fixture, fills a table with literal SQL and reads it back through a reader callback, so
 * nulls and embedded zero characters pass through real columns.
 */
#include <gtest/gtest.h>

#include <boost/algorithm/hex.hpp>
#include <unordered_set>

#include "../support/Database_Fixture.h"
#include "database/Database_Row.h"

namespace com::corvelant::messenger::lib::database {
namespace {

// A text is readable when it holds exactly one "@", even with nothing on either side of it: "@"
// gives two empty parts and no error, while "u1" and "u1@d1@x" give 1001.
TEST(StoredIds, TextFormsAndWhatCannotBeReadBack) {
    const struct {
        const char* text;
        const char* id;
        const char* datacenter;
        int error;
    } cases[] = {
        {"u1@d1", "u1", "d1", 0}, {"u1", "", "", 1001},   {"u1@d1@x", "", "", 1001},
        {"@d1", "", "d1", 0},     {"u1@", "u1", "", 0},   {"", "", "", 1001},
        {"@", "", "", 0},         {"@@", "", "", 1001},
    };
    for (const auto& c : cases) {
        const auto [id, datacenter, error] = db_string_to_id(c.text);
        EXPECT_EQ(id, c.id) << c.text;
        EXPECT_EQ(datacenter, c.datacenter) << c.text;
        EXPECT_EQ(error.value(), c.error) << c.text;
    }
    EXPECT_EQ(identity_id_to_db_string({"u1", "d1"}), "u1@d1");
    EXPECT_EQ(chat_id_to_db_string({"c@1", "d1"}), "c@1@d1");  // written as is, unreadable

    // The writer joins without checking, so is_storable_id is what turns away an "@" or a zero
    // character in either part; two empty parts pass. The explicit length in std::string("u\0", 2)
    // keeps the zero, where a plain literal would end.
    const struct {
        std::string id;
        std::string datacenter;
        bool storable;
    } ids[] = {
        {"u1", "d1", true},          {"", "", true},
        {"u@1", "d1", false},        {"u1", "d@1", false},
        {std::string("u\0", 2), "d1", false}, {"u1", std::string("\0d", 2), false},
    };
    for (const auto& c : ids) {
        EXPECT_EQ(is_storable_id(c.id, c.datacenter), c.storable) << c.id << "/" << c.datacenter;
    }

    identity::Id_Hasher hasher;
    EXPECT_EQ(hasher({"a", "b"}), std::hash<std::string>{}("a:b"));
    // The repeated pair collapses into one entry while {"a:b", ""} stays separate, hence 2.
    std::unordered_set<identity::Id, identity::Id_Hasher> set{{"a", "b"}, {"a", "b"}, {"a:b", ""}};
    EXPECT_EQ(set.size(), 2u);
}

TEST(StoredBytes, HexAndBase64) {
    EXPECT_EQ(bytes_to_hex({0x00, 0xAB, 0x0F}), "00AB0F");
    EXPECT_EQ(hex_to_bytes("00ab0f"), (std::vector<uint8_t>{0x00, 0xAB, 0x0F}));
    EXPECT_TRUE(hex_to_bytes("").empty());
    EXPECT_THROW(hex_to_bytes("ABC"), boost::algorithm::not_enough_input);
    EXPECT_THROW(hex_to_bytes("0G"), boost::algorithm::non_hex_input);
    EXPECT_THROW(hex_to_bytes(std::string("0\0", 2)), boost::algorithm::non_hex_input);

    // Decoding stops without an error at the first character outside the alphabet, "=" included,
    // and drops bits that do not fill a byte. "TW" carries 12 bits, so "TW!=" gives the one byte
    // "M" and loses four bits; "T" has only six and gives nothing.
    const struct {
        const char* text;
        const char* bytes;
    } decode[] = {
        {"TWE=", "Ma"}, {"TWE", "Ma"}, {"TW!=", "M"}, {"", ""}, {"T", ""},
        {"TWFu", "Man"}, {"TWFuTQ==", "ManM"}, {"TWFu====TWFu", "Man"},
    };
    for (const auto& c : decode) {
        const auto [bytes, error] = db_base64_to_bytes(c.text);
        EXPECT_EQ(bytes, c.bytes) << c.text;
        EXPECT_FALSE(error);
    }
    EXPECT_EQ(bytes_to_db_base64("Ma"), "TWE=");
    EXPECT_EQ(bytes_to_db_base64("M"), "TQ==");
    EXPECT_EQ(bytes_to_db_base64(""), "");
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    EXPECT_EQ(std::get<0>(db_base64_to_bytes(bytes_to_db_base64(all))), all);
    EXPECT_EQ(std::get<0>(text_column_to_string(std::string("ab\0c", 4))), "ab");
}

class RowTest : public messenger_test::Open_Database {};

TEST_F(RowTest, ColumnsNullsAndZeroCharacters) {
    ASSERT_TRUE(database()->execute_query(
        "CREATE TABLE R (t TEXT, i INTEGER, d REAL, b TEXT, z TEXT)"));
    ASSERT_TRUE(database()->execute_query(
        "INSERT INTO R VALUES ('ab' || char(0) || 'cd', 9223372036854775807, 2.5, '00AB0F', "
        "'0' || char(0) || '0')"));
    ASSERT_TRUE(database()->execute_query("INSERT INTO R VALUES (NULL, NULL, NULL, NULL, NULL)"));
    struct Values {
        std::string t;
        int64_t i64;
        int32_t i32;
        double d;
        bool flag;
        std::vector<uint8_t> b;
    };
    // Ordering by rowid fixes rows[0] as the filled row and rows[1] as the all-null one.
    auto [error, rows] = database()->select_query<Values>(
        "SELECT t, i, d, b FROM R ORDER BY rowid", [](const IDatabase_Row& row) {
            return Values{row.get_string(0), row.get_int64(1), row.get_int(1),
                          row.get_double(2), row.get_bool(1), row.get_bytes(3)};
        });
    ASSERT_FALSE(error);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].t, std::string("ab\0cd", 5));  // the whole text, as bound values store it
    EXPECT_EQ(rows[0].i64, INT64_MAX);
    EXPECT_EQ(rows[0].d, 2.5);
    EXPECT_TRUE(rows[0].flag);
    EXPECT_EQ(rows[0].b, (std::vector<uint8_t>{0x00, 0xAB, 0x0F}));
    // NULL reads as empty text, zero, false or no bytes without an error, so these accessors
    // cannot tell it from a stored empty or zero value.
    EXPECT_EQ(rows[1].t, "");
    EXPECT_EQ(rows[1].i64, 0);
    EXPECT_EQ(rows[1].i32, 0);
    EXPECT_FALSE(rows[1].flag);
    EXPECT_TRUE(rows[1].b.empty());
    // get_bytes reads every byte of the column, so a zero inside it is not hex.
    EXPECT_THROW((database()->select_query<std::vector<uint8_t>>(
                     "SELECT z FROM R WHERE z IS NOT NULL",
                     [](const IDatabase_Row& row) { return row.get_bytes(0); })),
                 boost::algorithm::non_hex_input);
}

}  // namespace
}  // namespace com::corvelant::messenger::lib::database
