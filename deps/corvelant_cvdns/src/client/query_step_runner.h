// Runs a ranked list of query steps for one name: all start at once, and the run ends with the
// best-ranked success as soon as every better-ranked step has failed, or, when all fail, with the
// lowest failure code (ties to the earliest step).
//
// States per step: 0 pending, 1 failed, 2 succeeded. Completions may come from any thread; they
// are serialised on the run's strand, and the final callback runs on a thread of the I/O context.
// The completions own the run: the starter may drop its reference right after start().
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/cvdns_types.h"

namespace com::corvelant::cvdns {

// The record one step fills before it calls its completion.
struct DnsQueryHandlerData {
    std::vector<CVDNSHostTuple> results;
    uint32_t code = 0;
    uint64_t index = 0;
    bool from_cvdns = false;
    bool cvdns_at_candidate = false;
    bool srv_targets = false;
};

using Step_Completion = std::function<void()>;
using Query_Step = std::function<void(std::shared_ptr<DnsQueryHandlerData>, Step_Completion)>;
// (best results, name, from_cvdns, cvdns_at_candidate, srv_targets, code)
using Run_Callback =
    std::function<void(std::vector<CVDNSHostTuple>&, const std::string&, bool, bool, bool, uint32_t)>;

class DnsQueryHandler2 : public std::enable_shared_from_this<DnsQueryHandler2> {
public:
    DnsQueryHandler2(boost::asio::io_context& io, std::string name, Run_Callback callback);

    // Must be owned by a shared pointer (else std::bad_weak_ptr). Starts every step and returns.
    void start(std::vector<Query_Step>& steps);

private:
    void on_step_done(const DnsQueryHandlerData& record);

    boost::asio::strand<boost::asio::io_context::executor_type> strand_;
    std::vector<int> states_;
    Run_Callback callback_;
    std::vector<CVDNSHostTuple> best_results_;
    uint32_t best_code_ = 2;
    uint64_t best_index_ = UINT64_MAX;
    bool best_from_cvdns_ = false;
    bool best_at_candidate_ = false;
    bool best_srv_targets_ = false;
    std::string name_;
};

}  // namespace com::corvelant::cvdns
