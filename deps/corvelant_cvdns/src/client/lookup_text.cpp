#include "client/lookup_text.h"

#include <algorithm>
#include <array>

namespace com::corvelant::cvdns::text {

std::string trim(std::string_view text, int mode, std::string_view set) {
    if (mode < 0 || mode > 2) return std::string(text);
    size_t begin = 0;
    size_t end = text.size();
    if (mode == 0 || mode == 2) {
        while (begin < end && set.find(text[begin]) != std::string_view::npos) ++begin;
    }
    if (mode == 0 || mode == 1) {
        while (end > begin && set.find(text[end - 1]) != std::string_view::npos) --end;
    }
    return std::string(text.substr(begin, end - begin));
}

std::vector<std::string_view> split(std::string_view text, char separator, bool skip_empty) {
    std::vector<std::string_view> pieces;
    if (text.empty()) return pieces;
    size_t start = 0;
    while (true) {
        const size_t pos = text.find(separator, start);
        const std::string_view piece =
            text.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start);
        if (!skip_empty || !piece.empty()) pieces.push_back(piece);
        if (pos == std::string_view::npos) break;
        start = pos + 1;
    }
    return pieces;
}

std::vector<std::string> to_strings(const std::vector<std::string_view>& views) {
    return {views.begin(), views.end()};
}

std::vector<char32_t> to_code_points(std::string_view utf8, std::error_code& ec) {
    ec.clear();
    std::vector<char32_t> out;
    out.reserve(utf8.size());
    size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        size_t extra = 0;
        char32_t cp = 0;
        char32_t min = 0;
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1, cp = lead & 0x1F, min = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2, cp = lead & 0x0F, min = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3, cp = lead & 0x07, min = 0x10000;
        } else {
            ec = std::make_error_code(std::errc::illegal_byte_sequence);
            return out;
        }
        if (i + extra >= utf8.size()) {
            ec = std::make_error_code(std::errc::illegal_byte_sequence);
            return out;
        }
        for (size_t k = 1; k <= extra; ++k) {
            const auto cont = static_cast<unsigned char>(utf8[i + k]);
            if ((cont & 0xC0) != 0x80) {
                ec = std::make_error_code(std::errc::illegal_byte_sequence);
                return out;
            }
            cp = (cp << 6) | (cont & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            ec = std::make_error_code(std::errc::illegal_byte_sequence);
            return out;
        }
        out.push_back(cp);
        i += extra + 1;
    }
    return out;
}

