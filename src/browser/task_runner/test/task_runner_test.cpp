#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "captured_app_log.h"
#include "clock/fake_clock.h"
#include "task_runner/task_runner.h"

using namespace std::chrono_literals;

namespace {

// Counts the runs of one function and lets a test wait (bounded) for the first.
struct Probe {
    std::atomic<int> runs{0};
    std::promise<void> ran;
    std::function<void()> function() {
        return [this] {
            if (runs.fetch_add(1) == 0) ran.set_value();
        };
    }
    bool wait() { return ran.get_future().wait_for(20s) == std::future_status::ready; }
};

class TaskRunnerTest : public ::testing::Test {
protected:
    FakeClock clock;
    ShellClock::steady_time start = clock.steady_now();
};

TEST_F(TaskRunnerTest, OfABurstOnlyTheLastRunsOneDelayAfterItWasMade) {
    TaskRunner runner(clock);
    Probe first, second, third;
    runner.run(first.function(), 100);
    clock.await_wait_for(start + 100ms);
    clock.advance(10ms);
    runner.run(second.function(), 100);
    clock.await_wait_for(start + 110ms);
    clock.advance(10ms);
    runner.run(third.function(), 100);
    clock.await_wait_for(start + 120ms);

    clock.advance(99ms);  // 119: not yet due
    EXPECT_EQ(third.runs.load(), 0);
    clock.advance(1ms);
    ASSERT_TRUE(third.wait());
    EXPECT_EQ(first.runs.load(), 0);
    EXPECT_EQ(second.runs.load(), 0);

    // A cancel never carries over: the next request waits its full delay and runs.
    Probe fourth;
    runner.run(fourth.function(), 50);
    clock.await_wait_for(start + 170ms);
    clock.advance(50ms);
    ASSERT_TRUE(fourth.wait());
    EXPECT_EQ(third.runs.load(), 1);
}

TEST_F(TaskRunnerTest, ARequestDuringExecutionWaitsForItThenWaitsItsOwnDelay) {
    TaskRunner runner(clock);
    std::mutex order_mutex;
    std::vector<std::string> order;
    const auto note = [&](const char* what) {
        std::lock_guard<std::mutex> guard(order_mutex);
        order.push_back(what);
    };
    std::promise<void> entered, release;
    auto release_future = release.get_future().share();
    runner.run(
        [&] {
            entered.set_value();
            release_future.wait();
            note("first ended");
        },
        0);
    ASSERT_EQ(entered.get_future().wait_for(20s), std::future_status::ready);

    Probe second;
    auto request = std::async(std::launch::async, [&] {
        runner.run(second.function(), 100);
        note("second request returned");
    });
    release.set_value();
    ASSERT_EQ(request.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(order, (std::vector<std::string>{"first ended", "second request returned"}));

    clock.await_wait_for(start + 100ms);
    EXPECT_EQ(second.runs.load(), 0);
    clock.advance(100ms);
    EXPECT_TRUE(second.wait());
}

TEST_F(TaskRunnerTest, DestroyingARunnerWithAWaitingTaskDoesNotRunIt) {
    Probe probe;
    {
        TaskRunner runner(clock);
        runner.run(probe.function(), 100);
        clock.await_wait_for(start + 100ms);
    }
    EXPECT_EQ(probe.runs.load(), 0);
    clock.await_no_waiter();
}

TEST_F(TaskRunnerTest, AThrowingFunctionIsLoggedAndTheRunnerStaysUsable) {
    CapturedAppLog log;
    TaskRunner runner(clock);
    std::promise<void> threw;
    runner.run(
        [&] {
            threw.set_value();
            throw std::runtime_error("job broke");
        },
        0);
    ASSERT_EQ(threw.get_future().wait_for(20s), std::future_status::ready);
    Probe next;
    runner.run(next.function(), 0);
    ASSERT_TRUE(next.wait());
    EXPECT_TRUE(log.contains("[error] TaskRunner: the delayed task failed: job broke")) << log.text();
}

// The real clocks, except that a wait pauses briefly before it begins (the lock held), and
// tells the test that it has begun.
class SlowToWaitClock final : public ShellClock {
public:
    wall_time wall_now() const override { return real_.wall_now(); }
    steady_time steady_now() const override { return real_.steady_now(); }
    void wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, steady_time deadline) override {
        waits_.fetch_add(1);
        std::this_thread::sleep_for(2ms);
        cv.wait_until(lock, deadline);
    }
    int waits() const { return waits_.load(); }

private:
    SystemShellClock real_;
    std::atomic<int> waits_{0};
};

TEST(TaskRunnerRealClock, ASupersededLongWaitNeverHoldsUpTheNextRequest) {
    // A cancel arriving while the task is about to wait must still wake it; a lost wake-up
    // would make the next request wait out the hour (the test's time limit catches that).
    SlowToWaitClock clock;
    TaskRunner runner(clock);
    std::atomic<int> long_runs{0};
    for (int i = 0; i < 20; ++i) {
        const int waits_before = clock.waits();
        runner.run([&] { ++long_runs; }, /*delay_ms=*/3600 * 1000);
        while (clock.waits() == waits_before) std::this_thread::yield();
        std::promise<void> ran;
        runner.run([&] { ran.set_value(); }, 0);
        ASSERT_EQ(ran.get_future().wait_for(20s), std::future_status::ready);
    }
    EXPECT_EQ(long_runs.load(), 0);
}

}  // namespace
