/*
 * Converts text between UTF-8, code points and UTF-16. All reading of UTF-8 goes through
 * decode_one, which validates one sequence and advances the position; all writing of it goes
 * through append. The conversion loops rely on decode_one moving forward on success, and they stop
 * at the first error. utf8_to_wide and the pointer form of wide_to_utf8 are thin layers over the
 * string versions.
 */
#include "strings/strings_utf8.h"

#include <algorithm>

#include "strings/strings_lower_table.h"

namespace utf8 {

using strings::utf8_errc;

// The caller must ensure pos < text.size(), because the lead byte is read without a check.
// code_point is written only on success.
utf8_errc decode_one(std::string_view text, std::size_t& pos, char32_t& code_point) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) {
        code_point = lead;
        ++pos;
        return utf8_errc::ok;
    }
    std::size_t length;
    char32_t value;
    char32_t minimum;
    // 0x80..0xBF are continuation bytes and cannot start a sequence.
    if (lead < 0xC0) return utf8_errc::invalid_lead_byte;
    // The lead byte gives the length and the top bits; minimum is the smallest code point that
    // needs that length. For C3 A9, value starts at 3 and becomes (3 << 6) | 0x29 = 0xE9.
    if (lead < 0xE0) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if (lead < 0xF0) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if (lead < 0xF8) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        return utf8_errc::invalid_lead_byte;
    }
    for (std::size_t i = 1; i < length; ++i) {
        // Bounds are tested before each byte is read, so a text cut inside a sequence gives
        // truncated_sequence.
        if (pos + i >= text.size()) return utf8_errc::truncated_sequence;
        const unsigned char next = byte(pos + i);
        if ((next & 0xC0) != 0x80) return utf8_errc::invalid_continuation;
        value = (value << 6) | (next & 0x3F);
    }
    // C0 80 decodes to 0, below the minimum 0x80. Accepting it would give one character several
    // encodings.
    if (value < minimum) return utf8_errc::overlong_encoding;
    if (value >= 0xD800 && value <= 0xDFFF) return utf8_errc::surrogate;
    // The lead bytes 0xF5..0xF7 always end here, as do sequences starting with 0xF4 whose value is
    // too large.
    if (value > 0x10FFFF) return utf8_errc::out_of_range;
    code_point = value;
    pos += length;
    return utf8_errc::ok;
}

// Picks the shortest form, matching the minimums in decode_one, so a valid code point reads back
// unchanged.
void append(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::vector<char32_t> to_code_points(std::string_view text, std::error_code& ec) {
    ec.clear();
    std::vector<char32_t> out;
    // Each code point takes at least one byte, so this reserve is enough and the vector does not
    // regrow.
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        char32_t cp = 0;
        if (const auto e = decode_one(text, pos, cp); e != utf8_errc::ok) {
            ec = e;
            break;
        }
        out.push_back(cp);
    }
    return out;
}

std::string to_lower(std::string_view text, std::error_code& ec) {
    using detail::kLowerPairs;
    ec.clear();
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        char32_t cp = 0;
        if (const auto e = decode_one(text, pos, cp); e != utf8_errc::ok) {
            ec = e;
            break;
        }
        const auto* end = kLowerPairs + detail::kLowerPairCount;
        // The binary search needs kLowerPairs sorted by ascending `upper`. It finds the first
        // entry not below cp, which may be a different character, hence the equality test; code
        // points without an entry are kept.
        const auto* it = std::lower_bound(kLowerPairs, end, cp,
                                          [](const detail::CasePair& p, char32_t c) { return p.upper < c; });
        append(out, it != end && it->upper == cp ? it->lower : cp);
    }
    return out;
}

}  // namespace utf8

namespace strings {

std::u16string utf8_to_u16(std::string_view text, std::error_code& ec) {
    ec.clear();
    std::u16string out;
    // UTF-16 never needs more units than UTF-8 needs bytes: four bytes become two units, shorter
    // sequences one.
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        char32_t cp = 0;
        if (const auto e = utf8::decode_one(text, pos, cp); e != utf8_errc::ok) {
            ec = e;
            return {};
        }
        if (cp < 0x10000) {
            out += static_cast<char16_t>(cp);
        } else {
            // Splits the 20 bits left after the subtraction into two halves. U+1F600 leaves
            // 0xF600: the upper ten bits give 0xD83D, the lower ten 0xDE00.
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        }
    }
    return out;
}

std::unique_ptr<char16_t[]> utf8_to_wide(std::string_view text, std::error_code& ec, int /*flags*/) {
    const std::u16string wide = utf8_to_u16(text, ec);
    // Tells an error from an empty text, which gives a valid buffer holding just the terminator.
    if (ec) return nullptr;
    auto out = std::make_unique<char16_t[]>(wide.size() + 1);  // value-initialised: ends in 0
    std::copy(wide.begin(), wide.end(), out.get());
    return out;
}

std::string wide_to_utf8(std::u16string_view text, std::error_code& ec) {
    ec.clear();
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            // A high surrogate must be followed directly by a low one; the length test comes first
            // so that text[i + 1] is not read past the end.
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) {
                ec = utf8_errc::unpaired_surrogate;
                return {};
            }
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            // Skips the low surrogate just used; otherwise the next round would report it as
            // unpaired.
            ++i;
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            ec = utf8_errc::unpaired_surrogate;
            return {};
        }
        utf8::append(out, cp);
    }
    return out;
}

std::string wide_to_utf8(const char16_t* text, std::error_code& ec) {
    // The view's length comes from the terminating zero, so the conversion stops at the first zero
    // unit.
    return wide_to_utf8(text ? std::u16string_view(text) : std::u16string_view(), ec);
}

}  // namespace strings
