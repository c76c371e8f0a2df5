// One connection's timer for repeated integration-subscription requests: schedule(seconds, job)
// replaces the pending wait; stop() ends it for good. Runs jobs on the given I/O context.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <functional>
#include <mutex>

#include "threads/background_action.h"

class Background_Subscriptions final : public com::corvelant3::cv_common::IBackground_Action {
public:
    explicit Background_Subscriptions(boost::asio::io_context& io) : m_timer(io) {}
    ~Background_Subscriptions() override { m_timer.cancel(); }

    // Ignored once stopped; otherwise the pending wait is cancelled and `job` runs after the
    // given seconds unless cancelled again.
    void schedule(uint32_t seconds, std::function<void()> job);
    void stop();
    bool active() const;

    void pause() override { stop(); }
    void resume() override {}

private:
    mutable std::mutex m_lock;
    bool m_active = true;
    boost::asio::steady_timer m_timer;
};
