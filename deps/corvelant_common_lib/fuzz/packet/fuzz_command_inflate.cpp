// Decompression of received commands, bounded.
//
// Byte 0 of the input chooses its shape, the rest is the body:
//   bit 0 clear: the body is zlib data as it arrives from the wire;
//   bit 0 set:   the body is a command text, compressed the way a sender does it (split with
//                compression, payloads joined again); bytes 1 to 3 of the body then say how to
//                damage it: bit 1 flips the byte at the offset in byte 1 with the mask in byte 2,
//                bit 2 cuts it at that offset, bit 3 appends byte 3 to it. An undamaged stream
//                must inflate to the text again.
//   bit 4 set:   the limit is one byte less than the text (a valid stream over the limit must be
//                refused), else 64 KiB.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "packet/command_codec.h"
#include "packet/packet_types.h"

namespace {

constexpr size_t kLimit = 64 * 1024;

void checkRaw(const uint8_t* data, size_t size) {
    std::string out;
    if (cvtransport::inflateBounded(data, size, kLimit, out) && out.size() > kLimit) __builtin_trap();
}

void checkCommand(uint8_t shape, const uint8_t* data, size_t size) {
    if (size < 3) return;
    const uint8_t offset = data[0], mask = data[1], extra = data[2];
    const std::string_view text(reinterpret_cast<const char*>(data + 3), size - 3);
    const auto pieces = cvtransport::splitCommand(text, /*max_payload=*/16, /*compress=*/true);
    if (pieces.empty() || !(pieces.front().flags & cvtransport::kFlagCompressed)) return;
    std::vector<uint8_t> stream;
    for (const auto& piece : pieces) stream.insert(stream.end(), piece.payload.begin(), piece.payload.end());

    bool damaged = false;
    if ((shape & 0x02) && mask != 0) {
        stream[offset % stream.size()] ^= mask;
        damaged = true;
    }
    if ((shape & 0x04) && offset < stream.size()) {
        stream.resize(offset);
        damaged = true;
    }
    if (shape & 0x08) {
        stream.push_back(extra);
        damaged = true;
    }
    const bool under_limit = (shape & 0x10) && !text.empty();
    const size_t limit = under_limit ? text.size() - 1 : kLimit;

    std::string out;
    const bool ok = cvtransport::inflateBounded(stream.data(), stream.size(), limit, out);
    if (ok && out.size() > limit) __builtin_trap();
    if (!ok && !out.empty()) __builtin_trap();  // a refused stream leaves nothing half-inflated
    if (!damaged && text.size() <= kLimit) {
        if (under_limit ? ok : (!ok || out != text)) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    if (data[0] & 0x01) checkCommand(data[0], data + 1, size - 1);
    else checkRaw(data + 1, size - 1);
    return 0;
}
