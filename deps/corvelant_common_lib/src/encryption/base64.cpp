#include "corvelant_common_lib/src/encryption/base64.h"

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace corvenative_crypto {
namespace {

constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint64_t MAX_LENGTH = 0xFFFFFFFFull;

int8_t value_of(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return static_cast<int8_t>(c - 'A');
    if (c >= 'a' && c <= 'z') return static_cast<int8_t>(c - 'a' + 26);
    if (c >= '0' && c <= '9') return static_cast<int8_t>(c - '0' + 52);
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

[[noreturn]] void decode_error(int err = EINVAL) {
    throw std::system_error(err, std::generic_category(), "Error decoding data");
}

// Checks the text and returns the decoded size; throws on malformed text.
size_t checked_decoded_size(const char* text, size_t& length) {
    if (length > MAX_LENGTH) throw std::invalid_argument("Error decoding data: Input size too large");
    if (length > 0 && text[length - 1] == '\0') --length;
    if (length % 4 != 0) decode_error();
    size_t pad = 0;
    if (length > 0 && text[length - 1] == '=') ++pad;
    if (length > 1 && text[length - 2] == '=') ++pad;
    for (size_t i = 0; i < length - pad; ++i) {
        if (value_of(static_cast<unsigned char>(text[i])) < 0) decode_error();
    }
    // Bits below the last full byte must be zero: one text per byte string.
    if (pad > 0) {
        int last = value_of(static_cast<unsigned char>(text[length - pad - 1]));
        if ((last & (pad == 1 ? 3 : 15)) != 0) decode_error();
    }
    return length / 4 * 3 - pad;
}

void decode_checked(const char* text, size_t length, uint8_t* out) {
    size_t o = 0;
    for (size_t i = 0; i < length; i += 4) {
        uint32_t v = 0;
        int used = 0;
        for (int k = 0; k < 4; ++k) {
            unsigned char c = static_cast<unsigned char>(text[i + k]);
            v <<= 6;
            if (c != '=') {
                v |= static_cast<uint32_t>(value_of(c));
                ++used;
            }
        }
        out[o++] = static_cast<uint8_t>(v >> 16);
        if (used > 2) out[o++] = static_cast<uint8_t>(v >> 8);
        if (used > 3) out[o++] = static_cast<uint8_t>(v);
    }
}

}  // namespace

std::string base64_encode(const uint8_t* bytes, size_t length) {
    if (length > MAX_LENGTH) {
        throw std::length_error("Error determining encoded size: Input size too large");
    }
    std::string out;
    out.reserve((length + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        uint32_t v = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
        out += ALPHABET[v >> 18];
        out += ALPHABET[(v >> 12) & 63];
        out += ALPHABET[(v >> 6) & 63];
        out += ALPHABET[v & 63];
    }
    size_t rest = length - i;
    if (rest > 0) {
        uint32_t v = uint32_t(bytes[i]) << 16;
        if (rest == 2) v |= uint32_t(bytes[i + 1]) << 8;
        out += ALPHABET[v >> 18];
        out += ALPHABET[(v >> 12) & 63];
        out += rest == 2 ? ALPHABET[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::vector<uint8_t> base64_decode(const char* text, size_t length) {
    size_t size = checked_decoded_size(text, length);
    std::vector<uint8_t> out(size);
    if (size > 0) decode_checked(text, length, out.data());
    return out;
}

size_t base64_decode_into(const char* text, size_t length, uint8_t* out, size_t capacity) {
    size_t size = checked_decoded_size(text, length);
    if (size > capacity) decode_error(ENOBUFS);
    if (size > 0) decode_checked(text, length, out);
    return size;
}

}  // namespace corvenative_crypto
