#include "vivevuzoze_sync_client_lib/src/lib/presence/account_setup_retry.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace com::corvelant::global_presence {

std::chrono::milliseconds account_setup_wait(const Account_Setup_Policy& policy, uint32_t answered) {
  std::chrono::milliseconds wait = std::max(policy.first_wait, std::chrono::milliseconds(0));
  for (uint32_t i = 1; i < answered && wait < policy.longest_wait; ++i) wait *= 2;
  return std::min(wait, policy.longest_wait);
}

namespace {

class Steady_Setup_Retry_Timer final : public Setup_Retry_Timer {
 public:
  ~Steady_Setup_Retry_Timer() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      fire_ = nullptr;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  void schedule(std::chrono::milliseconds wait, std::function<void()> fire) override {
    std::function<void()> old;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      due_ = std::chrono::steady_clock::now() + wait;
      old = std::exchange(fire_, std::move(fire));
      if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    }
    changed_.notify_all();
  }

  void cancel() override {
    std::function<void()> old;
    {
      std::lock_guard lock(mutex_);
      due_.reset();
      old = std::exchange(fire_, nullptr);
    }
    changed_.notify_all();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      if (!due_) {
        changed_.wait(lock);
        continue;
      }
      if (std::chrono::steady_clock::now() < *due_) {
        changed_.wait_until(lock, *due_);
        continue;
      }
      due_.reset();
      std::function<void()> fire = std::exchange(fire_, nullptr);
      lock.unlock();
      if (fire) fire();
      fire = nullptr;
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::chrono::steady_clock::time_point> due_;
  std::function<void()> fire_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<Setup_Retry_Timer> make_steady_setup_retry_timer() {
  return std::make_unique<Steady_Setup_Retry_Timer>();
}

}  // namespace com::corvelant::global_presence
