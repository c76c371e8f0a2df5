// The name lookup before a voice connection. LookupService is the seam the Server family talks to;
// cvdns::CVDNS is the real one: the lookup client on an I/O context run by a thread of its own.
//
// lookup() returns at once; the result function is called later, exactly once, on the service's
// own thread (never inside lookup), with (hosts best first, the text they belong to, status, the
// cvdns-at-candidate flag). Status 0 is success, 1 a cvdns server does not know the name, 2 failure.
// Destroying the service answers every lookup still running with status 2 and joins its thread; it
// must not be destroyed on that thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/cvdns_types.h"
#include "client/lookup_settings.h"

namespace com::corvelant::client::ui::cvdns {

using CVDNSHostTuple = com::corvelant::cvdns::CVDNSHostTuple;
using LookupResult = std::function<void(std::vector<CVDNSHostTuple>, std::string, std::uint32_t, bool)>;

class LookupService {
public:
    virtual ~LookupService() = default;
    virtual void lookup(const std::string& address, LookupResult result) = 0;
};

class CVDNS final : public LookupService {
public:
    CVDNS(const com::corvelant::cvdns::Named_Server_Lookup_Info& named_server,
          com::corvelant::cvdns::Lookup_Settings settings = {});
    ~CVDNS() override;
    CVDNS(const CVDNS&) = delete;
    CVDNS& operator=(const CVDNS&) = delete;

    void lookup(const std::string& address, LookupResult result) override;

private:
    struct Io;
    std::unique_ptr<Io> io_;
    std::thread thread_;
};

// 1 for a numeric IPv4 address with a dot, 2 for a numeric IPv6 address, else 0.
int classify_ip_literal(const std::string& address);
// Whether the text is a server nickname (asked of the named-lookup service first).
bool is_server_nickname(const std::string& address);

}  // namespace com::corvelant::client::ui::cvdns
