// The lookup client: turns an address text typed or bookmarked for a voice server into the host and
// port pairs to connect to. Numeric addresses are answered directly, nicknames go to the named-lookup
// service, host names to the DNS query chain.
//
// Threads: start_resolve_address and start_resolve may be called from any thread; every result
// callback runs later on the thread that runs the I/O context, exactly once per lookup, never inside
// the starting call. stop() runs on the owner's thread while the I/O context still runs; lookups
// started after it are answered with code 2.
#pragma once

#include <boost/asio/io_context.hpp>
#include <memory>
#include <mutex>
#include <string>

#include "client/address_checker.h"
#include "client/cvdns_types.h"
#include "client/dns_query_chain.h"
#include "client/lookup_settings.h"
#include "client/server_name_query.h"

namespace com::corvelant::cvdns {

class CVDNSClient {
public:
    CVDNSClient(boost::asio::io_context& io, const Named_Server_Lookup_Info& info, Lookup_Settings settings = {});
    ~CVDNSClient();
    CVDNSClient(const CVDNSClient&) = delete;
    CVDNSClient& operator=(const CVDNSClient&) = delete;

    void start_resolve_address(const std::string& address, CVDNSResultCallback callback);
    void start_resolve(const std::string& host, int port, CVDNSResultCallback callback);
    void stop();

    Address_Families probe() const { return context_->probe(); }
    boost::asio::io_context& io() { return io_; }

private:
    struct Cancel_Then_Delete {
        void operator()(IServer_Name_Query_Request* request) const;
    };

    boost::asio::io_context& io_;
    Resolver resolver_;
    std::mutex request_lock_;
    std::unique_ptr<IServer_Name_Query_Request, Cancel_Then_Delete> name_request_;
    std::shared_ptr<const Chain_Context> context_;
};

}  // namespace com::corvelant::cvdns
