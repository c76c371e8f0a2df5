// One connection's pending retry of its integration-subscription request. schedule(seconds, job)
// replaces the pending wait; stop() drops it and refuses new ones until resume(). The job runs on
// the thread of the given I/O context; a cancelled wait never runs its job. A "second" lasts
// `unit` (one second but in tests).
#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <mutex>

#include "threads/background_action.h"

namespace corvelant3::integrations {

class Background_Subscriptions final : public com::corvelant3::cv_common::IBackground_Action {
public:
    explicit Background_Subscriptions(boost::asio::io_context& io,
                                      std::chrono::steady_clock::duration unit = std::chrono::seconds(1))
        : m_unit(unit), m_timer(io) {}
    ~Background_Subscriptions() override;

    // Ignored while stopped; otherwise the pending wait is cancelled and `job` runs after the
    // given seconds unless cancelled again.
    void schedule(uint32_t seconds, std::function<void()> job);
    // Drops the pending retry; a later resume() does not bring it back.
    void stop();
    bool active() const { return m_active.load(); }

    // The background-action registry pauses by stopping.
    void pause() override { stop(); }
    void resume() override { m_active.exchange(1); }

private:
    const std::chrono::steady_clock::duration m_unit;
    std::atomic<int> m_active{1};
    std::mutex m_lock;  // serialises the timer's operations
    boost::asio::steady_timer m_timer;
};

}  // namespace corvelant3::integrations
