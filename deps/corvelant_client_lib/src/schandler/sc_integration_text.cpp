/*
 * One scan from left to right over white space, sign and digits, where a missing digit or an
 * overflow gives no value.
 */
#include "schandler/sc_integration_text.h"

#include <limits>

std::optional<uint64_t> serverGroupFromActionParam(std::string_view text) {
    size_t at = 0;
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
    while (at < text.size() && space(text[at])) ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    const size_t firstDigit = at;
    uint64_t value = 0;
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        const unsigned digit = static_cast<unsigned>(text[at] - '0');
        // Tested before multiplying, so nothing wraps: 18446744073709551615 still passes, while a
        // last digit of 6 is refused.
        if (value > (kMax - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    if (at == firstDigit) return std::nullopt;
    return negative ? 0 - value : value;
}
