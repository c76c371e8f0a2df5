// Decompression of received commands, bounded.
#include <cstddef>
#include <cstdint>
#include <string>

#include "packet/command_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string out;
    if (cvtransport::inflateBounded(data, size, 64 * 1024, out) && out.size() > 64 * 1024) __builtin_trap();
    return 0;
}
