#include "client/query_step_runner.h"

#include <boost/asio/dispatch.hpp>

namespace com::corvelant::cvdns {

DnsQueryHandler2::DnsQueryHandler2(boost::asio::io_context& io, std::string name, Run_Callback callback)
    : strand_(boost::asio::make_strand(io)), callback_(std::move(callback)), name_(std::move(name)) {}

void DnsQueryHandler2::start(std::vector<Query_Step>& steps) {
    best_code_ = 2;
    auto self = shared_from_this();
    states_.assign(steps.size(), 0);
    for (size_t i = 0; i < steps.size(); ++i) {
        auto record = std::make_shared<DnsQueryHandlerData>();
        record->index = i;
        Step_Completion completion = [self, record] {
            boost::asio::dispatch(self->strand_, [self, record] { self->on_step_done(*record); });
        };
        steps[i](record, std::move(completion));
    }
}

void DnsQueryHandler2::on_step_done(const DnsQueryHandlerData& record) {
    if (!callback_) return;
    if (record.index >= states_.size()) return;
    states_[record.index] = record.code == 0 ? 2 : 1;
    if (record.code < best_code_ || (record.code == best_code_ && record.index < best_index_)) {
        best_results_ = record.results;
        best_code_ = record.code;
        best_index_ = record.index;
        best_from_cvdns_ = record.from_cvdns;
        best_at_candidate_ = record.cvdns_at_candidate;
        best_srv_targets_ = record.srv_targets;
    }
    for (int state : states_) {
        if (state == 0) return;
        if (state == 2) break;
    }
    auto callback = std::move(callback_);
    callback_ = nullptr;
    callback(best_results_, name_, best_from_cvdns_, best_at_candidate_, best_srv_targets_, best_code_);
}

}  // namespace com::corvelant::cvdns
