#include "vivevuzoze_sync_client_lib/src/lib/account/item_fallback_handler.h"

#include <boost/asio/post.hpp>

#include "corvelog/log.h"

namespace com::corvelant::account {

namespace {
void warn(const std::string& text) { writeLogEntry(text, LogLevel_WARNING, "", 0); }
}  // namespace

Item_Fallback_Handler::Item_Fallback_Handler(boost::asio::io_context& io, Deliver deliver,
                                             std::chrono::milliseconds step_timeout)
    : io_(io), deliver_(std::move(deliver)), step_timeout_(step_timeout), timer_(io) {}

Item_Fallback_Handler::~Item_Fallback_Handler() = default;

bool Item_Fallback_Handler::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

bool Item_Fallback_Handler::start(Payload_Ptr payload, std::vector<Step> steps) {
  Lock lock(mutex_);
  if (running_) return false;
  running_ = true;
  ++run_;
  payload_ = std::move(payload);
  steps_ = std::move(steps);
  run_next_step(lock);
  return true;
}

void Item_Fallback_Handler::arm_timeout(Lock&) {
  timer_.expires_after(step_timeout_);
  timer_.async_wait([this, run = run_, step = step_](const boost::system::error_code& error) {
    if (error) return;
    Lock lock(mutex_);
    if (!running_ || run != run_ || step != step_) return;
    warn("fallback error: step timed out");
    finish(lock, false);
  });
}

void Item_Fallback_Handler::run_next_step(Lock& lock) {
  if (steps_.empty()) {
    finish(lock, true);
    return;
  }
  Step step = std::move(steps_.back());
  steps_.pop_back();
  ++step_;
  arm_timeout(lock);
  boost::asio::post(io_, [this, run = run_, step = std::move(step)] {
    {
      std::lock_guard guard(mutex_);
      if (!running_ || run != run_) return;  // ended while the step waited to run
    }
    if (step(run) != Account_Error::no_error) on_step_result(run, Fallback_Error::critical);
  });
}

void Item_Fallback_Handler::on_step_result(uint64_t run, Fallback_Error result) {
  Lock lock(mutex_);
  if (!running_ || run != run_) return;
  switch (result) {
    case Fallback_Error::no_error:
      run_next_step(lock);
      return;
    case Fallback_Error::nothing_to_do:
      finish(lock, true);
      return;
    case Fallback_Error::invalid_proto_data:
    case Fallback_Error::try_again:
    case Fallback_Error::critical:
    case Fallback_Error::session_expired:
      warn(std::string("fallback error occured: ") + fallback_error_to_string(result));
      finish(lock, false);
      return;
  }
}

void Item_Fallback_Handler::on_step_done(uint64_t run, bool ok) {
  Lock lock(mutex_);
  if (!running_ || run != run_) return;
  if (ok)
    run_next_step(lock);
  else
    finish(lock, false);
}

void Item_Fallback_Handler::abort() {
  Lock lock(mutex_);
  if (running_) finish(lock, false);
}

void Item_Fallback_Handler::finish(Lock&, bool success) {
  warn(std::string("fallback ended with success: ") + (success ? "true" : "false"));
  timer_.cancel();
  steps_.clear();
  boost::asio::post(io_, [deliver = deliver_, success, payload = std::move(payload_)]() mutable {
    deliver(success, std::move(payload));
  });
  running_ = false;
}

}  // namespace com::corvelant::account
