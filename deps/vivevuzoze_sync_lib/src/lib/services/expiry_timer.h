// Expiry_Timer: a one-shot timer for an absolute deadline in whole seconds since 1970, one wait
// thread per wait. The callback gets true when the deadline was reached and false when the wait
// was stopped or was not needed (the deadline is the current second). It runs on the wait
// thread, which must never call start, restart or stop itself (refused with
// resource_deadlock_would_occur).
//
// The clock is the sync library's seconds clock (current_time_seconds); the length of one of its
// seconds for the wait is a constructor argument, so tests wait milliseconds.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace com::corvelant::integration {

class Expiry_Timer {
 public:
  using Callback = std::function<void(bool deadline_reached)>;

  explicit Expiry_Timer(Callback callback, std::chrono::milliseconds second = std::chrono::seconds(1));
  ~Expiry_Timer();
  Expiry_Timer(const Expiry_Timer&) = delete;
  Expiry_Timer& operator=(const Expiry_Timer&) = delete;

  // Waits for a running wait to end by itself, then starts a new one.
  void start(uint64_t deadline_seconds);
  // Ends a running wait (its callback gets false), then starts a new one.
  void restart(uint64_t deadline_seconds);
  // Ends a running wait; its callback gets false.
  void stop();

 private:
  void refuse_from_wait_thread() const;
  void join_locked();
  void launch(uint64_t deadline_seconds);
  void wait_body(uint64_t deadline_seconds);

  Callback callback_;
  const std::chrono::milliseconds second_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::mutex control_;  // serialises start, restart and stop; never taken by the wait thread
  std::thread thread_;
  std::atomic<bool> stop_requested_{false};
};

}  // namespace com::corvelant::integration
