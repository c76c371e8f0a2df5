// Error categories of the strings component: number parsing ("strings.parse"), UTF-8/UTF-16
// conversion ("utf8") and domain-name encoding ("idna"). Values are stable; 0 is success.
#pragma once

#include <system_error>

namespace strings {

enum class parse_errc {
    ok = 0,
    invalid = 1,    // empty text, a character that is not a digit of the radix, a misplaced sign
    overflow = 2,   // the value does not fit the result type
    bad_radix = 3,  // a radix the parser does not support
};

enum class utf8_errc {
    ok = 0,
    invalid_lead_byte = 1,     // 0x80..0xBF or 0xF8..0xFF where a sequence must start
    truncated_sequence = 2,    // the text ends inside a sequence
    invalid_continuation = 3,  // a byte inside a sequence is not 10xxxxxx
    overlong_encoding = 4,     // a shorter sequence would do (includes 0xC0, 0xC1)
    surrogate = 5,             // U+D800..U+DFFF encoded as UTF-8
    out_of_range = 6,          // above U+10FFFF
    unpaired_surrogate = 7,    // UTF-16: a lone or misordered surrogate
};

const std::error_category& parse_category() noexcept;
const std::error_category& utf8_category() noexcept;

inline std::error_code make_error_code(parse_errc e) noexcept {
    return {static_cast<int>(e), parse_category()};
}
inline std::error_code make_error_code(utf8_errc e) noexcept {
    return {static_cast<int>(e), utf8_category()};
}

}  // namespace strings

namespace idna {

enum class idna_errc {
    ok = 0,
    overflow = 1,        // the label is too long for the 32-bit Punycode state
    invalid_punycode = 2,  // decoding: a character that is not a Punycode digit, or a bad code point
};

const std::error_category& idna_category() noexcept;

inline std::error_code make_error_code(idna_errc e) noexcept {
    return {static_cast<int>(e), idna_category()};
}

}  // namespace idna

template <>
struct std::is_error_code_enum<strings::parse_errc> : std::true_type {};
template <>
struct std::is_error_code_enum<strings::utf8_errc> : std::true_type {};
template <>
struct std::is_error_code_enum<idna::idna_errc> : std::true_type {};
