// Strict decimal conversions of the property sets: digits only (a leading "-" where the type is
// signed), no blanks, no "+", the whole text consumed, range checked; the same forms as the common
// number parsers, which the command parser's getters use. Writers append locale-independent
// text. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace cmdnum {

// Inline hand loops: filling property sets converts tens of numbers per item, and these cost a
// fraction of the general parser, which takes any radix.
[[nodiscard]] inline bool parseU64(std::string_view text, uint64_t& out) {
    if (text.empty()) return false;
    uint64_t value = 0;
    for (char c : text) {
        const unsigned digit = static_cast<unsigned char>(c) - '0';
        if (digit > 9) return false;
        // 18446744073709551615 is the largest value: past 1844674407370955161, or at it with a
        // last digit above 5, one more digit overflows.
        constexpr uint64_t kLimit = std::numeric_limits<uint64_t>::max() / 10;
        if (value >= kLimit && (value > kLimit || digit > 5)) return false;
        value = value * 10 + digit;
    }
    out = value;
    return true;
}

[[nodiscard]] inline bool parseU32(std::string_view text, uint32_t& out) {
    uint64_t value = 0;
    if (!parseU64(text, value) || value > std::numeric_limits<uint32_t>::max()) return false;
    out = static_cast<uint32_t>(value);
    return true;
}

[[nodiscard]] inline bool parseU16(std::string_view text, uint16_t& out) {
    uint64_t value = 0;
    if (!parseU64(text, value) || value > std::numeric_limits<uint16_t>::max()) return false;
    out = static_cast<uint16_t>(value);
    return true;
}

[[nodiscard]] inline bool parseI32(std::string_view text, int32_t& out) {
    const bool negative = !text.empty() && text.front() == '-';
    if (negative) text.remove_prefix(1);
    uint64_t magnitude = 0;
    const uint64_t limit = negative ? uint64_t{1} << 31 : (uint64_t{1} << 31) - 1;
    if (!parseU64(text, magnitude) || magnitude > limit) return false;
    out = negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude)) : static_cast<int32_t>(magnitude);
    return true;
}

// Decimal or exponent notation; a leading "-" accepted. Only finite values: "inf", "nan" and
// their kin are refused like any text that does not convert.
[[nodiscard]] bool parseDouble(std::string_view text, double& out);
// True for a text that reads as an infinity or a NaN, which parseDouble refuses.
[[nodiscard]] bool isNonFiniteNumber(std::string_view text);

void appendU64(std::string& out, uint64_t value);
void appendI64(std::string& out, int64_t value);
// Fixed-point with exactly four decimals ("35.0000", "-0.5000").
void appendFixed4(std::string& out, double value);

// Converts with saturation: NaN gives 0, values beyond the range give its nearest end.
int32_t doubleToI32(double value);
uint32_t doubleToU32(double value);
uint64_t doubleToU64(double value);

}  // namespace cmdnum
