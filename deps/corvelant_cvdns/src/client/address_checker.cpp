/*
 * Sorts an address text by trying forms in a fixed order: server name, bracketed or bare IPv6,
 * numeric IPv4, then DNS host. The first form that fits decides, so the order of the tests is part
 * of the result. Numeric addresses are recognised by getaddrinfo with name lookup switched off, so
 * sorting sends no DNS query. A separate part copies the addresses of running interfaces and
 * reduces them to one flag per family; listing and judging are split, so the judging works on any
 * list. No state is kept between calls.
 */
#include "client/address_checker.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "strings/strings_idna.h"
#include "strings/strings_text.h"
#include "strings/strings_utf8.h"

namespace com::corvelant::cvdns {

namespace {

std::string trim_spaces(const std::string& text) { return strings::trim(text, 0, " "); }

bool forbidden_in_server_name(char32_t cp) {
    static constexpr std::pair<char32_t, char32_t> ranges[] = {
        {0x0000, 0x001F}, {0x002E, 0x002E}, {0x003A, 0x003A}, {0x007F, 0x009F}, {0x06DD, 0x06DD},
        {0x070F, 0x070F}, {0x180E, 0x180E}, {0x2028, 0x2029}, {0x2060, 0x2063}, {0x206A, 0x206F},
        {0x3002, 0x3002}, {0xFEFF, 0xFEFF}, {0xFF0E, 0xFF0E}, {0xFF61, 0xFF61}, {0xFFF9, 0xFFFC},
    };
    return std::any_of(std::begin(ranges), std::end(ranges),
                       [cp](const auto& r) { return cp >= r.first && cp <= r.second; });
}

using Address_Checker::Address_Type;
using Address_Checker::Parse_Result;

// Expects text to begin with "[", which both callers ensure. "[::1]:9000" has its bracket at index
// 4, giving the inner text "::1", the rest ":9000" and port 9000. Each refusal returns the default
// result, with an empty host and the default port.
Parse_Result parse_bracketed(const std::string& text) {
    Parse_Result invalid;
    const size_t close = text.find(']');
    if (close == std::string::npos) return invalid;
    const std::string inner = text.substr(1, close - 1);
    if (Address_Checker::ip_version(inner) != 2) return invalid;
    const std::string rest = text.substr(close + 1);
    uint16_t port = default_voice_port;
    if (!rest.empty()) {
        // "[::1]9000" is refused here; "[::1]:" is refused just below, because an empty port text
        // holds no number.
        if (rest[0] != ':') return invalid;
        const auto parsed = Address_Checker::parse_port(rest.substr(1));
        if (!parsed) return invalid;
        port = *parsed;
    }
    return {Address_Type::IPv6, inner, port};
}

}  // namespace

namespace Address_Checker {

// As strtol does, this skips leading white space, takes a sign and stops at the first character
// that is not a digit, so "80abc" gives 80. "abc", "0" and "65536" give nothing.
std::optional<uint16_t> parse_port(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success; a leftover ERANGE would make
    // a good port look out of range.
    errno = 0;
    const long value = std::strtol(begin, &end, 10);
    if (end == begin || errno == ERANGE || value < INT_MIN || value > INT_MAX) return std::nullopt;
    if (value < 1 || value > 65535) return std::nullopt;
    return static_cast<uint16_t>(value);
}

int ip_version(const std::string& text) {
    const std::string trimmed = trim_spaces(text);
    if (trimmed.empty()) return 0;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Makes getaddrinfo refuse a host name instead of asking a resolver, so the call does not wait
    // on the network.
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* result = nullptr;
    if (getaddrinfo(trimmed.c_str(), nullptr, &hints, &result) != 0 || result == nullptr) return 0;
    const int family = result->ai_family;
    freeaddrinfo(result);
    // getaddrinfo also takes a plain number as an IPv4 address. Without a dot it gives 0 here, so
    // parse() reads "12:9000" as DNS host "12" with port 9000.
    if (family == AF_INET) return trimmed.find('.') != std::string::npos ? 1 : 0;
    if (family == AF_INET6) return 2;
    return 0;
}

bool is_server_name(const std::string& text) {
    if (text.empty()) return false;
    const std::string trimmed = trim_spaces(text);
    std::error_code ec;
    std::string lower = utf8::to_lower(trimmed, ec);
    if (ec) lower = trimmed;
    // "localhost" would pass the length and character tests below; refusing it here lets parse()
    // treat it as a DNS host.
    if (lower == "localhost") return false;
    const auto cps = utf8::to_code_points(trimmed, ec);
    if (ec) return false;
    // The length is counted in code points, not bytes: "ab" is too short, while three two-byte
    // letters are enough.
    if (cps.size() < 3 || cps.size() > 64) return false;
    return std::none_of(cps.begin(), cps.end(), forbidden_in_server_name);
}

std::string bracket_ipv6(const std::string& text) {
    const std::string trimmed = trim_spaces(text);
    if (!trimmed.empty() && trimmed[0] == '[') return trimmed;
    return "[" + trimmed + "]";
}

Parse_Result parse(const std::string& text) {
    std::string work = trim_spaces(text);
    // This test must come first, since a plain word such as "myserver" would also pass as a DNS
    // host at the end.
    if (is_server_name(work)) return {Address_Type::CVServerName, work, default_voice_port};

    if (const size_t scheme = work.find("://"); scheme != std::string::npos) work = work.substr(scheme + 3);
    if (const size_t query = work.find('?'); query != std::string::npos) work = work.substr(0, query);
    if (!work.empty() && work[0] == '[') return parse_bracketed(work);

    const size_t colons = static_cast<size_t>(std::count(work.begin(), work.end(), ':'));
    // Two or more colons cannot be host and port, so the whole text is taken as IPv6. A port
    // therefore needs brackets: "::1:9000" is read as one address.
    if (colons >= 2) return parse_bracketed("[" + work + "]");

    std::string host = work;
    uint16_t port = default_voice_port;
    if (colons == 1) {
        const size_t colon = work.find(':');
        host = work.substr(0, colon);
        const auto parsed = parse_port(work.substr(colon + 1));
        if (!parsed) return {};
        port = *parsed;
    }
    if (ip_version(host) == 1) return {Address_Type::IPv4, host, port};
    // An empty host is let through, so empty text comes back as DNS with an empty host, not as
    // Invalid.
    if (host.find(' ') == std::string::npos && (host.empty() || (host[0] != '_' && host[0] != '-'))) {
        return {Address_Type::DNS, host, port};
    }
    return {Address_Type::Invalid, "", port};
}

std::ostream& operator<<(std::ostream& out, Address_Type type) {
    switch (type) {
        case Address_Type::Invalid: return out << "Invalid";
        case Address_Type::CVServerName: return out << "CVServerName";
        case Address_Type::IPv4: return out << "IPv4";
        case Address_Type::IPv6: return out << "IPv6";
        case Address_Type::DNS: return out << "DNS";
    }
    return out;
}

}  // namespace Address_Checker

Address_Families usable_families(const std::vector<Local_Address>& addresses) {
    bool v4 = false;
    bool v6 = false;
    for (const auto& a : addresses) {
        const uint8_t* b = a.bytes;
        if (a.family == AF_INET) {
            const bool loopback = b[0] == 127;
            const bool link_local = b[0] == 169 && b[1] == 254;
            const bool multicast = (b[0] & 0xF0) == 0xE0;
            if (!loopback && !link_local && !multicast) v4 = true;
        } else if (a.family == AF_INET6) {
            static constexpr uint8_t loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
            const bool is_loopback = std::memcmp(b, loopback, 16) == 0;
            // The mask keeps the top two bits of the second byte: 0x80 covers fe80 to febf, and
            // 0xC0 in the site-local test covers fec0 to feff.
            const bool link_local = b[0] == 0xFE && (b[1] & 0xC0) == 0x80;
            const bool multicast = b[0] == 0xFF;
            const bool site_local = b[0] == 0xFE && (b[1] & 0xC0) == 0xC0;
            const bool unique_local = (b[0] & 0xFE) == 0xFC;
            const bool teredo = b[0] == 0x20 && b[1] == 0x01 && b[2] == 0 && b[3] == 0;
            if (!is_loopback && !link_local && !multicast && !site_local && !unique_local && !teredo) v6 = true;
        }
    }
    return {v4, v6};
}

std::vector<Local_Address> local_unicast_addresses() {
    std::vector<Local_Address> out;
    ifaddrs* list = nullptr;
    // A failure looks like a machine without addresses, so the probe then reports both families as
    // unusable.
    if (getifaddrs(&list) != 0) return out;
    for (const ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
        // getifaddrs may list an interface without an address, so this check must come before
        // sa_family is read.
        if (it->ifa_addr == nullptr) continue;
        if ((it->ifa_flags & IFF_UP) == 0 || (it->ifa_flags & IFF_RUNNING) == 0) continue;
        Local_Address a;
        a.family = it->ifa_addr->sa_family;
        if (a.family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
            std::memcpy(a.bytes, &in->sin_addr, 4);
        } else if (a.family == AF_INET6) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(it->ifa_addr);
            std::memcpy(a.bytes, &in6->sin6_addr, 16);
        } else {
            continue;
        }
        out.push_back(a);
    }
    // The list can be released here because the results hold copies of the address bytes, not
    // pointers into it.
    freeifaddrs(list);
    return out;
}

Address_Families probe_address_families() { return usable_families(local_unicast_addresses()); }

std::string format_host_list(const std::vector<CVDNSHostTuple>& list) {
    std::string out;
    for (size_t i = 0; i < list.size(); ++i) {
        if (i > 0) out += ", ";
        out += "(h: " + list[i].host + " p:" + std::to_string(list[i].port) + ")";
    }
    return out;
}

}  // namespace com::corvelant::cvdns
