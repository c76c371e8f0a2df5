// The strict base64 codec (RFC 4648 alphabet, "=" padding, no line breaks). The decoder refuses
// every text that is not canonical padded base64: characters outside the alphabet (white space
// included), a length that is not a multiple of four, "=" anywhere but in the last two places,
// and non-zero bits after the last byte ("Zh==" for "Zg==").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvenative_crypto {

// Throws std::length_error "Error determining encoded size: Input size too large" for
// 2^32 bytes or more (no byte is read then).
std::string base64_encode(const uint8_t* bytes, size_t length);
inline std::string base64_encode(const std::vector<uint8_t>& bytes) {
    return base64_encode(bytes.data(), bytes.size());
}

// One trailing NUL of the text is not decoded. Throws std::invalid_argument
// "Error decoding data: Input size too large" above 4294967295 characters and std::system_error
// "Error decoding data" for malformed text.
std::vector<uint8_t> base64_decode(const char* text, size_t length);
inline std::vector<uint8_t> base64_decode(std::string_view text) {
    return base64_decode(text.data(), text.size());
}

// The same into the caller's buffer; returns the number of bytes written. Output that does not
// fit in `capacity` throws "Error decoding data" like malformed text, and leaves the buffer as
// it was.
size_t base64_decode_into(const char* text, size_t length, uint8_t* out, size_t capacity);

}  // namespace corvenative_crypto
