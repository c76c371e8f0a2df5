/*
 * Parses and writes numbers without exceptions, reporting failures through `ec`. The integer
 * parsers all end in parseMagnitude, which takes the largest value allowed, so each type differs
 * just in that limit and, for parse_i32, in the sign. parse_float filters characters first and
 * then relies on std::from_chars. The overloads with another argument order or a pointer and
 * length forward to the main ones.
 */
#include "strings/strings_numbers.h"

#include <charconv>
#include <cstdio>
#include <limits>

namespace strings {
namespace {

int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    // Larger than either supported radix, so the `d >= radix` test rejects it.
    return 99;
}

// Parses digits only into [0, max]; the caller handles a sign.
uint64_t parseMagnitude(std::string_view text, int radix, uint64_t max, std::error_code& ec) {
    // The radix is checked before the text, so an empty text with a bad radix reports bad_radix.
    if (radix != 10 && radix != 16) {
        ec = parse_errc::bad_radix;
        return 0;
    }
    if (text.empty()) {
        ec = parse_errc::invalid;
        return 0;
    }
    uint64_t value = 0;
    bool overflow = false;
    for (char c : text) {
        const int d = digitValue(c);
        if (d >= radix) {
            ec = parse_errc::invalid;  // a non-digit wins over an overflow seen before it
            return 0;
        }
        // After an overflow the loop goes on only to look for non-digits; value is no longer
        // touched.
        if (!overflow) {
            const uint64_t r = static_cast<uint64_t>(radix);
            // Asks whether value * r + d would exceed max without computing it. For max 255 and
            // value 25, digit 5 passes (250 / 10 = 25) and digit 6 overflows (249 / 10 = 24). The
            // subtraction cannot wrap, as each max passed in is at least 255.
            if (value > (max - static_cast<uint64_t>(d)) / r)
                overflow = true;
            else
                value = value * r + static_cast<uint64_t>(d);
        }
    }
    if (overflow) {
        ec = parse_errc::overflow;
        return 0;
    }
    ec.clear();
    return value;
}

template <typename T>
T parseUnsigned(std::string_view text, int radix, std::error_code& ec) {
    // The cast loses nothing, because the result is at most T's maximum.
    return static_cast<T>(parseMagnitude(text, radix, std::numeric_limits<T>::max(), ec));
}

std::string writeUnsigned(uint64_t value, int radix) {
    // The longest uint64_t has 20 decimal digits. to_chars writes no terminating zero, so
    // result.ptr marks the end.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, radix == 16 ? 16 : 10);
    return std::string(buffer, result.ptr);
}

}  // namespace

uint16_t parse_i16(std::string_view text, std::error_code& ec, int radix) {
    return parseUnsigned<uint16_t>(text, radix, ec);
}

uint16_t parse_i16(const char* text, std::size_t length, std::error_code& ec, int radix) {
    // A null pointer becomes the empty text, which is reported as invalid rather than read.
    return parse_i16(text ? std::string_view(text, length) : std::string_view(), ec, radix);
}

int32_t parse_i32(std::string_view text, std::error_code& ec, int radix) {
    const bool negative = !text.empty() && text.front() == '-';
    if (negative) text.remove_prefix(1);
    // The negative range reaches one further: 2147483648 is accepted after "-" and overflows
    // without it. A lone "-" leaves an empty text and is invalid.
    const uint64_t limit = negative ? uint64_t{1} << 31 : (uint64_t{1} << 31) - 1;
    const uint64_t magnitude = parseMagnitude(text, radix, limit, ec);
    if (ec) return 0;
    // Negated in 64 bits, since 2147483648 does not fit an int32_t before the sign is applied.
    return negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude))
                    : static_cast<int32_t>(magnitude);
}

int32_t parse_i32(std::string_view text, int radix, std::error_code& ec) {
    return parse_i32(text, ec, radix);
}

uint8_t parse_u8(std::string_view text, std::error_code& ec, int radix) {
    return parseUnsigned<uint8_t>(text, radix, ec);
}

uint8_t parse_u8(std::string_view text, int radix, std::error_code& ec) {
    return parse_u8(text, ec, radix);
}

uint64_t parse_u64(std::string_view text, std::error_code& ec, int radix) {
    return parseUnsigned<uint64_t>(text, radix, ec);
}

uint64_t parse_u64(std::string_view text, int radix, std::error_code& ec) {
    return parse_u64(text, ec, radix);
}

float parse_float(std::string_view text, std::error_code& ec, int radix) {
    if (radix != 10) {
        ec = parse_errc::bad_radix;
        return 0.0f;
    }
    // from_chars also takes "inf" and "nan"; only digits, sign, point and exponent are a number.
    bool hasDigit = false;
    // Checks the character set only; order and repetition are left to from_chars and the end check
    // below.
    for (char c : text) {
        if (c >= '0' && c <= '9')
            hasDigit = true;
        else if (c != '-' && c != '.' && c != 'e' && c != 'E' && c != '+') {
            ec = parse_errc::invalid;
            return 0.0f;
        }
    }
    // An empty text has no digit, so the short-circuit keeps front() from being called on it.
    if (!hasDigit || text.front() == '+') {
        ec = parse_errc::invalid;
        return 0.0f;
    }
    float value = 0.0f;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value,
                                        std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range) {
        ec = parse_errc::overflow;
        return 0.0f;
    }
    // from_chars stops at the first character it cannot use, so the end pointer must be compared:
    // "1.2.3" stops at the second point and "1e" at the "e", and both are invalid.
    if (result.ec != std::errc() || result.ptr != text.data() + text.size()) {
        ec = parse_errc::invalid;
        return 0.0f;
    }
    ec.clear();
    return value;
}

float parse_float(const char* text, std::size_t length, std::error_code& ec, int radix) {
    return parse_float(text ? std::string_view(text, length) : std::string_view(), ec, radix);
}

std::string to_string_u8(uint8_t value, int radix) { return writeUnsigned(value, radix); }
std::string to_string_u32(uint32_t value, int radix) { return writeUnsigned(value, radix); }
std::string to_string_u64(uint64_t value, int radix) { return writeUnsigned(value, radix); }

std::string to_string_double(float value) {
    // The largest float has 39 integer digits: sign, digits, point and four decimals fit.
    char buffer[64];
    const int n = std::snprintf(buffer, sizeof buffer, "%.4f", static_cast<double>(value));
    // A negative n means formatting failed and gives the empty text.
    return std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
}

}  // namespace strings
