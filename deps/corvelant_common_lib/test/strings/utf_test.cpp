/*
 * Tests strict UTF-8 decoding, conversion to and from UTF-16, and lower-casing by table. Malformed
 * byte sequences are listed once with the error each must produce, and the same list is run
 * through three functions so that they agree on the code. Valid input is checked at the edges of
 * the encoding lengths and sent through UTF-16 and back. The lower-case table is tested first for
 * its shape, then for the mappings it gives.
 */
#include "strings/strings_lower_table.h"
#include "strings/strings_utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using strings::utf8_errc;

struct Malformed {
    const char* name;
    std::string bytes;
    utf8_errc error;
    std::size_t decoded_before;  // code points that to_code_points yields before stopping
};

// Rows that look alike differ in cause. A sequence is truncated when the input ends inside it, and
// has an invalid continuation when another byte stands there. C0 AF and E0 80 AF both spell "/"
// (0x2F) in too many bytes. F4 90 80 80 is 0x110000, one past the last code point. F7 still counts
// as a four-byte lead and fails on its value, whereas F8 is no lead at all.
const Malformed kMalformed[] = {
    {"lone continuation", "a\x80", utf8_errc::invalid_lead_byte, 1},
    {"lead F8", "\xF8\x88\x80\x80\x80", utf8_errc::invalid_lead_byte, 0},
    {"lead FF", "\xFF", utf8_errc::invalid_lead_byte, 0},
    {"truncated 2-byte", "ab\xC3", utf8_errc::truncated_sequence, 2},
    {"truncated 3-byte", "\xE2\x82", utf8_errc::truncated_sequence, 0},
    {"truncated 4-byte", "\xF0\x9F\x98", utf8_errc::truncated_sequence, 0},
    {"bad continuation", "\xC3(", utf8_errc::invalid_continuation, 0},
    {"bad 3rd byte", "\xE2\x82(", utf8_errc::invalid_continuation, 0},
    {"overlong C0", "\xC0\xAF", utf8_errc::overlong_encoding, 0},
    {"overlong 3-byte", "\xE0\x80\xAF", utf8_errc::overlong_encoding, 0},
    {"overlong 4-byte", "\xF0\x8F\xBF\xBF", utf8_errc::overlong_encoding, 0},
    {"surrogate D800", "\xED\xA0\x80", utf8_errc::surrogate, 0},
    {"surrogate DFFF", "x\xED\xBF\xBF", utf8_errc::surrogate, 1},
    {"above 10FFFF", "\xF4\x90\x80\x80", utf8_errc::out_of_range, 0},
    {"lead F7", "\xF7\xBF\xBF\xBF", utf8_errc::out_of_range, 0},
};

TEST(Utf8, EveryMalformedClassHasItsCode) {
    for (const auto& m : kMalformed) {
        std::error_code ec;
        const auto points = utf8::to_code_points(m.bytes, ec);
        EXPECT_EQ(ec, make_error_code(m.error)) << m.name;
        // The name is a const char*, so one side is made a std::string to compare text and not
        // addresses.
        EXPECT_EQ(ec.category().name(), std::string("utf8")) << m.name;
        EXPECT_EQ(points.size(), m.decoded_before) << m.name;

        std::error_code wide_ec;
        // The wide form returns no partial result: an error gives a null pointer, while
        // to_code_points above keeps what it had decoded.
        EXPECT_EQ(strings::utf8_to_wide(m.bytes, wide_ec), nullptr) << m.name;
        EXPECT_EQ(wide_ec, make_error_code(m.error)) << m.name;

        std::error_code lower_ec;
        utf8::to_lower(m.bytes, lower_ec);
        EXPECT_EQ(lower_ec, make_error_code(m.error)) << m.name;
    }
}

TEST(Utf8, TruncatedSequenceInsideALongerBufferIsNotReadPastTheView) {
    // The third byte, AC, lies directly behind the view and would complete the sequence, so a
    // decoder reading past the given length would report success.
    const std::string buffer = "\xE2\x82\xAC";  // complete in memory, cut by the view
    std::error_code ec;
    utf8::to_code_points(std::string_view(buffer.data(), 2), ec);
    EXPECT_EQ(ec, make_error_code(utf8_errc::truncated_sequence));
}

