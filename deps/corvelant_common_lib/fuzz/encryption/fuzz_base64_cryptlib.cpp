// libtomcrypt's base64 decoders as the registry offers them: the relaxed one and the strict
// fixed-buffer one; neither may write past the buffer it is given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "encryption/cryptlib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (unsigned long capacity : {4ul, 64ul, 4096ul}) {
        std::vector<unsigned char> out(capacity);
        unsigned long n = capacity;
        if (cryptlib_base64_decode(data, size, out.data(), &n) == CRYPT_OK && n > capacity) std::abort();
        n = capacity;
        if (cryptlib_base64_decode_strict(data, size, out.data(), &n) == CRYPT_OK && n > capacity) std::abort();
    }
    return 0;
}
