#include "vivevuzoze_sync_client_lib/src/lib/account/relogin_timer.h"

#include <algorithm>

#include "revocation/refresh_timer.h"

namespace com::corvelant::account {

namespace {

constexpr uint32_t max_backoff = 15;

Push_Login_Gate::Clock steady_or(Push_Login_Gate::Clock now) {
  return now ? std::move(now) : Push_Login_Gate::Clock([] { return std::chrono::steady_clock::now(); });
}

class Steady_Relogin_Timer final : public Relogin_Timer {
 public:
  Steady_Relogin_Timer(boost::asio::io_context& io, std::function<void()> fire)
      : timer_(io, [fire = std::move(fire)](const boost::system::error_code& ec) {
          if (!ec) fire();
        }) {}
  void schedule_in(int64_t seconds) override { timer_.schedule_in(seconds); }
  void cancel() override { timer_.cancel(); }
  void shutdown() override { timer_.shutdown(); }

 private:
  com::corvelant3::cv_common::Refresh_Timer timer_;
};

}  // namespace

std::unique_ptr<Relogin_Timer> make_steady_relogin_timer(boost::asio::io_context& io, std::function<void()> fire) {
  return std::make_unique<Steady_Relogin_Timer>(io, std::move(fire));
}

int64_t next_relogin_wait(uint32_t& counter, int64_t interval_seconds) {
  if (counter < max_backoff) ++counter;
  return static_cast<int64_t>(counter) * interval_seconds;
}

Push_Login_Gate::Push_Login_Gate(Clock now) : now_(steady_or(std::move(now))) {}

bool Push_Login_Gate::pass() {
  std::lock_guard lock(mutex_);
  const auto now = now_();
  if (opened_ && now < window_end_) {
    asked_inside_ = true;
    return false;
  }
  const std::chrono::minutes window(minutes_);
  const bool pressed = opened_ && asked_inside_ && now < window_end_ + window;
  minutes_ = pressed ? std::min(minutes_ + 1, max_backoff) : 1;
  asked_inside_ = false;
  opened_ = true;
  window_end_ = now + std::chrono::minutes(minutes_);
  return true;
}

Push_Rate_Gate::Push_Rate_Gate(std::chrono::steady_clock::duration period, Clock now)
    : period_(period), now_(steady_or(std::move(now))) {}

Push_Rate_Gate::Pass Push_Rate_Gate::pass() {
  std::lock_guard lock(mutex_);
  const auto now = now_();
  if (!ran_ || (!deferred_ && now >= last_run_ + period_)) {
    ran_ = true;
    last_run_ = now;
    return {Verdict::now, {}};
  }
  if (deferred_) return {Verdict::covered, {}};
  deferred_ = true;
  return {Verdict::at_period_end, last_run_ + period_ - now};
}

void Push_Rate_Gate::deferred_run_starts() {
  std::lock_guard lock(mutex_);
  deferred_ = false;
  last_run_ = now_();
}

Push_Token_Bucket::Push_Token_Bucket(int burst, std::chrono::steady_clock::duration refill, Clock now)
    : burst_(burst), refill_(refill), now_(steady_or(std::move(now))) {}

bool Push_Token_Bucket::take() {
  std::lock_guard lock(mutex_);
  const auto now = now_();
  if (!started_) {
    started_ = true;
    tokens_ = burst_;
    refilled_ = now;
  } else if (now > refilled_) {
    const auto earned = (now - refilled_) / refill_;
    if (earned >= burst_ - tokens_) {
      tokens_ = burst_;
      refilled_ = now;
    } else {
      tokens_ += static_cast<int>(earned);
      refilled_ += earned * refill_;
    }
  }
  if (tokens_ == 0) return false;
  --tokens_;
  return true;
}

}  // namespace com::corvelant::account