TEST(Utf8, BoundaryCodePointsRoundTripThroughUtf16) {
    // The values are the first and last code points of each encoded length, plus D7FF and E000 on
    // either side of the surrogate range. Eleven code points become fourteen UTF-16 units.
    const char32_t points[] = {0x0,    0x7F,   0x80,    0x7FF,   0x800,    0xD7FF,
                               0xE000, 0xFFFF, 0x10000, 0x1F600, 0x10FFFF};
    std::string text;
    for (char32_t cp : points) utf8::append(text, cp);

    std::error_code ec;
    const auto decoded = utf8::to_code_points(text, ec);
    ASSERT_FALSE(ec);
    EXPECT_EQ(std::u32string(decoded.begin(), decoded.end()), std::u32string(std::begin(points), std::end(points)));

    const std::u16string wide = strings::utf8_to_u16(text, ec);
    ASSERT_FALSE(ec);
    EXPECT_EQ(wide.size(), std::size(points) + 3);  // the three values above U+FFFF take a pair each
    EXPECT_EQ(strings::wide_to_utf8(wide, ec), text);
    EXPECT_FALSE(ec);
}

TEST(Utf8, WideBufferIsZeroTerminated) {
    std::error_code ec;
    const auto wide = strings::utf8_to_wide("h\xC3\xA9", ec);
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(std::u16string(wide.get()), u"h\u00E9");
    const auto empty = strings::utf8_to_wide("", ec);
    // Empty input still gives a buffer holding just the terminator, so a null pointer keeps its
    // meaning as an error.
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty[0], u'\0');
    EXPECT_EQ(strings::wide_to_utf8(wide.get(), ec), "h\xC3\xA9");
    // A null wide pointer counts as empty text. The cast gives the argument a pointer type that a
    // bare nullptr lacks.
    EXPECT_EQ(strings::wide_to_utf8(static_cast<const char16_t*>(nullptr), ec), "");
}

TEST(Utf16, UnpairedOrMisorderedSurrogates) {
    const std::u16string cases[] = {
        {u'a', char16_t(0xD800)},                   // high at the end
        {char16_t(0xDC00), char16_t(0xD800)},        // low before high
        {char16_t(0xD800), u'a'},                    // high followed by a non-surrogate
        {char16_t(0xD800), char16_t(0xD800)},        // two highs
        {char16_t(0xDFFF)},                          // lone low
    };
    for (const auto& c : cases) {
        std::error_code ec;
        // Nothing converted before the fault is returned: the first case starts with a valid "a"
        // and still yields an empty string.
        EXPECT_EQ(strings::wide_to_utf8(c, ec), "");
        EXPECT_EQ(ec, make_error_code(utf8_errc::unpaired_surrogate));
    }
}

TEST(ToLower, TableShape) {
    using utf8::detail::kLowerPairCount;
    using utf8::detail::kLowerPairs;
    // The exact count is pinned, so adding or removing a table entry means changing this number
    // too.
    ASSERT_EQ(kLowerPairCount, 666u);
    for (std::size_t i = 0; i < kLowerPairCount; ++i) {
        // An entry that maps to itself would be useless, since a character without an entry is
        // left unchanged anyway. Strictly rising order also rules out duplicate keys.
        EXPECT_NE(kLowerPairs[i].upper, kLowerPairs[i].lower);
        if (i) {
            EXPECT_LT(kLowerPairs[i - 1].upper, kLowerPairs[i].upper);  // binary search needs it
        }
    }
    EXPECT_EQ(kLowerPairs[0].upper, U'A');
    EXPECT_EQ(kLowerPairs[kLowerPairCount - 1].upper, U'\uFF3A');
}

TEST(ToLower, MapsThroughTheTable) {
    struct Case {
        const char* text;
        const char* expected;
    };
    // The multiplication sign U+00D7 lies among the Latin-1 capitals, so a rule of adding 0x20
    // would turn it into the division sign U+00F7. The Kelvin sign has the lower case "k" in
    // Unicode, but here it must stay as it is.
    const Case cases[] = {
        {"ABC xyz 123", "abc xyz 123"},
        {"\xC3\x84\xC3\x96\xC3\x9C", "\xC3\xA4\xC3\xB6\xC3\xBC"},          // Latin-1 umlauts
        {"\xC3\x9F", "\xC3\x9F"},                                          // sharp s has no single upper
        {"\xC3\x97", "\xC3\x97"},                                          // multiplication sign
        {"\xCE\xA9\xD0\x96", "\xCF\x89\xD0\xB6"},                          // Greek Omega, Cyrillic Zhe
        {"\xEF\xBC\xA1\xEF\xBC\xBA", "\xEF\xBD\x81\xEF\xBD\x9A"},          // full-width A and Z
        {"\xE2\x84\xAA", "\xE2\x84\xAA"},                                  // Kelvin sign stays
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},                          // outside the table
    };
    for (const auto& c : cases) {
        std::error_code ec;
        EXPECT_EQ(utf8::to_lower(c.text, ec), c.expected) << c.text;
        EXPECT_FALSE(ec);
    }
}

}  // namespace
