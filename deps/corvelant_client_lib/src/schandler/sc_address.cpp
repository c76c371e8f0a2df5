/*
 * Converts server addresses between text, the handler's own struct and the transport's endpoint.
 * The address bytes stay in network order, as inet_pton writes them, while the port travels
 * separately and does not appear in the text. The family decides what counts: four bytes for IPv4,
 * sixteen and the scope id for IPv6.
 */
#include "schandler/sc_address.h"

#include <arpa/inet.h>
#include <net/if.h>

#include <cstring>

bool operator==(const ScSocketAddress& a, const ScSocketAddress& b) {
    if (a.family != b.family || a.port != b.port) return false;
    // The remaining 12 bytes and the scope id are ignored, so leftovers there cannot make equal
    // IPv4 addresses differ.
    if (a.family == ScFamily::IPv4) return std::memcmp(a.bytes.data(), b.bytes.data(), 4) == 0;
    return a.bytes == b.bytes && a.scopeId == b.scopeId;
}

std::optional<ScSocketAddress> parseAddressLiteral(std::string_view text, uint16_t port) {
    std::string copy(text);
    if (copy.size() > 2 && copy.front() == '[' && copy.back() == ']') copy = copy.substr(1, copy.size() - 2);
    ScSocketAddress out;
    out.port = port;
    std::string host = copy;
    std::string scope;
    if (auto pct = copy.find('%'); pct != std::string::npos) {
        host = copy.substr(0, pct);
        scope = copy.substr(pct + 1);
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
        out.family = ScFamily::IPv6;
        std::memcpy(out.bytes.data(), &v6, 16);
        if (!scope.empty()) {
            // Nine digits give at most 999999999, which fits 32 bits, so stoul cannot throw. A
            // longer number is looked up as an interface name.
            bool numeric = scope.find_first_not_of("0123456789") == std::string::npos && scope.size() <= 9;
            if (numeric) {
                out.scopeId = static_cast<uint32_t>(std::stoul(scope));
            } else {
                out.scopeId = if_nametoindex(scope.c_str());
                if (out.scopeId == 0) return std::nullopt;
            }
        }
        return out;
    }
    in_addr v4{};
    // Parses `copy`, not `host`, so IPv4 text with a trailing "%" is refused, while IPv6 text with
    // an empty scope passes with scope id 0.
    if (scope.empty() && inet_pton(AF_INET, copy.c_str(), &v4) == 1) {
        out.family = ScFamily::IPv4;
        std::memcpy(out.bytes.data(), &v4, 4);
        return out;
    }
    return std::nullopt;
}

std::string addressText(const ScSocketAddress& address) {
    char buffer[INET6_ADDRSTRLEN + 16] = {};
    if (address.family == ScFamily::IPv4) {
        inet_ntop(AF_INET, address.bytes.data(), buffer, sizeof buffer);
        return buffer;
    }
    inet_ntop(AF_INET6, address.bytes.data(), buffer, sizeof buffer);
    std::string text = buffer;
    if (address.scopeId != 0) text += "%" + std::to_string(address.scopeId);
    return text;
}

std::string clientInitIvIpValue(std::string_view address) {
    // The prefixes are compared as text and case counts, hence both spellings of fe80. The dot in
    // "10." keeps "100." out.
    auto startsWith = [&](std::string_view prefix) { return address.substr(0, prefix.size()) == prefix; };
    if (address == "127.0.0.1" || startsWith("10.") || startsWith("192.168.") || startsWith("::1") ||
        startsWith("fe80::") || startsWith("FE80::"))
        return {};
    return std::string(address);
}

SourceEndpoint toSourceEndpoint(const ScSocketAddress& address) {
    SourceEndpoint out;
    out.family = address.family == ScFamily::IPv4 ? SourceEndpoint::Family::IPv4 : SourceEndpoint::Family::IPv6;
    out.address = address.bytes;
    // An IPv4 endpoint leaves with scope id 0 whatever the source held.
    out.scopeId = address.family == ScFamily::IPv6 ? address.scopeId : 0;
    out.port = address.port;
    return out;
}

ScSocketAddress fromSourceEndpoint(const SourceEndpoint& endpoint) {
    ScSocketAddress out;
    out.family = endpoint.family == SourceEndpoint::Family::IPv6 ? ScFamily::IPv6 : ScFamily::IPv4;
    out.bytes = endpoint.address;
    out.scopeId = endpoint.scopeId;
    out.port = endpoint.port;
    return out;
}
