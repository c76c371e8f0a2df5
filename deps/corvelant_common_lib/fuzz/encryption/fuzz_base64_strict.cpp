// The strict base64 decoder: whatever it accepts must encode back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

#include "corvelant_common_lib/src/encryption/base64.h"

// A std::system_error is how the decoder refuses text, so it ends a check quietly. Any other
// exception escapes and stops the run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    try {
        auto bytes = corvenative_crypto::base64_decode(text, size);
        // One trailing zero byte is left out of the comparison, since encoding does not give it
        // back.
        size_t used = size > 0 && text[size - 1] == '\0' ? size - 1 : size;
        if (corvenative_crypto::base64_encode(bytes) != std::string(text, used)) std::abort();
    } catch (const std::system_error&) {
    }
    uint8_t small[16];
    try {
        // The reported length must fit the 16-byte buffer, however long the text is.
        if (corvenative_crypto::base64_decode_into(text, size, small, sizeof small) > sizeof small) std::abort();
    } catch (const std::system_error&) {
    }
    return 0;
}
