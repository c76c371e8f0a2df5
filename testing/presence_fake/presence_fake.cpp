/*
 * Records calls and answers them by script. A call changes the shared state under one mutex and
 * picks its answer there, then invokes the callbacks with the mutex released, on the caller's
 * thread or through the queue that the fake's own thread drains. So note and next_secret need the
 * mutex held, while run, current_callbacks and the deliver methods must be entered without it. One
 * condition variable wakes both the thread and the waiting tests.
 */
#include "presence_fake/presence_fake.h"

#include <chrono>

namespace cvtest::presence {

using namespace std::chrono_literals;

Presence_Fake::Presence_Fake() {
  thread_ = std::thread([this] {
    std::unique_lock lock(mutex_);
    for (;;) {
      cv_.wait(lock, [&] { return stopping_ || !later_.empty(); });
      // Reached with an empty queue only when stopping, so tasks queued before the destructor
      // still run.
      if (later_.empty()) return;
      auto task = std::move(later_.front());
      later_.pop_front();
      // Covers a task already taken off the queue but still running, which wait_idle must not take
      // for idle.
      busy_ = true;
      // The task takes the mutex itself through current_callbacks, so holding it here would
      // deadlock.
      lock.unlock();
      task();
      lock.lock();
      busy_ = false;
      cv_.notify_all();
    }
  });
}

Presence_Fake::~Presence_Fake() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void Presence_Fake::answer_logins(uint32_t result, Delivery delivery) {
  std::lock_guard lock(mutex_);
  standing_ = Answer{result, delivery, false};
}

void Presence_Fake::answer_next_login(uint32_t result, Delivery delivery) {
  std::lock_guard lock(mutex_);
  queued_.push_back(Answer{result, delivery, false});
}

void Presence_Fake::stay_silent_on_logins() {
  std::lock_guard lock(mutex_);
  // Queued answers still come first; the 0 is never delivered, as login returns on the silent
  // flag.
  standing_ = Answer{0, Delivery::at_once, true};
}

void Presence_Fake::queue_secret(std::string secret) {
  std::lock_guard lock(mutex_);
  secrets_.push_back(std::move(secret));
}

void Presence_Fake::answer_resets(uint32_t error, Delivery delivery) {
  std::lock_guard lock(mutex_);
  reset_answer_ = Answer{error, delivery, false};
}

bool Presence_Fake::deliver_login_result(uint32_t result) {
  // The shared pointer is copied and used outside the mutex, so a callback may call the fake
  // again, and set_callbacks cannot destroy the object in mid-call.
  auto callbacks = current_callbacks();
  return callbacks && callbacks->login_result(static_cast<gp::Global_Presence_Error>(result));
}

bool Presence_Fake::deliver_reset_result(uint32_t error, std::string token) {
  auto callbacks = current_callbacks();
  return callbacks && callbacks->account_reset_result(static_cast<gp::Account_Reset_Error>(error), std::move(token));
}

bool Presence_Fake::wait_idle() {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, 30s, [&] { return later_.empty() && !busy_; });
}

bool Presence_Fake::wait_logins(size_t n) {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, 30s, [&] { return logins_.size() >= n; });
}

std::vector<Login> Presence_Fake::logins() const {
  std::lock_guard lock(mutex_);
  return logins_;
}

std::vector<std::string> Presence_Fake::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

int Presence_Fake::count(const std::string& event) const {
  std::lock_guard lock(mutex_);
  int n = 0;
  // Matches the whole event or its leading words: "login" counts "login abc" but not "logins".
  for (const auto& e : events_) n += e == event || e.rfind(event + " ", 0) == 0;
  return n;
}

std::vector<std::string> Presence_Fake::secrets_given() const {
  std::lock_guard lock(mutex_);
  return secrets_given_;
}

void Presence_Fake::set_callbacks(std::shared_ptr<gp::Global_Presence_Callbacks> callbacks) {
  std::lock_guard lock(mutex_);
  callbacks_ = std::move(callbacks);
}

std::shared_ptr<gp::Global_Presence_Callbacks> Presence_Fake::current_callbacks() {
  std::lock_guard lock(mutex_);
  return callbacks_;
}

void Presence_Fake::note(std::string event) {
  // Under the lock.
  events_.push_back(std::move(event));
  cv_.notify_all();
}

void Presence_Fake::run(Delivery delivery, std::function<void()> task) {
  if (delivery == Delivery::at_once) {
    task();
    return;
  }
  {
    std::lock_guard lock(mutex_);
    later_.push_back(std::move(task));
  }
  cv_.notify_all();
}

void Presence_Fake::login(const std::string& user_id, const std::string& password, const std::string& token) {
  Answer answer;
  {
    std::lock_guard lock(mutex_);
    logins_.push_back({user_id, password, token});
    note("login " + token);
    // An empty credential bypasses the script, leaving a queued answer for the next login.
    if (user_id.empty() || password.empty() || token.empty()) {
      answer = Answer{3, Delivery::at_once, false};
    } else if (!queued_.empty()) {
      answer = queued_.front();
      queued_.pop_front();
    } else {
      answer = standing_;
    }
  }
  if (answer.silent) return;
  // The result is fixed now, but the callbacks are looked up on delivery, so a later answer
  // reaches whichever are set by then.
  run(answer.delivery, [this, result = answer.result] { (void)deliver_login_result(result); });
}

void Presence_Fake::logout() {
  std::shared_ptr<gp::Global_Presence_Callbacks> callbacks;
  {
    std::lock_guard lock(mutex_);
    note("logout");
    callbacks = callbacks_;
  }
  if (callbacks) (void)callbacks->logged_out();
}

std::string Presence_Fake::next_secret() {
  // Under the lock.
  std::string secret;
  if (!secrets_.empty()) {
    secret = std::move(secrets_.front());
    secrets_.pop_front();
  } else {
    // Scripted secrets do not use up a number: after one queued "a", the calls give "a",
    // "secret-1", "secret-2".
    secret = "secret-" + std::to_string(++numbered_);
  }
  secrets_given_.push_back(secret);
  return secret;
}

std::string Presence_Fake::create_secret() {
  std::lock_guard lock(mutex_);
  note("secret");
  return next_secret();
}

void Presence_Fake::set_account_service_id(const std::string& account_id) {
  std::lock_guard lock(mutex_);
  note("id " + account_id);
}

void Presence_Fake::reset_account() {
  Answer answer;
  std::string secret;
  {
    std::lock_guard lock(mutex_);
    note("reset");
    answer = reset_answer_;
    // Taken at the call, not on delivery, so secrets keep call order; one is used up even when the
    // answer is an error.
    secret = next_secret();
  }
  run(answer.delivery, [this, error = answer.result, secret] { (void)deliver_reset_result(error, secret); });
}

void Presence_Fake::account_setup_failed() {
  std::lock_guard lock(mutex_);
  note("setup failed");
}

}  // namespace cvtest::presence
