// The UDP endpoint a datagram came from (or goes to), in a form free of any socket library.
#pragma once

#include <array>
#include <cstdint>
#include <string>

struct SourceEndpoint {
    enum class Family : uint8_t { None, IPv4, IPv6 };
    Family family = Family::None;
    std::array<uint8_t, 16> address{};  // IPv4 in the first four bytes
    uint32_t scopeId = 0;
    uint16_t port = 0;

    // Dotted IPv4 or IPv6 text (with "%scope" when set), without the port.
    std::string addressText() const;
    // The address text, then ":" and the port; IPv6 in brackets.
    std::string toString() const;
    bool operator==(const SourceEndpoint& other) const = default;
};
