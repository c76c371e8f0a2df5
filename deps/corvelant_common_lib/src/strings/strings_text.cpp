/*
 * Implements the byte-wise text helpers as independent functions without shared state. split
 * returns views into its input, so that text must outlive the pieces; to_strings turns them into
 * owned copies, the form join takes.
 */
#include "strings/strings_text.h"

namespace strings {

std::string trim(std::string_view text, int mode, std::string_view set) {
    if (mode != TrimBoth && mode != TrimEnd && mode != TrimStart) return std::string(text);
    if (mode == TrimBoth || mode == TrimStart) {
        const auto first = text.find_first_not_of(set);
        // Nothing but set characters: return before remove_prefix is given npos, which exceeds the
        // length.
        if (first == std::string_view::npos) return {};
        text.remove_prefix(first);
    }
    if (mode == TrimBoth || mode == TrimEnd) {
        const auto last = text.find_last_not_of(set);
        if (last == std::string_view::npos) return {};
        text = text.substr(0, last + 1);
    }
    return std::string(text);
}

std::vector<std::string_view> split(std::string_view text, char separator, bool skip_empty) {
    std::vector<std::string_view> pieces;
    if (text.empty()) return pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(separator, start);
        // "a,,b" gives "a", "" and "b"; with skip_empty the middle piece is dropped.
        const std::string_view piece =
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!skip_empty || !piece.empty()) pieces.push_back(piece);
        if (end == std::string_view::npos) break;
        // After a trailing separator start equals the text size, which find and substr both
        // accept, so "a," still yields a final empty piece.
        start = end + 1;
    }
    return pieces;
}

std::vector<std::string> to_strings(const std::vector<std::string_view>& pieces) {
    return std::vector<std::string>(pieces.begin(), pieces.end());
}

std::string join(const std::vector<std::string>& pieces, char separator) {
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i) out += separator;
        out += pieces[i];
    }
    return out;
}

std::string url_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // Read as unsigned, so that c >> 4 stays in 0..15 for bytes from 0x80 up; a negative char
    // would index outside kHex.
    for (unsigned char c : text) {
        // Explicit ranges keep the result independent of the C locale, unlike isalnum.
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                          c == '-' || c == '.' || c == '_' || c == '~';
        if (keep) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

std::string hex_lower(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        // Same reason as in url_encode: the table index must not be negative. The byte 0xAF
        // becomes "af".
        const auto byte = static_cast<unsigned char>(c);
        out.push_back(kDigits[byte >> 4]);
        out.push_back(kDigits[byte & 15]);
    }
    return out;
}

}  // namespace strings
