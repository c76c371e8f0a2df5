// Command reassembly: records of (sequence offset u16, flags u8, length u8, payload) offered in
// input order, with every whole command popped after each.
#include <cstddef>
#include <cstdint>
#include <string>

#include "packet/command_stream.h"

using namespace cvtransport;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CommandReceiver rx;
    size_t at = 0;
    while (at + 4 <= size) {
        const uint32_t offset = uint32_t(data[at] << 8 | data[at + 1]);
        const uint8_t flags = data[at + 2];
        size_t n = data[at + 3];
        at += 4;
        if (n > size - at) n = size - at;
        if (flags == 0xFF) {
            rx.setFloor(rx.reference() + offset);
        } else {
            (void)rx.offer(rx.reference() + offset % (CommandReceiver::kWindow + 8), flags, data + at, n);
        }
        at += n;
        std::string text;
        uint32_t last = 0;
        while (rx.pop(text, last) != CommandReceiver::Pop::None) {
        }
    }
    return 0;
}
