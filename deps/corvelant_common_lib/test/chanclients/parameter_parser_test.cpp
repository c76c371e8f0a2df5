/*
 * Feeds command texts to ParameterParser and checks the name, the items and the typed values that
 * come out. A text splits into items at "|" and into parameters at blanks, and getters on the
 * parser or on one item's view then convert the values. Two pieces of state matter between calls:
 * error() holds the outcome of the last read, and a running position decides which of several
 * equal keys is found next. MultiParamData walks the items in order, and a round trip through
 * CommandBuilder ties escaping on the writing side to unescaping here.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "corvelant_common_lib/src/errors/error_codes.h"
#include "chanclients/command_builder.h"
#include "chanclients/parameter_parser.h"

namespace {

// Copies each key into its own string, so the result can be compared with a plain list. The
// command name counts as the first key when there is one.
std::vector<std::string> keysOf(const ParameterView& view) {
    std::vector<std::string> keys;
    for (size_t i = 0; i < view.paramCount(); ++i) keys.emplace_back(view.keyAt(i));
    return keys;
}

TEST(ParameterParser, SplitsNameParametersAndItems) {
    // The keys column runs through the whole text, so "cmd a=1|a=2|a=3" gives cmd, a, a, a over 3
    // items. Repeated keys are kept.
    const struct {
        std::string text;
        std::string name;
        std::vector<std::string> keys;
        size_t items;
    } table[] = {
        {"cmd a=1 b=2", "cmd", {"cmd", "a", "b"}, 1},
        {"\r\n \r\ncmd a=1", "cmd", {"cmd", "a"}, 1},                 // leading CR, LF and blanks
        {"cmd  a=1   b", "cmd", {"cmd", "a", "b"}, 1},                // repeated blanks, bare key
        {"cmd a=1|a=2|a=3", "cmd", {"cmd", "a", "a", "a"}, 3},
        {"client_nickname=x client_away=1", "", {"client_nickname", "client_away"}, 1},  // parameters only
        {"cmd", "cmd", {"cmd"}, 1},
        {"cmd a==b", "cmd", {"cmd", "a"}, 1},                         // the value keeps its "="
    };
    for (const auto& row : table) {
        ParameterParser p(row.text);
        ASSERT_TRUE(p.ok()) << row.text;
        EXPECT_EQ(p.commandName(), row.name) << row.text;
        EXPECT_EQ(keysOf(p), row.keys) << row.text;
        EXPECT_EQ(p.itemCount(), row.items) << row.text;
    }
}

TEST(ParameterParser, RefusesMalformedTexts) {
    // Blank texts hold no parameter at all, and a parameter needs a name before its "=". The last
    // text has the nameless one in its second item, so a correct first item is not enough.
    for (const char* text : {"", "   ", "\r\n\r\n", "cmd =1", "cmd a=1|=2"}) {
        ParameterParser p(text);
        EXPECT_FALSE(p.ok()) << '"' << text << '"';
    }
}

TEST(ParameterParser, ValuesEmptyBareAndEscaped) {
    ParameterParser p("cmd empty= bare text=a\\sb\\pc eq=x=y");
    ASSERT_TRUE(p.ok());
    // An empty value, a bare key and a missing key each read as "", so only error() tells the
    // missing one apart. It has to be checked before the next read replaces it.
    EXPECT_EQ(p.getString("empty"), "");
    EXPECT_EQ(p.error(), 0);
    EXPECT_EQ(p.getString("bare"), "");
    EXPECT_EQ(p.error(), 0);
    EXPECT_EQ(p.getString("text"), "a b|c");
    EXPECT_EQ(p.getString("eq"), "x=y");
    EXPECT_EQ(p.getString("missing"), "");
    EXPECT_EQ(p.error(), cverr::parameter_not_found);
    // An empty value is a valid string but not a number, so the same key that read without error
    // above now fails to convert.
    EXPECT_EQ(p.getUInt32("empty"), 0u);
    EXPECT_EQ(p.error(), cverr::convert_error);
}

TEST(ParameterParser, TypedGettersAndTheirErrors) {
    ParameterParser p(
        "cmd u16=65535 u16big=65536 u32=4294967295 u64=18446744073709551615 u64big=18446744073709551616 "
        "neg=-2147483648 negbig=-2147483649 plus=+1 sp=1\\s f=1.25 fbad=1.2.3 t=true T=TRUE one=1 "
        "f0=false zero=0 yes=yes hex=0x10");
    ASSERT_TRUE(p.ok());
    struct Row {
        const char* what;
        uint64_t value;
        uint16_t error;
    };
    // Braced initializers run from left to right, so p.error() in each row reports the getter just
    // before it.
    const Row rows[] = {
        {"u16", p.getUInt16("u16"), p.error()},        {"u16big", p.getUInt16("u16big"), p.error()},
        {"u32", p.getUInt32("u32"), p.error()},        {"u64", p.getUInt64("u64"), p.error()},
        {"u64big", p.getUInt64("u64big"), p.error()},  {"plus", p.getUInt32("plus"), p.error()},
        {"sp", p.getUInt32("sp"), p.error()},          {"hex", p.getUInt32("hex"), p.error()},
        {"absent", p.getUInt64("absent"), p.error()},  {"neg as u32", p.getUInt32("neg"), p.error()},
    };
    // The limits are exact: 65535 fits 16 bits and 65536 gives 0 with 1540. A plus sign, a
    // trailing blank and a hex prefix are refused too, while an absent key gives 1539 instead.
    const Row expected[] = {
        {"u16", 65535, 0}, {"u16big", 0, 1540}, {"u32", 4294967295u, 0}, {"u64", 18446744073709551615ull, 0},
        {"u64big", 0, 1540}, {"plus", 0, 1540}, {"sp", 0, 1540}, {"hex", 0, 1540}, {"absent", 0, 1539},
        {"neg as u32", 0, 1540},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(rows[i].value, expected[i].value) << rows[i].what;
        EXPECT_EQ(rows[i].error, expected[i].error) << rows[i].what;
    }
    EXPECT_EQ(p.getInt32("neg"), INT32_MIN);
    EXPECT_EQ(p.error(), 0);
    EXPECT_EQ(p.getInt32("negbig"), 0);
    EXPECT_EQ(p.error(), cverr::convert_error);
    EXPECT_FLOAT_EQ(p.getFloat("f"), 1.25f);
    // The whole value must be a number: "1.2.3" is refused instead of being read as 1.2.
    EXPECT_EQ(p.getDouble("fbad"), 0.0);
    EXPECT_EQ(p.error(), cverr::convert_error);
    // Infinities, NaNs and floats beyond the float range do not convert.
    ParameterParser nonFinite("cmd nan=nan inf=inf ninf=-infinity big=1e300 huge=1e999 small=-1e-300");
    ASSERT_TRUE(nonFinite.ok());
    for (const char* key : {"nan", "inf", "ninf", "huge"}) {
        EXPECT_EQ(nonFinite.getDouble(key), 0.0) << key;
        EXPECT_EQ(nonFinite.error(), cverr::convert_error) << key;
    }
    EXPECT_EQ(nonFinite.getDouble("big"), 1e300);
    EXPECT_EQ(nonFinite.error(), 0);
    // 1e300 fits a double but not a float, so the same key converts or fails depending on the
    // getter.
    EXPECT_EQ(nonFinite.getFloat("big"), 0.0f);
    EXPECT_EQ(nonFinite.error(), cverr::convert_error);
    EXPECT_EQ(nonFinite.getFloat("nan"), 0.0f);
    EXPECT_EQ(nonFinite.error(), cverr::convert_error);
    // Too small is treated differently from too large: -1e-300 shrinks to a float zero and still
    // counts as converted.
    EXPECT_EQ(nonFinite.getFloat("small"), -0.0f);
    EXPECT_EQ(nonFinite.error(), 0);

    const struct {
        const char* key;
        bool value;
        uint16_t error;
    } bools[] = {{"t", true, 0},     {"T", true, 0},     {"one", true, 0},      {"f0", false, 0},
                 {"zero", false, 0}, {"yes", false, 1540}, {"absent", false, 1539}};
    // "yes" and an absent key both read as false, and only the error code separates an unusable
    // value from a missing one.
    for (const auto& row : bools) {
        EXPECT_EQ(p.getBool(row.key), row.value) << row.key;
        EXPECT_EQ(p.error(), row.error) << row.key;
    }
}

TEST(ParameterParser, LookupStartsAtTheRunningPositionAndWrapsAround) {
    ParameterParser p("cmd clid=1 x=a|clid=2 x=b|clid=3 x=c");
    ASSERT_TRUE(p.ok());
    // Repeated keys are found in text order, one after the other, then from the start again.
    EXPECT_EQ(p.getUInt16("clid"), 1);
    EXPECT_EQ(p.getString("x"), "a");
    EXPECT_EQ(p.getUInt16("clid"), 2);
    EXPECT_EQ(p.getUInt16("clid"), 3);
    // The position stands on clid=3, so the search meets x=c first and passes over x=b.
    EXPECT_EQ(p.getString("x"), "c");
    EXPECT_EQ(p.getString("x"), "a");   // wrapped: the search ran past the end
    EXPECT_TRUE(p.hasParam("clid"));    // a hit leaves the position on it ...
    EXPECT_EQ(p.getUInt16("clid"), 2);  // ... so the read takes the same parameter
    EXPECT_FALSE(p.hasParam("nothere"));
    EXPECT_EQ(p.getUInt16("clid"), 3);  // a miss does not move the position
    // After clid=3 no later clid follows, so the search wraps to the first item.
    EXPECT_EQ(p.getUInt16("clid"), 1);
}

TEST(MultiParamData, YieldsItemsWithoutTheCommandName) {
    // The doubled and the trailing "|" leave empty pieces, which the walk skips: the text yields
    // three items, not five.
    ParameterParser p("notifyclientmoved ctid=5 reasonid=0|clid=1||clid=2|");
    ASSERT_TRUE(p.ok());
    MultiParamData items(p);
    std::vector<std::vector<std::string>> seen;
    while (auto item = items.next()) seen.push_back(keysOf(*item));
    const std::vector<std::vector<std::string>> expected = {{"ctid", "reasonid"}, {"clid"}, {"clid"}};
    EXPECT_EQ(seen, expected);

    ParameterParser bare("channellistfinished");
    ASSERT_TRUE(bare.ok());
    MultiParamData none(bare);
    EXPECT_FALSE(none.next().has_value());

    ParameterParser paramsOnly("a=1 b=2");
    MultiParamData one(paramsOnly);
    // Without a command name nothing is dropped from the first item, so "a" is still there.
    auto first = one.next();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->getString("a"), "1");
    EXPECT_FALSE(one.next().has_value());
}

TEST(ParameterParser, ReadsBackWhatTheBuilderWrote) {
    // The fixed seed repeats the same 200 rounds on every run, so a failure can be reproduced.
    std::mt19937 rng(99);
    for (int round = 0; round < 200; ++round) {
        CommandBuilder b("cmd");
        std::vector<std::vector<std::string>> items(1 + rng() % 4);
        for (size_t i = 0; i < items.size(); ++i) {
            // The builder starts with an open item, so newItem() is called only between items.
            if (i > 0) b.newItem();
            for (int k = 0; k < 3; ++k) {
                std::string value(rng() % 12, '\0');
                // Any byte from 0 to 255 may appear, including NUL, blanks, "|" and backslashes,
                // so a gap in the escaping would change the items or values read back.
                for (char& c : value) c = static_cast<char>(rng() % 256);
                b.addParam("k" + std::to_string(k), value);
                items[i].push_back(value);
            }
        }
        const std::string text = b.toString();
        ParameterParser p(text);
        ASSERT_TRUE(p.ok()) << text;
        MultiParamData walk(p);
        for (const auto& values : items) {
            auto item = walk.next();
            ASSERT_TRUE(item.has_value());
            for (size_t k = 0; k < values.size(); ++k) {
                EXPECT_EQ(item->getString("k" + std::to_string(k)), values[k]);
                // Lengths run from 0 to 11, and an empty value must still be found, so the error
                // stays 0 for it.
                EXPECT_EQ(item->error(), 0);
            }
        }
        EXPECT_FALSE(walk.next().has_value());
    }
}

TEST(ParameterParser, ItemViewsOnlySeeTheirItem) {
    ParameterParser p("cmd a=1|b=2");
    // Items count from zero and the command name belongs to item 0, so item 1 holds just b=2.
    ParameterView second = p.item(1);
    EXPECT_FALSE(second.hasParam("a"));
    EXPECT_EQ(second.getString("b"), "2");
    // An item number past the end gives a view without parameters.
    EXPECT_EQ(p.item(7).paramCount(), 0u);
    // The parser can be reused for another text.
    ASSERT_TRUE(p.parse("other z=9"));
    EXPECT_EQ(p.commandName(), "other");
    EXPECT_EQ(p.getUInt64("z"), 9u);
}

}  // namespace
