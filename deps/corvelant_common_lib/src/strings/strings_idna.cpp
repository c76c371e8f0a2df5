/*
 * Converts domain labels between Unicode and Punycode. to_ascii splits a name into labels, decodes
 * those with non-ASCII bytes to code points and passes them to punycode_encode; punycode_decode
 * reverses that last step. Both directions walk the same state (n, delta or i, bias) through the
 * shared helpers adapt and threshold, so a change to a helper or constant must suit both. Overflow
 * is tested before the arithmetic or, for a plain increment, by the wrap to zero.
 */
#include "strings/strings_idna.h"

#include <cstdint>
#include <limits>

#include "strings/strings_text.h"
#include "strings/strings_utf8.h"

namespace idna {
namespace {

// These values are fixed by the Punycode standard; changing one yields labels that other software
// cannot read.
constexpr uint32_t kBase = 36;
constexpr uint32_t kTMin = 1;
constexpr uint32_t kTMax = 26;
constexpr uint32_t kSkew = 38;
constexpr uint32_t kDamp = 700;
constexpr uint32_t kInitialBias = 72;
constexpr uint32_t kInitialN = 0x80;
constexpr uint32_t kMaxInt = std::numeric_limits<uint32_t>::max();

// Picks the bias for the next number from the size of the last one, so that typical deltas need
// few digits. The first delta is damped much harder than later ones. With delta 745, 6 points and
// firstTime set: 745 / 700 = 1, 1 / 6 adds 0, and 36 * 1 / 39 gives bias 0.
uint32_t adapt(uint32_t delta, uint32_t numPoints, bool firstTime) {
    delta = firstTime ? delta / kDamp : delta / 2;
    delta += delta / numPoints;
    uint32_t k = 0;
    while (delta > ((kBase - kTMin) * kTMax) / 2) {
        delta /= kBase - kTMin;
        k += kBase;
    }
    return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

char encodeDigit(uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); }

uint32_t decodeDigit(char c) {
    if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0') + 26;
    if (c >= 'a' && c <= 'z') return static_cast<uint32_t>(c - 'a');
    if (c >= 'A' && c <= 'Z') return static_cast<uint32_t>(c - 'A');
    // One past the largest digit value, 35, which punycode_decode takes as "not a digit".
    return kBase;
}

// Clamps k - bias to 1..26. Testing k <= bias first keeps the unsigned subtraction from wrapping.
uint32_t threshold(uint32_t k, uint32_t bias) {
    if (k <= bias) return kTMin;
    if (k >= bias + kTMax) return kTMax;
    return k - bias;
}

}  // namespace

std::error_code punycode_encode(std::u32string_view input, std::string& output) {
    output.clear();
    for (char32_t c : input)
        if (c < 0x80) output += static_cast<char>(c);
    const uint32_t basicCount = static_cast<uint32_t>(output.size());
    if (input.size() > kMaxInt) return idna_errc::overflow;
    // The delimiter is written only after at least one ASCII character; a label without any starts
    // directly with its digits.
    if (basicCount > 0) output += '-';

    uint32_t n = kInitialN;
    uint32_t delta = 0;
    uint32_t bias = kInitialBias;
    uint32_t handled = basicCount;
    while (handled < input.size()) {
        // Finds the smallest code point not yet written. One exists, because everything below n is
        // already counted in `handled`, which is still less than the input size.
        uint32_t m = kMaxInt;
        for (char32_t c : input)
            if (c >= n && c < m) m = c;
        // Dividing instead of multiplying keeps the check itself from overflowing.
        if (m - n > (kMaxInt - delta) / (handled + 1)) return idna_errc::overflow;
        delta += (m - n) * (handled + 1);
        n = m;
        for (char32_t c : input) {
            // Each smaller character is a position the decoder steps over, so it adds one to
            // delta; a result of 0 means the counter wrapped.
            if (c < n && ++delta == 0) return idna_errc::overflow;
            if (c == n) {
                uint32_t q = delta;
                // Writes delta as a variable-length number, lowest digit first; a digit below its
                // threshold ends it. For "bücher" delta is 124 * 6 + 1 = 745, which gives the
                // digits 10, 21, 0, so the output is "bcher-kva".
                for (uint32_t k = kBase;; k += kBase) {
                    const uint32_t t = threshold(k, bias);
                    if (q < t) break;
                    output += encodeDigit(t + (q - t) % (kBase - t));
                    q = (q - t) / (kBase - t);
                }
                output += encodeDigit(q);
                bias = adapt(delta, handled + 1, handled == basicCount);
                delta = 0;
                ++handled;
            }
        }
        ++delta;
        ++n;
    }
    return {};
}

std::error_code punycode_decode(std::string_view input, std::u32string& output) {
    output.clear();
    // The last hyphen is the delimiter, since the literal part may hold hyphens itself.
    const std::size_t lastDelimiter = input.rfind('-');
    std::size_t in = 0;
    if (lastDelimiter != std::string_view::npos) {
        for (std::size_t j = 0; j < lastDelimiter; ++j) {
            if (static_cast<unsigned char>(input[j]) >= 0x80) return idna_errc::invalid_punycode;
            output += static_cast<char32_t>(input[j]);
        }
        in = lastDelimiter + 1;
    }
    uint32_t n = kInitialN;
    uint32_t i = 0;
    uint32_t bias = kInitialBias;
    while (in < input.size()) {
        const uint32_t oldi = i;
        uint32_t w = 1;
        for (uint32_t k = kBase;; k += kBase) {
            if (in >= input.size()) return idna_errc::invalid_punycode;
            const uint32_t digit = decodeDigit(input[in++]);
            if (digit >= kBase) return idna_errc::invalid_punycode;
            // Guards the addition and multiplication below; w starts at 1 and its growth is
            // checked too, so the divisor is never 0.
            if (digit > (kMaxInt - i) / w) return idna_errc::overflow;
            i += digit * w;
            const uint32_t t = threshold(k, bias);
            if (digit < t) break;
            if (w > kMaxInt / (kBase - t)) return idna_errc::overflow;
            w *= kBase - t;
        }
        const uint32_t length = static_cast<uint32_t>(output.size()) + 1;
        bias = adapt(i - oldi, length, oldi == 0);
        if (i / length > kMaxInt - n) return idna_errc::overflow;
        // i counts positions and code points together: the quotient advances n, the remainder is
        // the insert position. For "bcher-kva", i = 745 and length = 6, so n = 128 + 124 = 252 (ü)
        // and i = 1.
        n += i / length;
        i %= length;
        if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return idna_errc::invalid_punycode;
        output.insert(output.begin() + i, static_cast<char32_t>(n));
        // Moves past the inserted character, as the next delta counts from there.
        ++i;
    }
    return {};
}

std::string to_ascii(std::string_view name, std::error_code& ec) {
    ec.clear();
    std::string out;
    out.reserve(name.size());
    // Empty labels are kept, so "a..b" and a trailing dot come out as they went in.
    const auto labels = strings::split(name, '.', /*skip_empty=*/false);
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (i) out += '.';
        const std::string_view label = labels[i];
        bool ascii = true;
        for (char c : label) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
        if (ascii) {
            out += label;
            continue;
        }
        const std::vector<char32_t> points = utf8::to_code_points(label, ec);
        if (ec) return {};
        std::string encoded;
        ec = punycode_encode(std::u32string_view(points.data(), points.size()), encoded);
        if (ec) return {};
        out += "xn--";
        out += encoded;
    }
    return out;
}

}  // namespace idna
