// Types shared by every stage of the server-name lookup and by its callers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace boost::asio {
class io_context;
}

namespace com::corvelant::cvdns {

inline constexpr uint16_t default_voice_port = 9987;

// One result of a lookup: a numeric address or host name, and the voice port.
struct CVDNSHostTuple {
    std::string host;
    uint16_t port = 0;

    bool operator==(const CVDNSHostTuple&) const = default;
};

// (results best first, the text they belong to, from_cvdns, cvdns_at_candidate, code).
// Codes: 0 success, 1 a cvdns server does not know the name, 2 failure.
using CVDNSResultCallback = std::function<void(const std::vector<CVDNSHostTuple>&, const std::string&,
                                               bool, bool, uint32_t)>;

// (IPv4 usable, IPv6 usable).
using Address_Families = std::pair<bool, bool>;
using Address_Family_Probe = std::function<Address_Families()>;

class ICVDNSProtocol;
using Protocol_Factory = std::function<std::shared_ptr<ICVDNSProtocol>(boost::asio::io_context&)>;

// A result list as the log lines write it: "(h: host p:port), ...".
std::string format_host_list(const std::vector<CVDNSHostTuple>& list);

// Settings of the named-lookup service; an empty url selects the built-in default.
struct Named_Server_Lookup_Info {
    std::string url;
};

}  // namespace com::corvelant::cvdns
