// The DNS server list of one resolver batch: the system's servers, then the public fallbacks.
#pragma once

#include <string>
#include <vector>

#include "client/lookup_settings.h"

namespace com::corvelant::cvdns {

// "nameserver" lines of a resolv.conf text, in order; entries that are not numeric addresses are
// skipped, and a "%scope" suffix is dropped.
std::vector<Dns_Server> parse_resolv_conf(const std::string& text);

// Drops invalid and duplicate addresses and IPv6 servers in fec0:0:0:ffff::/64, then appends the
// fallbacks: IPv6 ones only when an IPv6 server is listed, IPv4 ones when an IPv4 server or no IPv6
// server is listed; a fallback already listed is not added again.
std::vector<Dns_Server> build_dns_server_list(const std::vector<Dns_Server>& system,
                                              const std::vector<Dns_Server>& fallbacks);

}  // namespace com::corvelant::cvdns
