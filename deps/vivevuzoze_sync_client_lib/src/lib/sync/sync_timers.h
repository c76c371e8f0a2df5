// The two timers that start synchronisation runs without blocking a caller. Each has one worker
// thread that only waits and then posts its action to an I/O context; the action runs on that
// context's thread.
//
// Sync_Cooldown_Timer is one-shot: start() opens a period unless one is running; a request during
// the period is remembered with mark_pending() and the action is posted once when it ends.
// Sync_Interval_Timer posts its action one interval after it starts and then a full interval after
// each post (a fixed delay), until stop(); restart() ends the current wait and begins anew.
//
// Periods and the clock are injected: Timer_Clock::steady() in the program, a manual clock in
// tests. start, restart, stop and the destructors may block while they join the worker.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace boost::asio {
class io_context;
}

namespace com::corvelant::sync {

class Timer_Clock {
 public:
  using Time = std::chrono::steady_clock::time_point;
  virtual ~Timer_Clock() = default;
  virtual Time now() = 0;
  // Waits until `deadline` on this clock or until `stop()` holds (checked under `lock`); true
  // when stopped. `wake` is notified by whoever makes `stop` true.
  virtual bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, Time deadline,
                          const std::function<bool()>& stop) = 0;
  static std::shared_ptr<Timer_Clock> steady();
};

class Sync_Cooldown_Timer {
 public:
  using Action = std::function<void()>;
  Sync_Cooldown_Timer(Action action, boost::asio::io_context* io, std::chrono::milliseconds period,
                      std::shared_ptr<Timer_Clock> clock = Timer_Clock::steady());
  ~Sync_Cooldown_Timer();
  Sync_Cooldown_Timer(const Sync_Cooldown_Timer&) = delete;
  Sync_Cooldown_Timer& operator=(const Sync_Cooldown_Timer&) = delete;

  void start();
  bool is_running() const { return running_.load(); }
  void mark_pending() { pending_ = true; }
  // Marks a request pending when a period is running, in one step with the worker's end: a
  // request is then either started by this period's end or refused here, never lost between.
  bool mark_pending_if_running();

 private:
  void stop_worker();
  void run();

  Action action_;
  boost::asio::io_context* io_;
  std::chrono::milliseconds period_;
  std::shared_ptr<Timer_Clock> clock_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> pending_{false};
  std::atomic<bool> running_{false};
  std::mutex mutex_;
  std::thread worker_;
  std::condition_variable wake_;
};

class Sync_Interval_Timer {
 public:
  using Action = std::function<void()>;
  Sync_Interval_Timer(Action action, boost::asio::io_context* io, std::chrono::milliseconds interval,
                      std::shared_ptr<Timer_Clock> clock = Timer_Clock::steady());
  ~Sync_Interval_Timer();
  Sync_Interval_Timer(const Sync_Interval_Timer&) = delete;
  Sync_Interval_Timer& operator=(const Sync_Interval_Timer&) = delete;

  void restart(std::chrono::milliseconds interval);
  void stop();

 private:
  void run();

  Action action_;
  boost::asio::io_context* io_;
  std::atomic<int64_t> interval_ms_;
  std::shared_ptr<Timer_Clock> clock_;
  std::atomic<bool> running_{false};
  std::mutex mutex_;
  std::thread worker_;
  std::condition_variable wake_;
};

}  // namespace com::corvelant::sync
