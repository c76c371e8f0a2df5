// Arbitrary bytes as UTF-8: decoding must not read out of bounds, and whatever decodes must
// survive the trip through UTF-16 and back unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "strings/strings_utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::error_code points_ec;
    const auto points = utf8::to_code_points(text, points_ec);

    std::error_code wide_ec;
    const std::u16string wide = strings::utf8_to_u16(text, wide_ec);
    if (points_ec != wide_ec) std::abort();
    if (!wide_ec) {
        std::error_code back_ec;
        if (strings::wide_to_utf8(wide, back_ec) != text || back_ec) std::abort();
        std::string reencoded;
        for (char32_t cp : points) utf8::append(reencoded, cp);
        if (reencoded != text) std::abort();
    }
    std::error_code lower_ec;
    const std::string lower = utf8::to_lower(text, lower_ec);
    if (lower_ec != points_ec) std::abort();
    return 0;
}
