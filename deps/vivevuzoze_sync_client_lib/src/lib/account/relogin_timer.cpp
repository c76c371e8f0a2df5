#include "vivevuzoze_sync_client_lib/src/lib/account/relogin_timer.h"

#include <algorithm>

#include "revocation/refresh_timer.h"

namespace com::corvelant::account {

namespace {

constexpr uint32_t max_backoff = 15;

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

Push_Login_Gate::Push_Login_Gate(Clock now)
    : now_(now ? std::move(now) : Clock([] { return std::chrono::steady_clock::now(); })) {}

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

}  // namespace com::corvelant::account
