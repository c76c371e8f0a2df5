#include "client/lookup_text.h"

#include <gtest/gtest.h>

namespace text = com::corvelant::cvdns::text;

namespace {

TEST(CvdnsLookupText, TrimModesAndSplit) {
    EXPECT_EQ(text::trim("  a b  ", 0, " "), "a b");
    EXPECT_EQ(text::trim("  a b  ", 1, " "), "  a b");
    EXPECT_EQ(text::trim("  a b  ", 2, " "), "a b  ");
    EXPECT_EQ(text::trim("  a  ", 7, " "), "  a  ");
    EXPECT_EQ(text::trim("\n\n", 0, "\n"), "");
    EXPECT_EQ(text::split("a,,b,", ',', false).size(), 4u);
    EXPECT_EQ(text::split("a,,b,", ',', true).size(), 2u);
    EXPECT_TRUE(text::split("", ',', false).empty());
}

TEST(CvdnsLookupText, LowerCaseAndUtf8Errors) {
    std::error_code ec;
    EXPECT_EQ(text::to_lower("ExAMPLE.Com", ec), "example.com");
    EXPECT_FALSE(ec);
    EXPECT_EQ(text::to_lower("BÜCHER.ÀÉ", ec), "bücher.àé");
    EXPECT_EQ(text::to_lower("ΑΒΓ МОСКВА", ec), "αβγ москва");
    EXPECT_EQ(text::to_lower("\xEF\xBC\xA1", ec), "\xEF\xBD\x81");  // full-width A -> a
    for (const char* bad : {"\xFF", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "abc\xE2\x82"}) {
        text::to_lower(bad, ec);
        EXPECT_TRUE(ec) << "accepted malformed input";
    }
}

TEST(CvdnsLookupText, AsciiFormOfInternationalNames) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"bücher.example", "xn--bcher-kva.example"},
        {"münchen.de", "xn--mnchen-3ya.de"},
        {"日本.jp", "xn--wgv71a.jp"},
        {"plain.example.com", "plain.example.com"},
        {"a..b.", "a..b."},
    };
    for (const auto& [in, out] : cases) {
        std::error_code ec;
        EXPECT_EQ(text::idna_to_ascii(in, ec), out) << in;
        EXPECT_FALSE(ec) << in;
    }
    std::error_code ec;
    text::idna_to_ascii("bad\xFF.example", ec);
    EXPECT_TRUE(ec);
}

TEST(CvdnsLookupText, UrlEncoding) {
    EXPECT_EQ(text::url_encode("my server"), "my%20server");
    EXPECT_EQ(text::url_encode("aZ09-._~"), "aZ09-._~");
    EXPECT_EQ(text::url_encode("ü/?&"), "%C3%BC%2F%3F%26");
}

}  // namespace
