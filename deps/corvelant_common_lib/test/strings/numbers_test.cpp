/*
 * Checks the number parsers and writers through tables of text, radix, expected value and expected
 * error. The parsers take the whole text or fail: a failure yields the value 0 and sets the error
 * code, while a success clears it. The tables concentrate on the edges of each type's range and on
 * characters that more lenient parsers accept, such as signs, spaces and prefixes. A last test
 * sends values through the writer and back through the parser in both radixes.
 */
#include "strings/strings_numbers.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using strings::parse_errc;

// Success is a cleared code (any category); a failure must carry the parse category.
std::error_code expected(parse_errc e) {
    // std::error_code compares category as well as value, so the ok case has to return a
    // default-constructed code and not one made from parse_errc::ok.
    return e == parse_errc::ok ? std::error_code() : make_error_code(e);
}

struct U64Case {
    const char* text;
    int radix;
    uint64_t value;
    parse_errc error;
};

TEST(ParseU64, Table) {
    // 18446744073709551615 is 2^64 - 1, so the next row is the smallest decimal overflow. In hex,
    // a 1 followed by sixteen zeros is 2^64 and overflows in the same way. Leading zeros do not
    // count towards the range, and "10" in radix 8 fails on the radix although its digits are
    // valid octal.
    const U64Case cases[] = {
        {"0", 10, 0, parse_errc::ok},
        {"000123", 10, 123, parse_errc::ok},
        {"18446744073709551615", 10, UINT64_MAX, parse_errc::ok},
        {"18446744073709551616", 10, 0, parse_errc::overflow},
        {"99999999999999999999999", 10, 0, parse_errc::overflow},
        {"", 10, 0, parse_errc::invalid},
        {"-1", 10, 0, parse_errc::invalid},
        {"+1", 10, 0, parse_errc::invalid},
        {" 1", 10, 0, parse_errc::invalid},
        {"1 ", 10, 0, parse_errc::invalid},
        {"12a", 10, 0, parse_errc::invalid},
        {"ffffFFFFffffFFFF", 16, UINT64_MAX, parse_errc::ok},
        {"10000000000000000", 16, 0, parse_errc::overflow},
        {"0x10", 16, 0, parse_errc::invalid},
        {"g", 16, 0, parse_errc::invalid},
        {"10", 8, 0, parse_errc::bad_radix},
    };
    for (const auto& c : cases) {
        std::error_code ec = make_error_code(parse_errc::overflow);  // must be cleared on success
        EXPECT_EQ(strings::parse_u64(c.text, ec, c.radix), c.value) << c.text;
        EXPECT_EQ(ec, expected(c.error)) << c.text;
    }
}

// The numeric error values are part of what is checked: 1 for empty text or a non-digit, 2 for
// overflow. "2560x" must give 1, so a bad character wins even though the digits before it already
// exceed 255.
TEST(ParseU8, EmptyAndNonDigitAreOneOverflowIsTwo) {
    struct Case {
        const char* text;
        uint8_t value;
        int error;
    };
    const Case cases[] = {{"255", 255, 0}, {"0255", 255, 0}, {"256", 0, 2}, {"1000", 0, 2},
                          {"", 0, 1},      {"x", 0, 1},      {"-0", 0, 1},  {"2560x", 0, 1}};
    for (const auto& c : cases) {
        std::error_code ec;
        EXPECT_EQ(strings::parse_u8(c.text, 10, ec), c.value) << c.text;
        EXPECT_EQ(ec.value(), c.error) << c.text;
    }
}

// Despite the name the result is a uint16_t: 65535 is accepted, 65536 overflows and a minus sign
// is refused.
TEST(ParseI16, UnsignedSixteenBitsInDecimalAndHex) {
    struct Case {
        const char* text;
        int radix;
        uint16_t value;
        bool ok;
    };
    const Case cases[] = {{"65535", 10, 65535, true}, {"65536", 10, 0, false}, {"00009987", 10, 9987, true},
                          {"FFFF", 16, 0xFFFF, true}, {"10000", 16, 0, false}, {"-1", 10, 0, false},
                          {"", 16, 0, false},         {"1e", 10, 0, false}};
    for (const auto& c : cases) {
        std::error_code ec;
        // The parser takes a pointer and a length, so the literal is copied into a string that
        // supplies both.
        const std::string text = c.text;
        EXPECT_EQ(strings::parse_i16(text.data(), text.size(), ec, c.radix), c.value) << c.text;
        EXPECT_EQ(!ec, c.ok) << c.text;
    }
    // The length bounds the text: digits after it are not read.
    std::error_code ec;
    // With length 2 only "12" is parsed. A parser that ran on to the terminating zero would return
    // 12345.
    EXPECT_EQ(strings::parse_i16("12345", 2, ec, 10), 12);
    EXPECT_FALSE(ec);
}

