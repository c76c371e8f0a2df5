// Arbitrary bytes as Punycode and as a domain name: decoding rejects or yields valid code points
// that encode back to an equivalent text; to_ascii yields pure ASCII whose labels decode back.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "strings/strings_idna.h"
#include "strings/strings_text.h"
#include "strings/strings_utf8.h"

namespace {

void checkDecode(std::string_view input) {
    std::u32string decoded;
    if (idna::punycode_decode(input, decoded)) return;
    std::string encoded;
    if (idna::punycode_encode(decoded, encoded)) return;  // may overflow where decoding did not
    std::u32string again;
    if (idna::punycode_decode(encoded, again) || again != decoded) std::abort();
}

void checkToAscii(std::string_view name) {
    std::error_code ec;
    const std::string ascii = idna::to_ascii(name, ec);
    if (ec) {
        if (!ascii.empty()) std::abort();
        return;
    }
    for (char c : ascii)
        if (static_cast<unsigned char>(c) >= 0x80) std::abort();
    const auto labels = strings::split(name, '.', false);
    const auto out_labels = strings::split(ascii, '.', false);
    if (labels.size() != out_labels.size()) std::abort();
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (out_labels[i].substr(0, 4) != "xn--" || labels[i] == out_labels[i]) continue;
        std::u32string decoded;
        if (idna::punycode_decode(out_labels[i].substr(4), decoded)) std::abort();
        std::error_code pec;
        const auto points = utf8::to_code_points(labels[i], pec);
        if (pec || decoded != std::u32string(points.begin(), points.end())) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    checkDecode(input);
    checkToAscii(input);
    return 0;
}
