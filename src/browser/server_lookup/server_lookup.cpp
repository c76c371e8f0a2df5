/*
 * Runs the lookup client on an I/O context with one thread and hands its answers to the caller's
 * function. The client exists before the thread starts and is freed only after the thread has been
 * joined.
 */
#include "server_lookup/server_lookup.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <optional>

#include "client/address_checker.h"
#include "client/cvdns_client.h"

namespace com::corvelant::client::ui::cvdns {

namespace lookup = com::corvelant::cvdns;

struct CVDNS::Io {
    boost::asio::io_context context;
    // Keeps run() from returning while no lookup is pending.
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard{
        boost::asio::make_work_guard(context)};
    std::unique_ptr<lookup::CVDNSClient> client;
};

CVDNS::CVDNS(const lookup::Named_Server_Lookup_Info& named_server, lookup::Lookup_Settings settings)
    : io_(std::make_unique<Io>()) {
    io_->client = std::make_unique<lookup::CVDNSClient>(io_->context, named_server, std::move(settings));
    thread_ = std::thread([io = io_.get()] { io->context.run(); });
}

CVDNS::~CVDNS() {
    io_->client->stop();
    // Without this, run() would not return and the join below would wait forever. Work left by
    // stop() still runs first.
    io_->guard.reset();
    if (thread_.joinable()) thread_.join();
    io_->client.reset();
}

void CVDNS::lookup(const std::string& address, LookupResult result) {
    // The client's argument order differs from LookupResult: status goes before the candidate flag
    // here.
    io_->client->start_resolve_address(
        address, [result = std::move(result)](const std::vector<CVDNSHostTuple>& hosts, const std::string& text,
                                              bool /*from_cvdns*/, bool at_candidate, std::uint32_t status) {
            result(hosts, text, status, at_candidate);
        });
}

int classify_ip_literal(const std::string& address) { return lookup::Address_Checker::ip_version(address); }

bool is_server_nickname(const std::string& address) { return lookup::Address_Checker::is_server_name(address); }

}  // namespace com::corvelant::client::ui::cvdns
