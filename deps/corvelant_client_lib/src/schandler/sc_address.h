// The socket address of a voice server as the connection handler keeps it, and the pure text
// rules around it: literal parsing, the text form and the "ip" value of "clientinitiv".
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "net/source_endpoint.h"

enum class ScFamily : uint8_t { IPv4, IPv6 };

struct ScSocketAddress {
    ScFamily family = ScFamily::IPv4;
    uint16_t port = 0;                  // host order
    std::array<uint8_t, 16> bytes{};    // IPv4 in the first 4 bytes
    uint32_t scopeId = 0;               // IPv6 only

    // Same family, same address (and scope id for IPv6) and the same port.
    friend bool operator==(const ScSocketAddress& a, const ScSocketAddress& b);
};

// "[x]" (longer than 2 characters) loses its brackets; then an IPv6 literal with an optional
// "%scope" (numeric or an interface name), else a dotted IPv4 literal; none for anything else.
std::optional<ScSocketAddress> parseAddressLiteral(std::string_view text, uint16_t port);

// Dotted IPv4 or the IPv6 text (with "%scope" when the scope id is not 0), without the port.
std::string addressText(const ScSocketAddress& address);

// The "ip" value of "clientinitiv": the address text as passed, or empty for loopback and
// private addresses ("127.0.0.1", "10.", "192.168.", "::1", "fe80::", "FE80::").
std::string clientInitIvIpValue(std::string_view addressAsPassed);

// The transport's endpoint form and back.
SourceEndpoint toSourceEndpoint(const ScSocketAddress& address);
ScSocketAddress fromSourceEndpoint(const SourceEndpoint& endpoint);
