// Plain text helpers: trimming, splitting, joining and percent-encoding. Byte-oriented: they never
// look inside UTF-8 sequences, so a multi-byte character is never cut by them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace strings {

enum TrimMode : int {
    TrimBoth = 0,
    TrimEnd = 1,
    TrimStart = 2,
};

// Removes the characters of `set` from the ends that `mode` names; any other mode returns the
// text unchanged. A text made only of characters of the set gives the empty text.
std::string trim(std::string_view text, int mode, std::string_view set);

// The pieces between separators, as views into `text`. With skip_empty clear, n separators give
// n+1 pieces; the empty text gives no piece either way.
std::vector<std::string_view> split(std::string_view text, char separator, bool skip_empty);

std::vector<std::string> to_strings(const std::vector<std::string_view>& pieces);

std::string join(const std::vector<std::string>& pieces, char separator);

// Letters, digits and "-._~" stay; every other byte becomes "%XX" (upper-case hex).
std::string url_encode(std::string_view text);

// Each byte as two lower-case hex digits.
std::string hex_lower(std::string_view bytes);

}  // namespace strings
