// Settings of the server-name lookup. The defaults are the product's values; tests point the
// DNS servers and the cvdns port at loopback peers, empty the fallback list and shorten time-outs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/cvdns_types.h"

namespace com::corvelant::cvdns {

class IServer_Name_Query_Request;

struct Dns_Server {
    std::string address;  // numeric IPv4 or IPv6 address
    uint16_t udp_port = 53;
    uint16_t tcp_port = 53;
};

struct Resolver_Settings {
    // The system's DNS servers; unset means read `resolv_conf_path` again for every batch.
    std::optional<std::vector<Dns_Server>> servers;
    std::string resolv_conf_path = "/etc/resolv.conf";
    // Public resolvers appended after the system's servers: IPv4 primary and secondary, then IPv6
    // primary and secondary.
    std::vector<Dns_Server> fallback_servers = {
        {"8.8.8.8"}, {"8.8.4.4"}, {"2001:4860:4860::8888"}, {"2001:4860:4860::8844"}};
    int try_timeout_ms = 2000;   // one try of one question
    int max_poll_wait_ms = 10;   // longest wait for socket events while a batch runs
};

using Name_Request_Factory = std::function<std::unique_ptr<IServer_Name_Query_Request>(
    boost::asio::io_context&, const Named_Server_Lookup_Info&)>;

struct Lookup_Settings {
    Resolver_Settings resolver;
    Address_Family_Probe probe;            // unset: probe_address_families
    uint16_t cvdns_port = 41144;           // port of cvdns servers at candidate domains
    int cvdns_timeout_ms = 2000;           // one cvdns exchange: connect, question and answer
    // An SRV answer may list any number of targets; only this many are looked up and tried.
    size_t max_srv_targets = 32;
    // A host-name lookup that has no result by then ends with code 2. 0: the sum of the time-outs
    // of the chain's three stages in turn (the SRV question, its targets' address questions, one
    // cvdns exchange), a DNS question taking up to seven try time-outs (three tries, each
    // twice as long as the one before).
    int lookup_deadline_ms = 0;
    Name_Request_Factory make_name_request;  // unset: the HTTP request to the named-lookup service
};

// The lookup's deadline in milliseconds, with 0 in the settings standing for its default.
inline int lookup_deadline_ms(const Lookup_Settings& settings) {
    if (settings.lookup_deadline_ms > 0) return settings.lookup_deadline_ms;
    return 2 * 7 * settings.resolver.try_timeout_ms + settings.cvdns_timeout_ms;
}

}  // namespace com::corvelant::cvdns
