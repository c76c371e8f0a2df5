/*
 * Runs two timers, each on its own worker thread that waits on a condition variable and posts the
 * action to an io_context instead of calling it. The cooldown timer waits one period and posts at
 * its end only if a request was marked meanwhile. The interval timer posts after every interval
 * until stopped. Time comes from a Timer_Clock, so the waiting can be replaced. Both destructors
 * wake and join the worker.
 */
#include "sync/sync_timers.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

namespace com::corvelant::sync {

namespace {

class Steady_Clock final : public Timer_Clock {
 public:
  Time now() override { return std::chrono::steady_clock::now(); }
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, Time deadline,
                  const std::function<bool()>& stop) override {
    // Returns the value of stop: true for a requested stop, false when the deadline passed.
    // Spurious wakes do not end the wait.
    return wake.wait_until(lock, deadline, stop);
  }
};

}  // namespace

std::shared_ptr<Timer_Clock> Timer_Clock::steady() { return std::make_shared<Steady_Clock>(); }

Sync_Cooldown_Timer::Sync_Cooldown_Timer(Action action, boost::asio::io_context* io, std::chrono::milliseconds period,
                                         std::shared_ptr<Timer_Clock> clock)
    : action_(std::move(action)), io_(io), period_(period), clock_(std::move(clock)) {}

Sync_Cooldown_Timer::~Sync_Cooldown_Timer() { stop_worker(); }

void Sync_Cooldown_Timer::stop_worker() {
  if (!worker_.joinable()) return;
  {
    // Under the mutex, so the worker cannot miss the wake between its check and its wait.
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  worker_.join();
}

void Sync_Cooldown_Timer::start() {
  if (running_) return;
  // A worker whose period has ended is still joinable, and assigning a new thread over it would
  // terminate the process.
  stop_worker();
  pending_ = false;
  stop_ = false;
  // Set before the worker exists, so a start right after this one sees the period as running.
  running_ = true;
  worker_ = std::thread([this] { run(); });
}

// False means that no period is running, so nothing will be posted for this request.
bool Sync_Cooldown_Timer::mark_pending_if_running() {
  std::lock_guard lock(mutex_);
  if (!running_) return false;
  pending_ = true;
  return true;
}

void Sync_Cooldown_Timer::run() {
  std::unique_lock lock(mutex_);
  const Timer_Clock::Time deadline = clock_->now() + period_;
  const bool stopped = clock_->wait_until(lock, wake_, deadline, [this] { return stop_.load(); });
  // Both under the mutex, so mark_pending_if_running sees either a running period whose end
  // will post, or none.
  if (!stopped && pending_ && io_) boost::asio::post(*io_, action_);
  running_ = false;
}

Sync_Interval_Timer::Sync_Interval_Timer(Action action, boost::asio::io_context* io,
                                         std::chrono::milliseconds interval, std::shared_ptr<Timer_Clock> clock)
    : action_(std::move(action)), io_(io), interval_ms_(interval.count()), clock_(std::move(clock)) {
  // Set before the thread starts, since run would otherwise see false and return at once.
  running_ = true;
  worker_ = std::thread([this] { run(); });
}

Sync_Interval_Timer::~Sync_Interval_Timer() { stop(); }

void Sync_Interval_Timer::stop() {
  if (!worker_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    running_ = false;
  }
  wake_.notify_all();
  worker_.join();
}

// Also works after stop, which returns early without a worker. The new interval counts from this
// call, and the elapsed part of the old one is lost.
void Sync_Interval_Timer::restart(std::chrono::milliseconds interval) {
  stop();
  interval_ms_ = interval.count();
  running_ = true;
  worker_ = std::thread([this] { run(); });
}

void Sync_Interval_Timer::run() {
  while (running_) {
    std::unique_lock lock(mutex_);
    // Each deadline is taken from the current time, so late rounds are not caught up.
    const Timer_Clock::Time deadline = clock_->now() + std::chrono::milliseconds(interval_ms_.load());
    const bool stopped = clock_->wait_until(lock, wake_, deadline, [this] { return !running_.load(); });
    if (!stopped && io_) boost::asio::post(*io_, action_);
  }
}

}  // namespace com::corvelant::sync
