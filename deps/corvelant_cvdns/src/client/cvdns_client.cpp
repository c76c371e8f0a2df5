/*
 * Routes an address by its parsed kind: numeric addresses are answered here if the machine has
 * that family, server names go to the name request, and host names enter the DNS chain. The
 * constructor gathers what the chain needs into one shared, constant context. Stopping takes the
 * name request out under a lock, so a later name lookup finds none and is answered as failed.
 * Results produced here are posted to the I/O context, not called directly.
 */
#include "client/cvdns_client.h"

#include <boost/asio/post.hpp>

#include "client/impl/resolver_impl_cares.h"
#include "client/named_lookup_answer.h"
#include "client/server_name_query_http.h"
#include "corvelog/log.h"

namespace com::corvelant::cvdns {

// As the deleter of name_request_, this ties cancelling to destruction: resetting the pointer
// cannot skip the cancel.
void CVDNSClient::Cancel_Then_Delete::operator()(IServer_Name_Query_Request* request) const {
    request->cancel();
    delete request;
}

CVDNSClient::CVDNSClient(boost::asio::io_context& io, const Named_Server_Lookup_Info& info, Lookup_Settings settings)
    : io_(io), resolver_(std::make_unique<Resolver_Impl_CAres>(settings.resolver)) {
    auto request = settings.make_name_request
                       ? settings.make_name_request(io, info)
                       : std::make_unique<Server_Name_Query_Request_Http>(io, info, /*setting=*/10);
    // The pointer is released and taken over because name_request_ has its own deleter type.
    name_request_.reset(request.release());
    Address_Family_Probe probe = settings.probe ? settings.probe : Address_Family_Probe(&probe_address_families);
    Protocol_Factory factory = [](boost::asio::io_context& context) -> std::shared_ptr<ICVDNSProtocol> {
        return std::make_shared<CVDNSProtocol>(context);
    };
    context_ = std::make_shared<const Chain_Context>(
        Chain_Context{io, resolver_, std::move(probe), std::move(factory), settings.cvdns_port,
                      Cvdns_Loop_Settings{std::chrono::milliseconds(settings.cvdns_timeout_ms)},
                      settings.max_srv_targets, std::chrono::milliseconds(lookup_deadline_ms(settings))});
}

CVDNSClient::~CVDNSClient() { stop(); }

// Runs again from the destructor; the empty pointer makes the second call return early. The
// request is moved out under the lock but cancelled after it is released, so a handler run by the
// cancel could start another lookup without deadlocking on request_lock_.
void CVDNSClient::stop() {
    std::unique_ptr<IServer_Name_Query_Request, Cancel_Then_Delete> request;
    {
        std::lock_guard<std::mutex> guard(request_lock_);
        if (!name_request_) return;  // already stopped
        request = std::move(name_request_);
    }
    resolver_.shutdown();
    request.reset();
}

void CVDNSClient::start_resolve(const std::string& host, int port, CVDNSResultCallback callback) {
    start_dns_chain(context_, host, port, std::move(callback));
}

void CVDNSClient::start_resolve_address(const std::string& address, CVDNSResultCallback callback) {
    using Address_Checker::Address_Type;
    const auto parsed = Address_Checker::parse(address);
    // The outer lambda only borrows callback, but the posted one copies it and so does not depend
    // on this frame.
    const auto invalid = [this, &callback] {
        boost::asio::post(io_, [callback] { callback({}, std::string(), false, false, 2); });
    };
    switch (parsed.kind) {
        case Address_Type::Invalid: return invalid();
        case Address_Type::CVServerName: {
            writeLogEntry("Trying to resolve server name: " + parsed.host, LogLevel_INFO, "CVDNS", 0);
            named_lookup_answer_handler handler(parsed, address, *this, std::move(callback));
            // Held during request(), so that stop() on another thread cannot delete the request in
            // the middle of the call.
            std::lock_guard<std::mutex> guard(request_lock_);
            if (name_request_) return name_request_->request(parsed.host, std::move(handler));
            // Stopped: answer as a failed request would, so the lookup still ends once.
            boost::asio::post(io_, [handler] { handler({}, servernames::Error::request_failed); });
            return;
        }
        case Address_Type::IPv4: {
            // A well-formed address still ends with code 2 when no interface offers its family.
            if (!probe().first) return invalid();
            CVDNSHostTuple tuple{parsed.host, parsed.port};
            boost::asio::post(io_, [callback, tuple, address] { callback({tuple}, address, false, false, 0); });
            return;
        }
        case Address_Type::IPv6: {
            if (!probe().second) return invalid();
            // The parser removed the brackets; the result carries them again, as "[::1]" for host
            // "::1".
            CVDNSHostTuple tuple{Address_Checker::bracket_ipv6(parsed.host), parsed.port};
            boost::asio::post(io_, [callback, tuple, address] { callback({tuple}, address, false, false, 0); });
            return;
        }
        case Address_Type::DNS: return start_resolve(parsed.host, parsed.port, std::move(callback));
    }
}

}  // namespace com::corvelant::cvdns
