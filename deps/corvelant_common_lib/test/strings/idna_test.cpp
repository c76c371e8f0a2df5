/*
 * Runs Punycode coding and the conversion of whole domain names to ASCII against fixed
 * expectations. One table of sample pairs is used in both directions: the Unicode text is turned
 * into code points and encoded, then the Punycode text is decoded and compared with the same code
 * points. The remaining tests feed in domain names, malformed bytes and a label long enough to
 * overflow the arithmetic. Failures are read from an error code, and for to_ascii also from an
 * empty result.
 */
#include "strings/strings_idna.h"
#include "strings/strings_utf8.h"

#include <gtest/gtest.h>

#include <cctype>

namespace {

// EXPECT_FALSE is used because the ASSERT macros need a function that returns void. A malformed
// sample is therefore reported and the code points decoded so far are still returned.
std::u32string points(const std::string& utf8_text) {
    std::error_code ec;
    const auto v = utf8::to_code_points(utf8_text, ec);
    EXPECT_FALSE(ec);
    return std::u32string(v.begin(), v.end());
}

// The cast to unsigned char is needed because std::tolower is undefined for negative values other
// than EOF, which plain char can hold for bytes above 0x7F.
std::string lowered(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

struct Sample {
    const char* name;
    // In C++20 a u8 literal has the element type char8_t, so its bytes are UTF-8 whatever the
    // execution character set is.
    const char8_t* unicode;
    const char* punycode;
};

// The sample strings of the Punycode definition (section 7.1), upper-case flags dropped.
const Sample kSamples[] = {
    {"A Arabic", u8"\u0644\u064A\u0647\u0645\u0627\u0628\u062A\u0643\u0644\u0645\u0648\u0634\u0639\u0631\u0628\u064A\u061F", "egbpdaj6bu4bxfgehfvwxn"},
    {"B Chinese simplified", u8"\u4ED6\u4EEC\u4E3A\u4EC0\u4E48\u4E0D\u8BF4\u4E2D\u6587", "ihqwcrb4cv8a8dqg056pqjye"},
    {"C Chinese traditional", u8"\u4ED6\u5011\u7232\u4EC0\u9EBD\u4E0D\u8AAA\u4E2D\u6587", "ihqwctvzc91f659drss3x8bo0yb"},
    {"D Czech", u8"Pro\u010Dprost\u011Bnemluv\u00ED\u010Desky", "Proprostnemluvesky-uyb24dma41a"},
    {"E Hebrew", u8"\u05DC\u05DE\u05D4\u05D4\u05DD\u05E4\u05E9\u05D5\u05D8\u05DC\u05D0\u05DE\u05D3\u05D1\u05E8\u05D9\u05DD\u05E2\u05D1\u05E8\u05D9\u05EA", "4dbcagdahymbxekheh6e0a7fei0b"},
    {"F Hindi", u8"\u092F\u0939\u0932\u094B\u0917\u0939\u093F\u0928\u094D\u0926\u0940\u0915\u094D\u092F\u094B\u0902\u0928\u0939\u0940\u0902\u092C\u094B\u0932\u0938\u0915\u0924\u0947\u0939\u0948\u0902", "i1baa7eci9glrd9b2ae1bj0hfcgg6iyaf8o0a1dig0cd"},
    {"G Japanese", u8"\u306A\u305C\u307F\u3093\u306A\u65E5\u672C\u8A9E\u3092\u8A71\u3057\u3066\u304F\u308C\u306A\u3044\u306E\u304B", "n8jok5ay5dzabd5bym9f0cm5685rrjetr6pdxa"},
    {"H Korean", u8"\uC138\uACC4\uC758\uBAA8\uB4E0\uC0AC\uB78C\uB4E4\uC774\uD55C\uAD6D\uC5B4\uB97C\uC774\uD574\uD55C\uB2E4\uBA74\uC5BC\uB9C8\uB098\uC88B\uC744\uAE4C", "989aomsvi5e83db1d2a355cv1e0vak1dwrv93d5xbh15a0dt30a5jpsd879ccm6fea98c"},
    {"I Russian", u8"\u043F\u043E\u0447\u0435\u043C\u0443\u0436\u0435\u043E\u043D\u0438\u043D\u0435\u0433\u043E\u0432\u043E\u0440\u044F\u0442\u043F\u043E\u0440\u0443\u0441\u0441\u043A\u0438", "b1abfaaepdrnnbgefbadotcwatmq2g4l"},
    {"J Spanish", u8"Porqu\u00E9nopuedensimplementehablarenEspa\u00F1ol", "PorqunopuedensimplementehablarenEspaol-fmd56a"},
    {"K Vietnamese", u8"T\u1EA1isaoh\u1ECDkh\u00F4ngth\u1EC3ch\u1EC9n\u00F3iti\u1EBFngVi\u1EC7t", "TisaohkhngthchnitingVit-kjcr8268qyxafd2f1b9g"},
    {"L", u8"3\u5E74B\u7D44\u91D1\u516B\u5148\u751F", "3B-ww4c5e180e575a65lsy2b"},
    {"M", u8"\u5B89\u5BA4\u5948\u7F8E\u6075-with-SUPER-MONKEYS", "-with-SUPER-MONKEYS-pc58ag80a8qai00g7n9n"},
    {"N", u8"Hello-Another-Way-\u305D\u308C\u305E\u308C\u306E\u5834\u6240", "Hello-Another-Way--fc4qua05auwb3674vfr0b"},
    {"O", u8"\u3072\u3068\u3064\u5C4B\u6839\u306E\u4E0B2", "2-u9tlzr9756bt3uc0v"},
    {"P", u8"Maji\u3067Koi\u3059\u308B5\u79D2\u524D", "MajiKoi5-783gue6qz075azm5e"},
    {"Q", u8"\u30D1\u30D5\u30A3\u30FCde\u30EB\u30F3\u30D0", "de-jg4avhby1noc0d"},
    {"R", u8"\u305D\u306E\u30B9\u30D4\u30FC\u30C9\u3067", "d9juau41awczczp"},
    {"S", u8"-> $1.00 <-", "-> $1.00 <--"},
};

// Reading char8_t storage through const char* is permitted aliasing. The string ends at the first
// zero byte, so a sample cannot contain U+0000.
std::string utf8Of(const char8_t* s) { return reinterpret_cast<const char*>(s); }

TEST(Punycode, SampleStrings) {
    for (const auto& s : kSamples) {
        const std::string unicode = utf8Of(s.unicode);
        std::string encoded;
        EXPECT_FALSE(idna::punycode_encode(points(unicode), encoded)) << s.name;
        // Basic code points keep their case; encoded digits are lower-case.
        EXPECT_EQ(lowered(encoded), lowered(s.punycode)) << s.name;

        std::u32string decoded;
        EXPECT_FALSE(idna::punycode_decode(s.punycode, decoded)) << s.name;
        EXPECT_EQ(decoded, points(unicode)) << s.name;
    }
}

TEST(Punycode, DecodeRejectsGarbage) {
    // Any error passes here, not one particular code. In "abc-!!" the part after the last hyphen
    // holds no Punycode digits. In the run of nines each digit has the value 35, above the largest
    // threshold of 26, so the number never ends and must overflow or run out of input.
    const char* bad[] = {"abc-!!", "a\xC3\xA9-b", "999999999999999", "zzzzzzzzzzzzzz9"};
    for (const char* b : bad) {
        std::u32string out;
        EXPECT_TRUE(idna::punycode_decode(b, out)) << b;
    }
}

TEST(ToAscii, LabelsAndErrors) {
    struct Case {
        const char* name;
        const char* expected;
    };
    // The first literal with an umlaut is split because a hex escape takes every hex digit that
    // follows, and the c of "cher" is one. With basic letters present they come first, then a
    // hyphen and the digits: "bcher-kva". A lone umlaut has none, so no extra hyphen appears in
    // "xn--tda". Empty labels and a trailing dot pass through unchanged.
    const Case cases[] = {
        {"example.com", "example.com"},
        {"b\xC3\xBC" "cher.example", "xn--bcher-kva.example"},
        {"\xC3\xBC.\xC3\xBC", "xn--tda.xn--tda"},
        {"a..b.", "a..b."},
        {"", ""},
    };
    for (const auto& c : cases) {
        std::error_code ec;
        EXPECT_EQ(idna::to_ascii(c.name, ec), c.expected) << c.name;
        EXPECT_FALSE(ec) << c.name;
    }
    std::error_code ec;
    // 0xC3 opens a two-byte sequence, but "(" is 0x28 and not a continuation byte. The valid first
    // label is not returned on its own: one bad label empties the whole result.
    EXPECT_EQ(idna::to_ascii("ok.b\xC3(r", ec), "");
    EXPECT_EQ(ec, make_error_code(strings::utf8_errc::invalid_continuation));
}

TEST(ToAscii, OverlongLabelOverflowsInsteadOfWrapping) {
    // The first delta is the code point distance times the label length: here above 2^32.
    std::string label(5000, 'a');
    // The numbers are (0x10FFFF - 0x80) * 5001 = 5,571,028,983 against a 32-bit limit of
    // 4,294,967,295. With fewer than 3,855 letters the product would fit and the test would no
    // longer reach the overflow.
    utf8::append(label, 0x10FFFF);
    std::error_code ec;
    EXPECT_EQ(idna::to_ascii(label, ec), "");
    EXPECT_EQ(ec, make_error_code(idna::idna_errc::overflow));
}

}  // namespace
