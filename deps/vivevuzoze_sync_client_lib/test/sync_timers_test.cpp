// The run timers on a manual clock: the cooldown's one post per period with a pending request,
// none without or when destroyed early, no extension by a second start; the interval timer's
// first post one interval after the start, the fixed delay, restart and stop.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "sync/sync_timers.h"

namespace {

using namespace std::chrono_literals;
using com::corvelant::sync::Sync_Cooldown_Timer;
using com::corvelant::sync::Sync_Interval_Timer;
using com::corvelant::sync::Timer_Clock;

// Time moves only by advance(). Waiters poll it in real slices of a millisecond; tests wait
// until a worker is parked on a given deadline, so nothing depends on the machine's speed.
class Manual_Clock final : public Timer_Clock {
 public:
  Time now() override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, Time deadline,
                  const std::function<bool()>& stop) override {
    add(deadline);
    while (!stop() && now() < deadline) wake.wait_for(lock, 1ms);
    remove(deadline);
    return stop();
  }
  void advance(std::chrono::milliseconds by) {
    std::lock_guard lock(mutex_);
    now_ += by;
  }
  // Blocks until a worker waits for `offset` after the clock's start (bounded only against a hang).
  bool parked_at(std::chrono::milliseconds offset) {
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < give_up) {
      {
        std::lock_guard lock(mutex_);
        if (deadlines_.count(Time() + offset)) return true;
      }
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }

 private:
  void add(Time t) {
    std::lock_guard lock(mutex_);
    deadlines_.insert(t);
  }
  void remove(Time t) {
    std::lock_guard lock(mutex_);
    deadlines_.erase(deadlines_.find(t));
  }
  std::mutex mutex_;
  Time now_{};
  std::multiset<Time> deadlines_;
};

// Runs posted actions until `count` have run in total; false on a hang.
bool run_until(boost::asio::io_context& io, int& ran, int count) {
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (ran < count && std::chrono::steady_clock::now() < give_up) {
    io.restart();
    io.poll();
    if (ran < count) std::this_thread::sleep_for(1ms);
  }
  return ran >= count;
}

bool wait_idle(const Sync_Cooldown_Timer& timer) {
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (timer.is_running() && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(1ms);
  return !timer.is_running();
}

struct Cooldown {
  boost::asio::io_context io;
  std::shared_ptr<Manual_Clock> clock = std::make_shared<Manual_Clock>();
  int ran = 0;
  Sync_Cooldown_Timer timer{[this] { ++ran; }, &io, 3000ms, clock};
};

TEST(SyncCooldownTimer, PostsOncePerPeriodWithAPendingRequest) {
  struct Row {
    const char* name;
    int marks;
    int posts;
  } rows[] = {{"never marked", 0, 0}, {"marked once", 1, 1}, {"marked twice", 2, 1}};
  for (const Row& row : rows) {
    Cooldown c;
    c.timer.start();
    EXPECT_TRUE(c.timer.is_running()) << row.name;
    ASSERT_TRUE(c.clock->parked_at(3000ms)) << row.name;
    for (int i = 0; i < row.marks; ++i) c.timer.mark_pending();
    c.clock->advance(3000ms);
    ASSERT_TRUE(wait_idle(c.timer)) << row.name;
    c.io.restart();
    c.io.poll();
    EXPECT_EQ(row.posts, c.ran) << row.name;
  }
}

TEST(SyncCooldownTimer, StartDuringAPeriodDoesNotExtendIt) {
  Cooldown c;
  c.timer.start();
  ASSERT_TRUE(c.clock->parked_at(3000ms));
  c.clock->advance(2000ms);
  c.timer.start();
  c.timer.mark_pending();
  c.clock->advance(1000ms);
  ASSERT_TRUE(run_until(c.io, c.ran, 1));
  ASSERT_TRUE(wait_idle(c.timer));
  // A new period starts with the pending flag cleared.
  c.timer.start();
  ASSERT_TRUE(c.clock->parked_at(6000ms));
  c.clock->advance(3000ms);
  ASSERT_TRUE(wait_idle(c.timer));
  c.io.restart();
  c.io.poll();
  EXPECT_EQ(1, c.ran);
}

TEST(SyncCooldownTimer, DestroyedMidPeriodPostsNothing) {
  boost::asio::io_context io;
  auto clock = std::make_shared<Manual_Clock>();
  int ran = 0;
  {
    Sync_Cooldown_Timer timer([&] { ++ran; }, &io, 3000ms, clock);
    timer.start();
    timer.mark_pending();
    ASSERT_TRUE(clock->parked_at(3000ms));
  }
  clock->advance(5000ms);
  io.poll();
  EXPECT_EQ(0, ran);
}

TEST(SyncIntervalTimer, FixedDelayRestartAndStop) {
  boost::asio::io_context io;
  auto clock = std::make_shared<Manual_Clock>();
  int ran = 0;
  Sync_Interval_Timer timer([&] { ++ran; }, &io, 10000ms, clock);
  // Not at once: the first wait ends one interval after the start.
  ASSERT_TRUE(clock->parked_at(10000ms));
  io.poll();
  EXPECT_EQ(0, ran);
  clock->advance(10000ms);
  ASSERT_TRUE(run_until(io, ran, 1));
  ASSERT_TRUE(clock->parked_at(20000ms));
  // restart ends the current wait; the next post comes a new interval after it.
  clock->advance(5000ms);
  timer.restart(20000ms);
  ASSERT_TRUE(clock->parked_at(35000ms));
  EXPECT_EQ(1, ran);
  clock->advance(20000ms);
  ASSERT_TRUE(run_until(io, ran, 2));
  timer.stop();
  timer.restart(1000ms);
  ASSERT_TRUE(clock->parked_at(36000ms));
  clock->advance(1000ms);
  ASSERT_TRUE(run_until(io, ran, 3));
}

}  // namespace
