#include "net/source_endpoint.h"

#include <arpa/inet.h>

std::string SourceEndpoint::addressText() const {
    char text[INET6_ADDRSTRLEN] = {};
    if (family == Family::IPv4) {
        inet_ntop(AF_INET, address.data(), text, sizeof text);
        return text;
    }
    if (family == Family::IPv6) {
        inet_ntop(AF_INET6, address.data(), text, sizeof text);
        std::string out = text;
        if (scopeId != 0) out += "%" + std::to_string(scopeId);
        return out;
    }
    return {};
}

std::string SourceEndpoint::toString() const {
    if (family == Family::IPv6) return "[" + addressText() + "]:" + std::to_string(port);
    return addressText() + ":" + std::to_string(port);
}