TEST(ParseI32, SignAndLimits) {
    struct Case {
        const char* text;
        int32_t value;
        parse_errc error;
    };
    // The negative side reaches one further than the positive: 2147483648 overflows, but with a
    // minus sign it is INT32_MIN. A range check on the magnitude alone would refuse that value.
    // "-0" has a digit and is valid, while "-" has none.
    const Case cases[] = {
        {"2147483647", INT32_MAX, parse_errc::ok},   {"-2147483648", INT32_MIN, parse_errc::ok},
        {"2147483648", 0, parse_errc::overflow},     {"-2147483649", 0, parse_errc::overflow},
        {"-0", 0, parse_errc::ok},                   {"-", 0, parse_errc::invalid},
        {"--1", 0, parse_errc::invalid},             {"1-", 0, parse_errc::invalid},
        {"", 0, parse_errc::invalid},                {"+5", 0, parse_errc::invalid},
    };
    for (const auto& c : cases) {
        std::error_code ec;
        EXPECT_EQ(strings::parse_i32(c.text, 10, ec), c.value) << c.text;
        EXPECT_EQ(ec, expected(c.error)) << c.text;
    }
}

TEST(ParseFloat, DecimalNumbersOnly) {
    struct Case {
        const char* text;
        int radix;
        float value;
        bool ok;
    };
    // strtof would accept "inf", "nan", "0x1p3" and a leading space; this parser must refuse them.
    // "1e50" is well formed but above the largest float, about 3.4e38, so it fails too. A radix of
    // 16 is refused even for text that is valid in decimal.
    const Case cases[] = {
        {"1.5", 10, 1.5f, true},  {"-2.25", 10, -2.25f, true}, {"10", 10, 10.0f, true},
        {"1e-3", 10, 0.001f, true}, {".5", 10, 0.5f, true},    {"", 10, 0, false},
        {"abc", 10, 0, false},    {"1.5x", 10, 0, false},      {"inf", 10, 0, false},
        {"nan", 10, 0, false},    {"0x1p3", 10, 0, false},     {"-", 10, 0, false},
        {"1e50", 10, 0, false},   {"1.5", 16, 0, false},       {" 1", 10, 0, false},
    };
    for (const auto& c : cases) {
        std::error_code ec;
        const std::string text = c.text;
        // EXPECT_FLOAT_EQ allows a few units in the last place, which suits values such as 0.001
        // that have no exact binary form.
        EXPECT_FLOAT_EQ(strings::parse_float(text.data(), text.size(), ec, c.radix), c.value) << c.text;
        EXPECT_EQ(!ec, c.ok) << c.text;
    }
}

TEST(Writers, DecimalHexAndFourDecimals) {
    EXPECT_EQ(strings::to_string_u8(0), "0");
    EXPECT_EQ(strings::to_string_u8(255), "255");
    EXPECT_EQ(strings::to_string_u32(4294967295u), "4294967295");
    EXPECT_EQ(strings::to_string_u32(255, 16), "ff");
    EXPECT_EQ(strings::to_string_u64(UINT64_MAX), "18446744073709551615");
    EXPECT_EQ(strings::to_string_double(1.5f), "1.5000");
    EXPECT_EQ(strings::to_string_double(-0.25f), "-0.2500");
    // Four decimals are kept with rounding, so 0.00004 falls below half of the last place and
    // prints as zero.
    EXPECT_EQ(strings::to_string_double(0.00004f), "0.0000");
    EXPECT_EQ(strings::to_string_double(123456.0f), "123456.0000");
    // The sum is one sign, 39 digits before the point, and five characters for the point and four
    // decimals: 45 in total. A small fixed buffer would cut this number short.
    EXPECT_EQ(strings::to_string_double(-3.0e38f).size(), 1u + 39u + 5u);  // whole, not cut
}

TEST(Writers, RoundTripThroughParsers) {
    // 2^63 has only the top bit set, so a detour through a signed 64-bit type would turn it
    // negative.
    for (uint64_t v : {uint64_t{0}, uint64_t{9}, uint64_t{1} << 63, UINT64_MAX}) {
        std::error_code ec;
        EXPECT_EQ(strings::parse_u64(strings::to_string_u64(v), ec), v);
        EXPECT_EQ(strings::parse_u64(strings::to_string_u64(v, 16), ec, 16), v);
    }
}

}  // namespace
