#include <gtest/gtest.h>

#include <random>
#include <string>

#include "chanclients/command_builder.h"

namespace {

TEST(CommandEscape, EscapeTable) {
    const struct {
        char byte;
        const char* escaped;
    } table[] = {{'\\', "\\\\"}, {'/', "\\/"}, {' ', "\\s"}, {'|', "\\p"}, {'\a', "\\a"}, {'\b', "\\b"},
                 {'\f', "\\f"},  {'\n', "\\n"}, {'\r', "\\r"}, {'\t', "\\t"}, {'\v', "\\v"}};
    for (const auto& row : table) EXPECT_EQ(CommandBuilder::escape(std::string(1, row.byte)), row.escaped);
    // Every other byte stands for itself, including NUL, "=", "s" and bytes above 0x7f.
    int unchanged = 0;
    for (int b = 0; b < 256; ++b) {
        const std::string one(1, static_cast<char>(b));
        if (CommandBuilder::escape(one) == one) ++unchanged;
    }
    EXPECT_EQ(unchanged, 256 - 11);
    EXPECT_EQ(CommandBuilder::escape("a b|c/d\\"), "a\\sb\\pc\\/d\\\\");
}

TEST(CommandEscape, UnescapeAfterEscapeIsIdentityOnShortStrings) {
    std::string s;
    ASSERT_EQ(CommandBuilder::unescape(CommandBuilder::escape(s)), s);
    for (int a = 0; a < 256; ++a) {
        s.assign(1, static_cast<char>(a));
        ASSERT_EQ(CommandBuilder::unescape(CommandBuilder::escape(s)), s) << a;
        for (int b = 0; b < 256; ++b) {
            s.assign({static_cast<char>(a), static_cast<char>(b)});
            ASSERT_EQ(CommandBuilder::unescape(CommandBuilder::escape(s)), s) << a << "," << b;
        }
    }
}

TEST(CommandEscape, UnescapeAfterEscapeIsIdentityOnRandomStrings) {
    std::mt19937 rng(4711);
    for (int round = 0; round < 2000; ++round) {
        std::string s(rng() % 300, '\0');
        for (char& c : s) c = static_cast<char>(rng() % 256);
        const std::string escaped = CommandBuilder::escape(s);
        ASSERT_EQ(escaped.find_first_of(" |"), std::string::npos);
        ASSERT_EQ(CommandBuilder::unescape(escaped), s);
    }
}

TEST(CommandEscape, UnescapeRules) {
    const struct {
        std::string in;
        std::string out;
    } table[] = {
        {"a\\sb\\pc", "a b|c"},
        {"\\a\\b\\f\\n\\r\\t\\v", "\a\b\f\n\r\t\v"},
        {"\\q\\=\\0", "q=0"},                        // any other byte below 0x80 stands for itself
        {std::string("x\\\xc3\xa9y"), "x\xa9y"},      // backslash and a high byte are both dropped
        {"end\\", "end"},                            // a trailing backslash is dropped
        {"\\\\s", "\\s"},
        {"", ""},
        {"plain", "plain"},
    };
    for (const auto& row : table) EXPECT_EQ(CommandBuilder::unescape(row.in), row.out) << row.in;
}

TEST(CommandBuilderText, BlankRulesAndTypedParameters) {
    CommandBuilder b("clientupdate");
    EXPECT_TRUE(b.isPlainText());
    b.addParam("client_nickname", "a b|c");
    b.addParam("client_description", "");
    b.addParam("raw", "x y", /*escapeValue=*/false);
    b.addParamU16("clid", 0x10005);
    b.addParamU32("n", 0xffffffffu);
    b.addParamU64("cid", 18446744073709551615ull);
    b.addParamDouble("ping", 35.0);
    b.addParamDouble("loss", 0.0125);
    b.addParamBool("flag", true);
    EXPECT_FALSE(b.isPlainText());
    EXPECT_EQ(b.toString(),
              "clientupdate client_nickname=a\\sb\\pc client_description raw=x y clid=5 n=-1 "
              "cid=18446744073709551615 ping=35.0000 loss=0.0125 flag=1");
}

TEST(CommandBuilderText, ItemsWordsAndTrailingSeparators) {
    CommandBuilder b("notifyclientleftview");
    b.addParamU64("cfid", 7);
    b.newItem();
    b.addParamU16("clid", 5);
    b.newItem();
    b.appendWord("");
    b.appendWord("clid=9");
    b.newItem();
    b.newItem();
    EXPECT_EQ(b.toString(), "notifyclientleftview cfid=7|clid=5|clid=9");

    CommandBuilder twoBlanks("channelcreate ");
    twoBlanks.addParamU64("cpid", 0);
    twoBlanks.appendWord("channel_name=Lobby");
    EXPECT_EQ(twoBlanks.toString(), "channelcreate  cpid=0 channel_name=Lobby");

    CommandBuilder empty;
    EXPECT_TRUE(empty.isPlainText());
    empty.addParam("a", "1");
    empty.addParam("b", "2");
    EXPECT_EQ(empty.toString(), "a=1 b=2");

    CommandBuilder pipeOnly("x");
    pipeOnly.newItem();
    EXPECT_FALSE(pipeOnly.isPlainText());
    EXPECT_EQ(pipeOnly.toString(), "x");
}

TEST(CommandBuilderText, TextAcrossBlocksStaysWhole) {
    CommandBuilder b("setconnectioninfo");
    std::string expected = "setconnectioninfo";
    for (int i = 0; i < 700; ++i) {
        const std::string value(static_cast<size_t>(i % 13), 'v');
        b.addParam("k" + std::to_string(i), value);
        expected += " k" + std::to_string(i) + (value.empty() ? "" : "=" + value);
    }
    ASSERT_GT(expected.size(), 3 * CommandBuilder::kBlockSize);
    EXPECT_EQ(b.size(), expected.size());
    EXPECT_EQ(b.toString(), expected);
}

}  // namespace
