#include "client/dns_server_list.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <sstream>

namespace com::corvelant::cvdns {

namespace {

struct Parsed_Address {
    int family = 0;
    unsigned char bytes[16] = {};

    bool operator==(const Parsed_Address& o) const {
        return family == o.family && std::memcmp(bytes, o.bytes, 16) == 0;
    }
};

bool parse_address(const std::string& text, Parsed_Address& out) {
    if (inet_pton(AF_INET, text.c_str(), out.bytes) == 1) {
        out.family = AF_INET;
        return true;
    }
    if (inet_pton(AF_INET6, text.c_str(), out.bytes) == 1) {
        out.family = AF_INET6;
        return true;
    }
    return false;
}

}  // namespace

std::vector<Dns_Server> parse_resolv_conf(const std::string& text) {
    std::vector<Dns_Server> out;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string keyword;
        std::string address;
        if (!(words >> keyword >> address) || keyword != "nameserver") continue;
        address = address.substr(0, address.find('%'));
        Parsed_Address parsed;
        if (parse_address(address, parsed)) out.push_back({address, 53, 53});
    }
    return out;
}

std::vector<Dns_Server> build_dns_server_list(const std::vector<Dns_Server>& system,
                                              const std::vector<Dns_Server>& fallbacks) {
    std::vector<Dns_Server> out;
    std::vector<Parsed_Address> seen;
    bool has_v4 = false;
    bool has_v6 = false;
    for (const auto& server : system) {
        Parsed_Address a;
        if (!parse_address(server.address, a)) continue;
        static constexpr unsigned char site_local_prefix[8] = {0xfe, 0xc0, 0, 0, 0, 0, 0xff, 0xff};
        if (a.family == AF_INET6 && std::memcmp(a.bytes, site_local_prefix, 8) == 0) continue;
        if (std::find(seen.begin(), seen.end(), a) != seen.end()) continue;
        seen.push_back(a);
        out.push_back(server);
        (a.family == AF_INET ? has_v4 : has_v6) = true;
    }
    const bool use_v4 = has_v4 || !has_v6;
    for (const auto& server : fallbacks) {
        Parsed_Address a;
        if (!parse_address(server.address, a)) continue;
        if ((a.family == AF_INET && !use_v4) || (a.family == AF_INET6 && !has_v6)) continue;
        if (std::find(seen.begin(), seen.end(), a) != seen.end()) continue;
        seen.push_back(a);
        out.push_back(server);
    }
    return out;
}

}  // namespace com::corvelant::cvdns
