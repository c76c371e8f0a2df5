// Sorts an address text typed or bookmarked for a voice server into one of five kinds, and
// decides which address families this machine can use. Pure functions, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "client/cvdns_types.h"

struct sockaddr;

namespace com::corvelant::cvdns {

namespace Address_Checker {

enum class Address_Type : int {
    Invalid = 0,
    CVServerName = 1,
    IPv4 = 2,
    IPv6 = 3,
    DNS = 4,
};

struct Parse_Result {
    Address_Type kind = Address_Type::Invalid;
    std::string host;  // without scheme, query, port and brackets; empty when invalid
    uint16_t port = default_voice_port;
};

Parse_Result parse(const std::string& text);
// 1 numeric IPv4 (with at least one "."), 2 numeric IPv6, else 0.
int ip_version(const std::string& text);
bool is_server_name(const std::string& text);
std::string bracket_ipv6(const std::string& text);
// A decimal port 1..65535 read like the standard string-to-int conversion.
std::optional<uint16_t> parse_port(const std::string& text);

std::ostream& operator<<(std::ostream& out, Address_Type type);

}  // namespace Address_Checker

// One unicast address of an interface that is up, as the family probe sees it.
struct Local_Address {
    int family = 0;          // AF_INET or AF_INET6
    uint8_t bytes[16] = {};  // network order; 4 bytes used for IPv4
};

// Which families the listed addresses make usable (loopback, link-local, multicast and the other
// non-global ranges do not count).
Address_Families usable_families(const std::vector<Local_Address>& addresses);
// The machine's unicast addresses of interfaces that are up and running (getifaddrs).
std::vector<Local_Address> local_unicast_addresses();
Address_Families probe_address_families();

}  // namespace com::corvelant::cvdns
