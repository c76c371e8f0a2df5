/*
 * Runs each wait on a fresh thread that sleeps until the deadline or a stop request and then calls
 * the callback once. start lets the previous wait finish, while restart and stop cut it short; all
 * of them join the old thread under the control mutex, so at most one wait runs at a time.
 */
#include "services/expiry_timer.h"

#include <algorithm>
#include <system_error>

#include "values/values.h"

namespace com::corvelant::integration {

Expiry_Timer::Expiry_Timer(Callback callback, std::chrono::milliseconds second)
    : callback_(std::move(callback)), second_(second) {}

Expiry_Timer::~Expiry_Timer() { stop(); }

void Expiry_Timer::refuse_from_wait_thread() const {
  if (thread_.joinable() && std::this_thread::get_id() == thread_.get_id())
    throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
}

void Expiry_Timer::join_locked() {
  if (thread_.joinable()) thread_.join();
}

void Expiry_Timer::launch(uint64_t deadline_seconds) {
  // Cleared only after the old thread has been joined; any earlier, that wait could miss its stop
  // request.
  stop_requested_.store(false);
  thread_ = std::thread([this, deadline_seconds] { wait_body(deadline_seconds); });
}

void Expiry_Timer::start(uint64_t deadline_seconds) {
  std::lock_guard control(control_);
  refuse_from_wait_thread();
  join_locked();
  launch(deadline_seconds);
}

void Expiry_Timer::restart(uint64_t deadline_seconds) {
  std::lock_guard control(control_);
  refuse_from_wait_thread();
  if (thread_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      // Set under the mutex so that it cannot fall between the waiter's check of the flag and its
      // sleep, where the notification would be lost.
      stop_requested_.store(true);
    }
    wake_.notify_all();
    thread_.join();
  }
  launch(deadline_seconds);
}

void Expiry_Timer::stop() {
  std::lock_guard control(control_);
  refuse_from_wait_thread();
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stop_requested_.store(true);
  }
  wake_.notify_all();
  thread_.join();
}

void Expiry_Timer::wait_body(uint64_t deadline_seconds) {
  const int64_t now = sync::current_time_seconds();
  // Without the clamp a larger value would turn negative and count as long past.
  const int64_t deadline = deadline_seconds > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX
                                                                                 : static_cast<int64_t>(deadline_seconds);
  if (deadline == now) {
    callback_(false);
    return;
  }
  bool reached = true;
  if (deadline > now) {
    // Cap the wait so that a far deadline cannot overflow the steady clock.
    const int64_t max_units = std::chrono::hours(24 * 365 * 100) / std::max(second_, std::chrono::milliseconds(1));
    // With now at 1000, a deadline of 1005 and a second of 10 ms, the wait lasts 50 ms.
    const int64_t units = std::min<int64_t>(deadline - now, max_units);
    const auto until = std::chrono::steady_clock::now() + second_ * units;
    std::unique_lock lock(mutex_);
    reached = !wake_.wait_until(lock, until, [this] { return stop_requested_.load(); });
  } else {
    // A deadline already past, such as 990 at 1000, reports true at once unless a stop came first.
    reached = !stop_requested_.load();
  }
  callback_(reached);
}

}  // namespace com::corvelant::integration
