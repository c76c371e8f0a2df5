// The periodic timer of the messenger services: calls its callback every interval on the library's
// I/O context until stopped, at a fixed rate (deadlines stay on the grid of the first one).
// start, stop, set_interval and destruction may come from any thread; callbacks run on the thread
// running the I/O context, one at a time, without the lock held, so a callback may start, stop or
// re-time its own timer. The timer must not be destroyed inside its own callback.
//
// States: created (not running, not stopped) -> start -> running -> stop -> stopped -> start ...
// Waits hold only a weak reference to the timer's state: a completion that was already queued
// when the timer went away finds nothing and ends.
//
// The clock is a template argument so tests drive the timer on a clock of their own.
#pragma once

#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>

namespace com::corvelant::messenger::lib {

template <typename Clock, typename Wait_Traits = boost::asio::wait_traits<Clock>>
class Basic_Service_Timer {
public:
    using Callback = std::function<void()>;

    Basic_Service_Timer(boost::asio::io_context& io, int64_t interval_ms, Callback callback)
        : state_(std::make_shared<State>(io, interval_ms, std::move(callback))) {}

    ~Basic_Service_Timer() {
        try {
            stop();
        } catch (...) {
            std::terminate();  // a failed cancel may not leave a destructor
        }
    }

    Basic_Service_Timer(const Basic_Service_Timer&) = delete;
    Basic_Service_Timer& operator=(const Basic_Service_Timer&) = delete;

    void start() {
        if (state_->running) return;
        std::lock_guard lock(state_->mutex);
        if (!state_->callback) return;
        state_->running = true;
        state_->stopped = false;
        state_->wait.expires_at(Clock::now() + interval(*state_));
        arm(state_);
    }

    // Throws std::system_error "cancel" when the wait cannot be cancelled.
    void stop() {
        if (!state_->running) return;
        std::lock_guard lock(state_->mutex);
        state_->running = false;
        state_->stopped = true;
        boost::system::error_code error;
        state_->wait.cancel(error);
        if (error) {
            throw std::system_error(std::error_code(error.value(), std::system_category()), "cancel");
        }
    }

    // Applies from the next re-arm; the deadline already armed stays.
    void set_interval(int64_t interval_ms) {
        std::lock_guard lock(state_->mutex);
        state_->interval_ms = interval_ms;
    }

    bool running() const { return state_->running; }

private:
    struct State {
        State(boost::asio::io_context& io, int64_t interval, Callback cb)
            : interval_ms(interval), callback(std::move(cb)), wait(io) {}
        std::mutex mutex;
        int64_t interval_ms;
        const Callback callback;
        boost::asio::basic_waitable_timer<Clock, Wait_Traits> wait;
        std::atomic<bool> running{false};
        std::atomic<bool> stopped{false};
        // Counts arms so that a completion of a wait replaced by a later arm does nothing.
        uint64_t generation = 0;
    };

    static typename Clock::duration interval(const State& state) {
        return std::chrono::duration_cast<typename Clock::duration>(
            std::chrono::milliseconds(state.interval_ms));
    }

    // Called with the mutex held.
    static void arm(const std::shared_ptr<State>& state) {
        const uint64_t generation = ++state->generation;
        state->wait.async_wait([weak = std::weak_ptr<State>(state), generation](
                                   const boost::system::error_code& error) {
            if (error) return;
            const auto alive = weak.lock();
            if (!alive) return;
            on_expiry(alive, generation);
        });
    }

    static void on_expiry(const std::shared_ptr<State>& state, uint64_t generation) {
        {
            std::lock_guard lock(state->mutex);
            if (state->stopped || !state->running || generation != state->generation) return;
        }
        state->callback();
        std::lock_guard lock(state->mutex);
        // A stop, or a stop and start, inside the callback has already decided what comes next.
        if (state->stopped || !state->running || generation != state->generation) return;
        state->wait.expires_at(state->wait.expiry() + interval(*state));
        arm(state);
    }

    std::shared_ptr<State> state_;
};

using Service_Timer = Basic_Service_Timer<std::chrono::steady_clock>;

// Creates the services' timers on the library's I/O context; the context outlives every timer.
template <typename Timer = Service_Timer>
class Basic_Timer_Factory {
public:
    explicit Basic_Timer_Factory(std::shared_ptr<boost::asio::io_context> io) : io_(std::move(io)) {}

    // Not started.
    std::unique_ptr<Timer> create_timer(int64_t interval_ms, typename Timer::Callback callback) const {
        return std::make_unique<Timer>(*io_, interval_ms, std::move(callback));
    }

private:
    std::shared_ptr<boost::asio::io_context> io_;
};

using Timer_Factory = Basic_Timer_Factory<>;

}  // namespace com::corvelant::messenger::lib
