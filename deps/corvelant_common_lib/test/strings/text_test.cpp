/*
 * Exercises trimming, splitting, joining and URL escaping with literal inputs. Splitting yields
 * views into the source text, which to_strings turns into strings for comparison and for join.
 * Split and join are also run back to back to show that a text survives the round trip when empty
 * pieces are kept.
 */
#include "strings/strings_text.h"

#include <gtest/gtest.h>

namespace {

using Pieces = std::vector<std::string>;

TEST(Trim, Modes) {
    struct Case {
        const char* text;
        int mode;
        const char* set;
        const char* expected;
    };
    // Mode 0 trims both ends, 1 the end, 2 the front, and 3 leaves the text as it is. The third
    // field is a set of characters, not a prefix: "+-" strips "-+" as well. An empty set strips
    // nothing.
    const Case cases[] = {
        {"  a b  ", 0, " ", "a b"}, {"  a b  ", 1, " ", "  a b"}, {"  a b  ", 2, " ", "a b  "},
        {"  a b  ", 3, " ", "  a b  "}, {"   ", 0, " ", ""},       {"   ", 1, " ", ""},
        {"   ", 2, " ", ""},        {"", 0, " ", ""},             {"\nx\n\n", 0, "\n", "x"},
        {"-+x+-", 0, "+-", "x"},    {"x", 0, "", "x"},
    };
    for (const auto& c : cases) EXPECT_EQ(strings::trim(c.text, c.mode, c.set), c.expected) << c.text << c.mode;
}

TEST(Split, KeepsOrDropsEmptyPieces) {
    // Three separators make four pieces, the last one empty. Empty text is the exception: it gives
    // no pieces at all, not one empty piece.
    EXPECT_EQ(strings::to_strings(strings::split("a,,b,", ',', false)), (Pieces{"a", "", "b", ""}));
    EXPECT_EQ(strings::to_strings(strings::split("a,,b,", ',', true)), (Pieces{"a", "b"}));
    EXPECT_EQ(strings::to_strings(strings::split(",", ',', false)), (Pieces{"", ""}));
    EXPECT_EQ(strings::to_strings(strings::split(",", ',', true)), Pieces{});
    EXPECT_TRUE(strings::split("", ',', false).empty());
    EXPECT_EQ(strings::to_strings(strings::split("abc", ',', false)), Pieces{"abc"});
}

TEST(Split, PiecesAreViewsIntoTheText) {
    const std::string text = "k=v";
    const auto pieces = strings::split(text, '=', false);
    ASSERT_EQ(pieces.size(), 2u);
    // Comparing addresses proves that no copy was made: "v" sits at offset 2 of "k=v". The text
    // must therefore outlive its pieces.
    EXPECT_EQ(pieces[1].data(), text.data() + 2);
}

TEST(Join, InverseOfSplit) {
    EXPECT_EQ(strings::join({}, ','), "");
    EXPECT_EQ(strings::join({"a"}, ','), "a");
    EXPECT_EQ(strings::join({"a", "", "b"}, '|'), "a||b");
    const std::string text = "x||y|";
    // Empty pieces must be kept here; dropping them would rebuild "x|y" from "x||y|".
    EXPECT_EQ(strings::join(strings::to_strings(strings::split(text, '|', false)), '|'), text);
}

TEST(UrlEncode, UnreservedStayEverythingElseIsEscaped) {
    EXPECT_EQ(strings::url_encode("aZ09-._~"), "aZ09-._~");
    EXPECT_EQ(strings::url_encode("a b/c?d=e&f"), "a%20b%2Fc%3Fd%3De%26f");
    EXPECT_EQ(strings::url_encode("\xC3\xA9"), "%C3%A9");
    // The explicit length of 2 keeps the zero byte, which would otherwise end the string at once.
    EXPECT_EQ(strings::url_encode(std::string("\0\xFF", 2)), "%00%FF");
    EXPECT_EQ(strings::url_encode(""), "");
}

}  // namespace
