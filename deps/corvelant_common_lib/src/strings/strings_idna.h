// Domain names in their ASCII form: Punycode (RFC 3492) and the "xn--" labels built from it.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

#include "strings/strings_errors.h"

namespace idna {

// Splits at "." and replaces each label holding non-ASCII characters by "xn--" and the label's
// Punycode; ASCII labels stay as they are (no case folding: callers lower-case first). On
// malformed UTF-8 (a "utf8" error) or a label Punycode cannot hold (idna_errc::overflow) `ec` is
// set and the result is empty.
std::string to_ascii(std::string_view name, std::error_code& ec);

// Punycode of a sequence of code points, without the "xn--" prefix. Digits are lower-case.
[[nodiscard]] std::error_code punycode_encode(std::u32string_view input, std::string& output);

// The inverse; accepts digits of either case. Rejects a non-ASCII basic part, characters that
// are not Punycode digits, overflow, and results that are surrogates or above U+10FFFF.
[[nodiscard]] std::error_code punycode_decode(std::string_view input, std::u32string& output);

}  // namespace idna
