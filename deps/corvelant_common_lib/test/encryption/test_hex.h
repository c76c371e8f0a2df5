// Hex helpers of the cryptography tests.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

inline std::vector<uint8_t> from_hex(std::string_view hex) {
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        throw std::invalid_argument("bad hex");
    };
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        // The shift binds tighter than the or: "a9" gives 10 << 4 | 9 = 169.
        out.push_back(static_cast<uint8_t>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
    }
    return out;
}

inline std::string to_hex(const uint8_t* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        // The high half goes first, and a byte below 16 still gets two digits: 0x07 becomes "07".
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}
template <typename C>
std::string to_hex(const C& c) {
    // size() is taken as a byte count, so the container's elements must be one byte wide, as in
    // std::string or a uint8_t vector.
    return to_hex(reinterpret_cast<const uint8_t*>(c.data()), c.size());
}
