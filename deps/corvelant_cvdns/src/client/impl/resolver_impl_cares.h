// The lookup's DNS resolver on c-ares: a thread of its own asks A, AAAA and SRV questions in
// batches. Each batch gets a fresh channel and a fresh server list; questions enqueued while a
// batch runs join it within one pump step.
//
// Locks: the channel lock guards the channel, the busy flag, the socket interest map and the random
// engine, and is held by the resolver thread for a whole batch except while it waits in poll. The
// queue lock guards the pending queue. Order: channel lock, then queue lock; never the reverse.
// on_result runs with the channel lock held, except for requests completed by shutdown from the
// pending queue.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "client/impl/resolver_iface.h"
#include "client/lookup_settings.h"

namespace com::corvelant::cvdns {

class Resolver_Impl_CAres final : public IResolver_Impl {
public:
    explicit Resolver_Impl_CAres(Resolver_Settings settings = {});
    ~Resolver_Impl_CAres() override;

    void enqueue(std::unique_ptr<Search_Info_Base> request) override;
    void shutdown() override;

    // SRV target choice for one priority group (weights; 0 counts as 0.0001), from two 32-bit
    // draws; -1 when rounding lets the walk end without a choice.
    static int pick_weighted(const std::vector<uint16_t>& weights, uint32_t d1, uint32_t d2);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace com::corvelant::cvdns
