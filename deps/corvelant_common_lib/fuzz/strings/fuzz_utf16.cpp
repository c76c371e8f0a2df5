// Arbitrary 16-bit units as UTF-16: a valid text converts to UTF-8 and back unchanged; an
// invalid one gives the unpaired-surrogate error and the empty text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "strings/strings_utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::u16string wide(size / 2, u'\0');
    std::memcpy(wide.data(), data, wide.size() * 2);
    std::error_code ec;
    const std::string text = strings::wide_to_utf8(wide, ec);
    if (ec) {
        if (!text.empty() || ec != strings::utf8_errc::unpaired_surrogate) std::abort();
        return 0;
    }
    std::error_code back_ec;
    if (strings::utf8_to_u16(text, back_ec) != wide || back_ec) std::abort();
    return 0;
}
