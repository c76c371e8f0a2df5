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

}  // namespace com::corvelant::account
