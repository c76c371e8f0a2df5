// Relogin_Timer: the one-shot wait behind the account manager's automatic relogin. The manager
// keeps the back-off itself and asks for one wait at a time; tests put a recording timer in.
//
// `fire` runs on the manager's worker thread when a wait ends without being cancelled; never
// after shutdown() has returned.
#pragma once

#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <functional>
#include <memory>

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

}  // namespace com::corvelant::account
