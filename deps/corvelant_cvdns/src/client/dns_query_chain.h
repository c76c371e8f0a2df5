// The DNS query chain: turns a host name and a voice port into host and port pairs by four ranked
// ways run at once: the "_cv3._udp." SRV record of the name, the "_cvdns._tcp." SRV record of its
// registered domain (cvdns servers), cvdns servers at the addresses of the registered domain and
// of the domain one label longer, and the name's own A/AAAA records.
#pragma once

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/cvdns_protocol.h"
#include "client/cvdns_types.h"
#include "client/impl/resolver_iface.h"
#include "client/query_step_runner.h"

namespace com::corvelant::cvdns {

using Dns_Handler = std::function<void(std::vector<CVDNSHostTuple>&, const std::string&, std::error_code)>;

// One question carrying its completion handler.
template <class Handler>
struct Search_Info final : Search_Info_Base {
    Search_Info(std::string name_, int type_, IResolver_Impl* resolver_, Handler handler_)
        : Search_Info_Base(std::move(name_), type_, resolver_), handler(std::move(handler_)) {}
    void on_result(std::vector<CVDNSHostTuple>& results, const std::string& n, std::error_code ec) override {
        handler(results, n, ec);
    }
    Handler handler;
};

// The client's owner of its resolver implementation.
class Resolver {
public:
    explicit Resolver(std::unique_ptr<IResolver_Impl> impl) : impl_(std::move(impl)) {}

    void async_resolve(const std::string& name, int type, Dns_Handler handler);
    // A and AAAA together: AAAA results first; one success is enough; with two failures the first
    // failure's error is reported.
    void async_resolve_a_and_aaaa(const std::string& name, Dns_Handler handler);
    // Only A when only IPv4 is usable, only AAAA when only IPv6 is, both otherwise.
    void resolve_addresses(const std::string& name, Address_Families families, Dns_Handler handler);
    void shutdown() { impl_->shutdown(); }

private:
    std::unique_ptr<IResolver_Impl> impl_;
};

// What a chain run needs from its client; shared by the run's handlers.
struct Chain_Context {
    boost::asio::io_context& io;
    Resolver& resolver;
    Address_Family_Probe probe;
    Protocol_Factory factory;
    uint16_t cvdns_port = 41144;
    Cvdns_Loop_Settings cvdns;
    size_t max_srv_targets = 32;
    std::chrono::milliseconds lookup_deadline{30000};
};

enum class Step_Kind { srv_udp, srv_cvdns, cvdns_candidate, address };

struct Planned_Step {
    Step_Kind kind;
    std::string name;  // the DNS question name (SRV steps) or the name whose addresses are asked

    bool operator==(const Planned_Step&) const = default;
};

// The ranked steps for the ASCII name N (best first).
std::vector<Planned_Step> plan_query_steps(const std::string& n);

// Resolves host (a host name) for the voice port `port` (0: none known); `callback` runs once, on
// a thread of the context's I/O context.
void start_dns_chain(const std::shared_ptr<const Chain_Context>& context, const std::string& host, int port,
                     CVDNSResultCallback callback);

}  // namespace com::corvelant::cvdns
