#include "account/relogin_timer.h"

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

}  // namespace com::corvelant::account
