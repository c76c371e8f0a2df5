// UTF-8 decoding and conversions to and from UTF-16. Decoding is strict (RFC 3629): overlong forms,
// encoded surrogates and values above U+10FFFF are errors, reported as `strings::utf8_errc`
// values of the "utf8" category. Decoding never reads past the end of its input.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "strings/strings_errors.h"

namespace utf8 {

// Decodes the sequence at `pos`; on success stores the code point and moves `pos` past it,
// on error leaves `pos` where the bad sequence starts.
strings::utf8_errc decode_one(std::string_view text, std::size_t& pos, char32_t& code_point);

// Appends the UTF-8 form of a code point (the caller passes a valid one).
void append(std::string& out, char32_t code_point);

// The code points of the text; on a malformed sequence `ec` is set and the vector holds the code
// points before it.
std::vector<char32_t> to_code_points(std::string_view text, std::error_code& ec);

// Every code point mapped through the built-in upper-to-lower table, re-encoded; on a malformed
// sequence `ec` is set and the text converted so far is returned.
std::string to_lower(std::string_view text, std::error_code& ec);

}  // namespace utf8

namespace strings {

// UTF-8 to UTF-16. On error `ec` is set and the result is empty.
std::u16string utf8_to_u16(std::string_view text, std::error_code& ec);

// The same as a zero-terminated buffer the caller owns; null on error. `flags` is reserved (0).
std::unique_ptr<char16_t[]> utf8_to_wide(std::string_view text, std::error_code& ec, int flags = 0);

// UTF-16 to UTF-8; a lone or misordered surrogate sets `ec` and gives the empty text.
std::string wide_to_utf8(std::u16string_view text, std::error_code& ec);
// Zero-terminated input; null reads as the empty text.
std::string wide_to_utf8(const char16_t* text, std::error_code& ec);

}  // namespace strings
