// Relogin_Timer: the one-shot wait behind the account manager's automatic relogin. The manager
// keeps the back-off itself and asks for one wait at a time; tests put a recording timer in.
//
// `fire` runs on the manager's worker thread when a wait ends without being cancelled; never
// after shutdown() has returned.
#pragma once

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace com::corvelant::account {

class Relogin_Timer {
 public:
  // Cancels a pending wait and waits `seconds`.
  virtual void schedule_in(int64_t seconds) = 0;
  virtual void cancel() = 0;
  virtual void shutdown() = 0;
  virtual ~Relogin_Timer() = default;
};

using Relogin_Timer_Factory =
    std::function<std::unique_ptr<Relogin_Timer>(boost::asio::io_context& io, std::function<void()> fire)>;

// The steady timer of the revocation lists, in whole seconds.
std::unique_ptr<Relogin_Timer> make_steady_relogin_timer(boost::asio::io_context& io, std::function<void()> fire);

// The next wait of the back-off: the counter rises up to 15 and the wait is counter × interval.
int64_t next_relogin_wait(uint32_t& counter, int64_t interval_seconds);

// The logins that pushes force: one at most per window. A window lasts a minute, one minute
// more (up to 15) for each window in which pushes asked for another login, and a minute again
// once a whole window went by without one. A push stream cannot make the account sign in over
// and over. Any thread.
class Push_Login_Gate {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // Empty: the steady clock.
  explicit Push_Login_Gate(Clock now = {});
  // True when a login may be sent now (the window starts); false inside the window.
  bool pass();

 private:
  std::mutex mutex_;
  const Clock now_;
  bool opened_ = false;
  std::chrono::steady_clock::time_point window_end_;
  uint32_t minutes_ = 0;
  bool asked_inside_ = false;
};

// Work that pushes start (a sync run): one at most per period. A push inside the period is not
// lost: the first one there asks for one run when the period ends (`wait` says how long from
// now), which starts the next period; the others are covered by it. Any thread.
class Push_Rate_Gate {
 public:
  using Clock = Push_Login_Gate::Clock;
  enum class Verdict { now, at_period_end, covered };
  struct Pass {
    Verdict verdict;
    std::chrono::steady_clock::duration wait{};
  };
  // Empty: the steady clock.
  explicit Push_Rate_Gate(std::chrono::steady_clock::duration period, Clock now = {});
  Pass pass();
  // The run asked for at the period's end starts now.
  void deferred_run_starts();

 private:
  std::mutex mutex_;
  const std::chrono::steady_clock::duration period_;
  const Clock now_;
  bool ran_ = false;
  bool deferred_ = false;
  std::chrono::steady_clock::time_point last_run_;
};

// What pushes may spend at once and how fast it comes back: `burst` at most, one more each
// `refill`. Any thread.
class Push_Token_Bucket {
 public:
  using Clock = Push_Login_Gate::Clock;
  Push_Token_Bucket(int burst, std::chrono::steady_clock::duration refill, Clock now = {});
  // True when a token was taken.
  bool take();

 private:
  std::mutex mutex_;
  const int burst_;
  const std::chrono::steady_clock::duration refill_;
  const Clock now_;
  bool started_ = false;
  int tokens_ = 0;
  std::chrono::steady_clock::time_point refilled_;
};

}  // namespace com::corvelant::account
