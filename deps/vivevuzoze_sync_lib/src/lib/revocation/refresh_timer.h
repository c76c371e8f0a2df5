// Refresh_Timer: a steady (monotonic) timer with a kept due time and a back-off counter, for
// work that must run again at a time in whole seconds (revocation-list downloads, relogins).
//
// The due time survives cancel(): resume() and run_if_due() wait for it again. The handler runs
// on a thread of the I/O context when a wait ends (success when the due time was reached,
// operation_aborted when the wait was cancelled), or on the calling thread from run_if_due().
// Every operation is serialised by the timer's mutex, which is never held while the handler
// runs. A wait that completes after the timer was destroyed calls nothing, and the destructor
// waits for a handler that is running on another thread.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>

namespace com::corvelant3::cv_common {

class Refresh_Timer {
public:
    using Handler = std::function<void(const boost::system::error_code&)>;

    // schedule_with_backoff multiplies its base by at most this.
    static constexpr uint32_t MAX_BACKOFF = 15;

    Refresh_Timer(boost::asio::io_context& io, Handler handler);
    ~Refresh_Timer();
    Refresh_Timer(const Refresh_Timer&) = delete;
    Refresh_Timer& operator=(const Refresh_Timer&) = delete;

    // Cancels the pending wait and waits until now + seconds (negative counts as 0).
    void schedule_in(int64_t seconds);
    // Raises the back-off counter (up to 15), then schedule_in(counter * base_seconds).
    void schedule_with_backoff(int64_t base_seconds);
    // schedule_in(unix_seconds - now) when that lies in the future, else schedule_in(1).
    void schedule_at(uint64_t unix_seconds);
    // Cancels the pending wait; the due time is kept.
    void cancel();
    // Waits again for the kept due time, or fires at once (through the I/O context) when it
    // has passed or none was ever set.
    void resume();
    // Waits again for a due time in the future; otherwise calls the handler now, on this thread.
    void run_if_due();
    // 0 when never scheduled; else the due time in seconds since 1970.
    uint64_t expiry_unix_seconds() const;

    // Cancels the pending wait and drops the handler, waiting for a call of it that runs on
    // another thread; later waits end without calling anything. The destructor does this too.
    void shutdown();

    uint32_t backoff() const { return m_backoff.load(); }
    void reset_backoff() { m_backoff.store(0); }

private:
    // What a finished wait reaches: the handler, cleared by the destructor. `call` is recursive
    // so the handler may drive the timer (run_if_due from inside a handler).
    struct Shared {
        std::recursive_mutex call;
        Handler handler;
        void invoke(const boost::system::error_code& ec);
    };

    void cancel_locked();
    void wait_locked();

    mutable std::mutex m_mutex;
    boost::asio::steady_timer m_timer;
    int64_t m_due_ns = 0;  // steady-clock nanoseconds; 0 = never scheduled
    std::shared_ptr<Shared> m_shared;
    std::atomic<uint32_t> m_backoff{0};
};

}  // namespace com::corvelant3::cv_common
