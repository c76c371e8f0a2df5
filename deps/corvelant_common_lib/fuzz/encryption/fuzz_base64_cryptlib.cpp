// libtomcrypt's base64 decoders as the registry offers them: the relaxed one and the strict
// fixed-buffer one; neither may write past the buffer it is given.
//
// Byte 0 of the input chooses its shape, the rest is the body:
//   bit 0 clear: the body is text to decode, into buffers of several sizes; where the strict
//                decoder accepts it, the relaxed one must give the same bytes;
//   bit 0 set:   bytes 1 and 2 of the body are parameters, the rest is data; the data is encoded,
//                then changed as bits 1 to 4 say (drop the padding, break the lines every n
//                characters, overwrite one character, append one character), then decoded. Text
//                that is still valid must give the data back in a buffer that fits it, and a
//                buffer one byte short must be refused.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "corvelant_common_lib/src/encryption/cryptlib.h"

namespace {

bool isAlphabet(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Decodes with both decoders into `capacity` bytes; no decoder may claim more than it was given.
struct Decoded {
    int relaxed_rc, strict_rc;
    std::vector<unsigned char> relaxed, strict;
};

Decoded decode(const unsigned char* text, size_t size, unsigned long capacity) {
    Decoded d;
    // Exactly `capacity` bytes (never null, even for 0), so a write past them is caught.
    const std::unique_ptr<unsigned char[]> out(new unsigned char[capacity]);
    unsigned long n = capacity;
    d.relaxed_rc = cryptlib_base64_decode(text, size, out.get(), &n);
    if (d.relaxed_rc == CRYPT_OK) {
        if (n > capacity) std::abort();
        d.relaxed.assign(out.get(), out.get() + n);
    }
    n = capacity;
    d.strict_rc = cryptlib_base64_decode_strict(text, size, out.get(), &n);
    if (d.strict_rc == CRYPT_OK) {
        if (n > capacity) std::abort();
        d.strict.assign(out.get(), out.get() + n);
    }
    return d;
}

void checkText(const uint8_t* data, size_t size) {
    for (unsigned long capacity : {0ul, 4ul, 64ul, 4096ul}) {
        const Decoded d = decode(data, size, capacity);
        if (d.strict_rc == CRYPT_OK && (d.relaxed_rc != CRYPT_OK || d.relaxed != d.strict)) std::abort();
    }
}

void checkEncoded(uint8_t shape, const uint8_t* data, size_t size) {
    if (size < 2) return;
    const uint8_t param = data[0], replacement = data[1];
    const std::vector<unsigned char> plain(data + 2, data + size);

    std::vector<unsigned char> encoded(4 * ((plain.size() + 2) / 3) + 1);
    unsigned long encoded_size = encoded.size();
    if (cryptlib_base64_encode(plain.data(), plain.size(), encoded.data(), &encoded_size) != CRYPT_OK) std::abort();
    std::string text(reinterpret_cast<const char*>(encoded.data()), encoded_size);

    bool pure = true;   // only alphabet and padding: both decoders must take it
    bool valid = true;  // the relaxed decoder must still give the data back
    if (shape & 0x02) {
        while (!text.empty() && text.back() == '=') text.pop_back();
        pure = false;   // the strict decoder may want the padding
    }
    if ((shape & 0x04) && param != 0) {
        std::string broken;
        for (size_t i = 0; i < text.size(); ++i) {
            if (i > 0 && i % param == 0) broken += '\n';
            broken += text[i];
        }
        if (broken.size() != text.size()) pure = false;
        text.swap(broken);
    }
    if ((shape & 0x08) && !text.empty()) {
        char& c = text[param % text.size()];
        if (c != static_cast<char>(replacement)) {
            c = static_cast<char>(replacement);
            pure = valid = false;
        }
    }
    if (shape & 0x10) {
        text += static_cast<char>(replacement);
        if (isAlphabet(replacement) || replacement == '=') valid = false;
        pure = false;
    }

    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const Decoded fits = decode(bytes, text.size(), plain.size());
    if (valid && (fits.relaxed_rc != CRYPT_OK || fits.relaxed != plain)) std::abort();
    if (valid && pure && (fits.strict_rc != CRYPT_OK || fits.strict != plain)) std::abort();
    if (!plain.empty()) {
        const Decoded shorter = decode(bytes, text.size(), plain.size() - 1);
        if (valid && pure && shorter.strict_rc == CRYPT_OK) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    if (data[0] & 0x01) checkEncoded(data[0], data + 1, size - 1);
    else checkText(data + 1, size - 1);
    return 0;
}
