/*
 * Both parsers cut a number out by position and leave judging its digits to the string helpers.
 */
#include "schandler/sc_parsing.h"

#include <system_error>

#include "strings/strings_numbers.h"

uint64_t serverBuildFromVersion(std::string_view version) {
    constexpr uint64_t none = ~uint64_t{0};
    if (version.empty()) return none;
    size_t start;
    if (auto colon = version.find(':'); colon != std::string_view::npos) {
        // For "a: 42" the colon is at 1, so reading starts at 3 with "42".
        start = colon + 2;
    } else {
        start = 1;
    }
    if (start >= version.size()) return none;
    std::error_code ec;
    uint64_t value = strings::parse_u64(version.substr(start), ec);
    return ec ? none : value;
}

std::optional<InternalReturnCode> parseInternalReturnCode(std::string_view code) {
    if (code.size() < 3) return std::nullopt;
    // The search starts behind the "__" prefix: "__12_ab" gives close = 4, number 12 and caller
    // code "ab".
    size_t close = code.find('_', 2);
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view digits = code.substr(2, close - 2);
    if (digits.empty()) return std::nullopt;
    std::error_code ec;
    uint16_t number = strings::parse_i16(digits, ec);
    if (ec) return std::nullopt;
    return InternalReturnCode{number, code.substr(close + 1)};
}
