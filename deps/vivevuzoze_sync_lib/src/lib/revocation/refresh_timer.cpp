/*
 * Keeps a single due time in steady-clock nanoseconds and arms one asio timer for it. The
 * scheduling calls all end in schedule_in(), which cancels the pending wait, stores the new due
 * time and waits again, while resume() and run_if_due() reuse the stored one. A finished wait
 * reaches the handler through a separately owned block, whose own lock serialises handler calls
 * and lets shutdown() wait for them.
 */
#include "revocation/refresh_timer.h"

#include <algorithm>
#include <boost/system/system_error.hpp>
#include <chrono>

namespace com::corvelant3::cv_common {

namespace {
using std::chrono::nanoseconds;
using std::chrono::steady_clock;
using std::chrono::system_clock;

// Waits are capped so that a due time always fits the clock's 64-bit nanoseconds.
constexpr int64_t kMaxWaitSeconds = 100LL * 365 * 24 * 3600;

int64_t steady_now_ns() {
    return std::chrono::duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}
}  // namespace

void Refresh_Timer::Shared::invoke(const boost::system::error_code& ec) {
    std::lock_guard lock(call);
    if (handler) handler(ec);
}

Refresh_Timer::Refresh_Timer(boost::asio::io_context& io, Handler handler)
    : m_timer(io), m_shared(std::make_shared<Shared>()) {
    m_shared->handler = std::move(handler);
}

Refresh_Timer::~Refresh_Timer() { shutdown(); }

void Refresh_Timer::shutdown() {
    {
        std::lock_guard lock(m_mutex);
        try {
            m_timer.cancel();
        } catch (const boost::system::system_error&) {
            // nothing is left to wait for after destruction either way
        }
    }
    // Taken only after m_mutex is released: a running handler may be inside schedule_in() waiting
    // for m_mutex, and holding both here would deadlock.
    std::lock_guard call(m_shared->call);
    m_shared->handler = nullptr;
}

void Refresh_Timer::cancel_locked() {
    try {
        m_timer.cancel();
    } catch (const boost::system::system_error& e) {
        throw boost::system::system_error(e.code(), "cancel");
    }
}

void Refresh_Timer::wait_locked() {
    m_timer.expires_at(steady_clock::time_point(nanoseconds(m_due_ns)));
    std::weak_ptr<Shared> weak = m_shared;
    // The weak pointer keeps a queued completion from touching a destroyed timer; while the
    // handler runs, the locked pointer keeps the block alive.
    m_timer.async_wait([weak](const boost::system::error_code& ec) {
        if (auto shared = weak.lock()) shared->invoke(ec);
    });
}

void Refresh_Timer::schedule_in(int64_t seconds) {
    // The cap bounds the product below to about 3.15e18 ns, which leaves room for the clock's own
    // value under the 64-bit limit of about 9.22e18.
    seconds = std::clamp<int64_t>(seconds, 0, kMaxWaitSeconds);
    std::lock_guard lock(m_mutex);
    cancel_locked();
    m_due_ns = steady_now_ns() + seconds * 1'000'000'000LL;
    wait_locked();
}

void Refresh_Timer::schedule_with_backoff(int64_t base_seconds) {
    uint32_t counter = m_backoff.load();
    while (counter < MAX_BACKOFF && !m_backoff.compare_exchange_weak(counter, counter + 1)) {
    }
    // A successful exchange leaves the old value in `counter`, so it is raised here to match. With
    // a base of 60, successive calls wait 60, 120, 180 s, and 900 s from the fifteenth on.
    if (counter < MAX_BACKOFF) ++counter;
    schedule_in(static_cast<int64_t>(counter) * std::clamp<int64_t>(base_seconds, 0, kMaxWaitSeconds));
}

void Refresh_Timer::schedule_at(uint64_t unix_seconds) {
    const auto now = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(system_clock::now().time_since_epoch()).count());
    // Compared before subtracting, since the unsigned difference would wrap for a past time.
    if (unix_seconds > now)
        schedule_in(static_cast<int64_t>(std::min<uint64_t>(unix_seconds - now, kMaxWaitSeconds)));
    else
        schedule_in(1);
}

void Refresh_Timer::cancel() {
    std::lock_guard lock(m_mutex);
    cancel_locked();
}

void Refresh_Timer::resume() {
    std::lock_guard lock(m_mutex);
    cancel_locked();
    // A due time of 0 lies in the past, so an unscheduled timer fires at once too.
    wait_locked();
}

void Refresh_Timer::run_if_due() {
    {
        std::lock_guard lock(m_mutex);
        if (m_due_ns > steady_now_ns()) {
            cancel_locked();
            wait_locked();
            return;
        }
    }
    // Runs outside the m_mutex scope, because the handler may schedule again and that mutex is not
    // recursive.
    m_shared->invoke(boost::system::error_code());
}

uint64_t Refresh_Timer::expiry_unix_seconds() const {
    std::lock_guard lock(m_mutex);
    if (m_due_ns == 0) return 0;
    const int64_t system_ns =
        std::chrono::duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
    // The remaining steady time is added to the present wall clock: 90 s left at 1,000,000 gives
    // 1,000,090. The result therefore shifts when the system clock is set.
    const int64_t unix_ns = system_ns + (m_due_ns - steady_now_ns());
    return unix_ns <= 0 ? 0 : static_cast<uint64_t>(unix_ns / 1'000'000'000LL);
}

}  // namespace com::corvelant3::cv_common
