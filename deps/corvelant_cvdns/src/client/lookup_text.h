// Text helpers of the server-name lookup: trimming, splitting, UTF-8 decoding and lower-casing,
// the ASCII form of internationalised names and percent-encoding. Pure functions, any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace com::corvelant::cvdns::text {

// mode 0: both ends, 1: end only, 2: start only; any other mode returns the text unchanged.
std::string trim(std::string_view text, int mode, std::string_view set);

// Pieces between separators; with skip_empty false n separators give n+1 pieces and the empty text
// gives none.
std::vector<std::string_view> split(std::string_view text, char separator, bool skip_empty);
std::vector<std::string> to_strings(const std::vector<std::string_view>& views);

// Decodes UTF-8; `ec` is set (and decoding stops) on a malformed, overlong or surrogate sequence or
// a code point above U+10FFFF.
std::vector<char32_t> to_code_points(std::string_view utf8, std::error_code& ec);
std::string encode_utf8(const std::vector<char32_t>& code_points);

// Simple lower-case mapping of every code point; `ec` as for to_code_points.
std::string to_lower(std::string_view utf8, std::error_code& ec);

// Each "."-separated label that holds non-ASCII characters becomes "xn--" + its Punycode form.
std::string idna_to_ascii(std::string_view utf8, std::error_code& ec);

// Letters, digits and "-._~" stay; every other byte becomes %XX (upper-case hex).
std::string url_encode(std::string_view text);

}  // namespace com::corvelant::cvdns::text