std::string encode_utf8(const std::vector<char32_t>& code_points) {
    std::string out;
    out.reserve(code_points.size());
    for (char32_t cp : code_points) {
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
    return out;
}

namespace {

// Upper-case ranges with a simple lower-case mapping. kind 0: add `delta`; kind 1: pairs where the
// upper-case letter has the parity of `first` and its lower-case letter follows it.
struct Case_Range {
    char32_t first;
    char32_t last;
    int kind;
    int delta;
};

constexpr std::array<Case_Range, 34> case_ranges{{
    {0x0041, 0x005A, 0, 32},   {0x00C0, 0x00D6, 0, 32},   {0x00D8, 0x00DE, 0, 32},
    {0x0100, 0x012F, 1, 1},    {0x0130, 0x0130, 0, -199}, {0x0132, 0x0137, 1, 1},
    {0x0139, 0x0148, 1, 1},    {0x014A, 0x0177, 1, 1},    {0x0178, 0x0178, 0, -121},
    {0x0179, 0x017E, 1, 1},    {0x0386, 0x0386, 0, 38},   {0x0388, 0x038A, 0, 37},
    {0x038C, 0x038C, 0, 64},   {0x038E, 0x038F, 0, 63},   {0x0391, 0x03A1, 0, 32},
    {0x03A3, 0x03AB, 0, 32},   {0x0400, 0x040F, 0, 80},   {0x0410, 0x042F, 0, 32},
    {0x0460, 0x0481, 1, 1},    {0x048A, 0x04BF, 1, 1},    {0x04C1, 0x04CE, 1, 1},
    {0x04D0, 0x052F, 1, 1},    {0x0531, 0x0556, 0, 48},   {0x10A0, 0x10C5, 0, 7264},
    {0x1E00, 0x1E95, 1, 1},    {0x1EA0, 0x1EFF, 1, 1},    {0x1F08, 0x1F0F, 0, -8},
    {0x1F18, 0x1F1D, 0, -8},   {0x1F28, 0x1F2F, 0, -8},   {0x1F38, 0x1F3F, 0, -8},
    {0x2160, 0x216F, 0, 16},   {0x24B6, 0x24CF, 0, 26},   {0x2C00, 0x2C2E, 0, 48},
    {0xFF21, 0xFF3A, 0, 32},
}};

char32_t lower_code_point(char32_t cp) {
    for (const auto& r : case_ranges) {
        if (cp < r.first || cp > r.last) continue;
        if (r.kind == 0) return static_cast<char32_t>(static_cast<int64_t>(cp) + r.delta);
        return ((cp - r.first) % 2 == 0) ? cp + 1 : cp;
    }
    return cp;
}

// Punycode (the "xn--" label encoding) of one label's code points.
bool punycode_encode(const std::vector<char32_t>& input, std::string& out) {
    constexpr uint32_t base = 36, tmin = 1, tmax = 26, skew = 38, damp = 700;
    constexpr uint32_t initial_bias = 72, initial_n = 0x80;
    const auto digit = [](uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); };
    const auto adapt = [&](uint32_t delta, uint32_t points, bool first) {
        delta = first ? delta / damp : delta / 2;
        delta += delta / points;
        uint32_t k = 0;
        while (delta > ((base - tmin) * tmax) / 2) {
            delta /= base - tmin;
            k += base;
        }
        return k + (base - tmin + 1) * delta / (delta + skew);
    };
    uint32_t n = initial_n, delta = 0, bias = initial_bias;
    uint32_t basic = 0;
    for (char32_t c : input) {
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++basic;
        }
    }
    uint32_t handled = basic;
    if (basic > 0) out += '-';
    const uint32_t total = static_cast<uint32_t>(input.size());
    while (handled < total) {
        uint32_t m = UINT32_MAX;
        for (char32_t c : input) {
            if (c >= n && c < m) m = c;
        }
        if (m - n > (UINT32_MAX - delta) / (handled + 1)) return false;
        delta += (m - n) * (handled + 1);
        n = m;
        for (char32_t c : input) {
            if (c < n && ++delta == 0) return false;
            if (c != n) continue;
            uint32_t q = delta;
            for (uint32_t k = base;; k += base) {
                const uint32_t t = k <= bias ? tmin : (k >= bias + tmax ? tmax : k - bias);
                if (q < t) break;
                out += digit(t + (q - t) % (base - t));
                q = (q - t) / (base - t);
            }
            out += digit(q);
            bias = adapt(delta, handled + 1, handled == basic);
            delta = 0;
            ++handled;
        }
        ++delta;
        ++n;
    }
    return true;
}

}  // namespace

std::string to_lower(std::string_view utf8, std::error_code& ec) {
    auto cps = to_code_points(utf8, ec);
    if (ec) return {};
    for (auto& cp : cps) cp = lower_code_point(cp);
    return encode_utf8(cps);
}

std::string idna_to_ascii(std::string_view utf8, std::error_code& ec) {
    ec.clear();
    std::string out;
    const auto labels = split(utf8, '.', /*skip_empty=*/false);
    for (size_t i = 0; i < labels.size(); ++i) {
        if (i > 0) out += '.';
        const auto label = labels[i];
        const bool ascii = std::all_of(label.begin(), label.end(),
                                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        if (ascii) {
            out += label;
            continue;
        }
        const auto cps = to_code_points(label, ec);
        if (ec) return {};
        std::string encoded;
        if (!punycode_encode(cps, encoded)) {
            ec = std::make_error_code(std::errc::value_too_large);
            return {};
        }
        out += "xn--";
        out += encoded;
    }
    return out;
}

std::string url_encode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '.' || c == '_' || c == '~') {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

}  // namespace com::corvelant::cvdns::text
