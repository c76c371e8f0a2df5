// The back-off of a first messenger login: the presence login finds no messenger account, the
// account service is asked to make it and says it did (or that it exists), and the login still
// finds none (or the call failed, or there was no session to ask with). The manager then waits
// before it asks again, each wait twice the last up to a ceiling, and stops after a number of
// attempts.
//
// Setup_Retry_Timer: one wait at a time; a new schedule replaces a pending one, cancel() drops it.
// `fire` runs on the timer's own thread, without the timer's lock held, and may schedule again.
// A fire under way when cancel() is called still ends; none starts after the timer is destroyed.
// Any thread; the destructor must not run on the timer's thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace com::corvelant::global_presence {

struct Account_Setup_Policy {
  std::chrono::milliseconds first_wait{1000};
  std::chrono::milliseconds longest_wait{16000};
  // Attempts after which the chain ends.
  uint32_t most_creations = 6;
};

// The wait before the creation that follows `answered` attempts (answered >= 1):
// first_wait, doubled for each one after the first, never above longest_wait.
std::chrono::milliseconds account_setup_wait(const Account_Setup_Policy& policy, uint32_t answered);

class Setup_Retry_Timer {
 public:
  virtual ~Setup_Retry_Timer() = default;
  virtual void schedule(std::chrono::milliseconds wait, std::function<void()> fire) = 0;
  virtual void cancel() = 0;
};

// On the steady clock, with a thread of its own started at the first schedule.
std::unique_ptr<Setup_Retry_Timer> make_steady_setup_retry_timer();

}  // namespace com::corvelant::global_presence
