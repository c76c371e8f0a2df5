#include <gtest/gtest.h>

#include <vector>

#include "timer/Service_Timer.h"

namespace com::corvelant::messenger::lib {
namespace {

using namespace std::chrono_literals;

// A steady clock that moves only when the test says so.
struct Manual_Clock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<Manual_Clock>;
    [[maybe_unused]] static constexpr bool is_steady = true;  // the Clock requirement
    static time_point now() { return current; }
    static inline time_point current{};
};

// Zero makes the I/O context look at its timers on every poll instead of sleeping.
struct Poll_Every_Time {
    static Manual_Clock::duration to_wait_duration(const Manual_Clock::duration&) { return {}; }
    static Manual_Clock::duration to_wait_duration(const Manual_Clock::time_point&) { return {}; }
};

using Test_Timer = Basic_Service_Timer<Manual_Clock, Poll_Every_Time>;

class TimerTest : public ::testing::Test {
protected:
    void SetUp() override { Manual_Clock::current = Manual_Clock::time_point(1h); }

    std::chrono::milliseconds elapsed() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Manual_Clock::current - start_);
    }
    // Moves the clock forward in 1 ms steps, running what falls due at each step.
    void advance(std::chrono::milliseconds by) {
        for (auto step = 0ms; step < by; step += 1ms) {
            Manual_Clock::current += 1ms;
            drain();
        }
    }
    void drain() {
        io_->restart();
        while (io_->poll() > 0) {
            io_->restart();
        }
    }
    std::unique_ptr<Test_Timer> make(int64_t interval_ms, std::function<void()> extra = {}) {
        start_ = Manual_Clock::current;
        return factory_.create_timer(interval_ms, [this, extra] {
            calls_.push_back(elapsed().count());
            if (extra) extra();
        });
    }

    std::shared_ptr<boost::asio::io_context> io_ = std::make_shared<boost::asio::io_context>();
    Basic_Timer_Factory<Test_Timer> factory_{io_};
    Manual_Clock::time_point start_;
    std::vector<int64_t> calls_;
};

TEST_F(TimerTest, FixedRateGridStartingOneIntervalAfterStart) {
    auto timer = make(250);
    advance(100ms);
    EXPECT_TRUE(calls_.empty());  // created, not started
    timer->start();
    advance(200ms);
    timer->start();  // running: the grid stays
    advance(900ms);
    EXPECT_EQ(calls_, (std::vector<int64_t>{350, 600, 850, 1100}));
}

TEST_F(TimerTest, StopAndStartRestartTheGrid) {
    auto timer = make(250);
    timer->start();
    advance(300ms);
    timer->stop();
    EXPECT_FALSE(timer->running());
    advance(1000ms);
    timer->start();
    advance(600ms);
    EXPECT_EQ(calls_, (std::vector<int64_t>{250, 1550, 1800}));
}

TEST_F(TimerTest, NewIntervalAppliesAfterTheArmedDeadline) {
    auto timer = make(250);
    timer->start();
    advance(100ms);
    timer->set_interval(1000);
    advance(2300ms);
    EXPECT_EQ(calls_, (std::vector<int64_t>{250, 1250, 2250}));
}

TEST_F(TimerTest, LongCallbackIsFollowedAtOnceWithoutSkipping) {
    std::unique_ptr<Test_Timer> timer;
    timer = make(250, [&] {
        if (calls_.size() == 1) Manual_Clock::current += 600ms;  // runs past two deadlines
    });
    timer->start();
    advance(250ms);
    EXPECT_EQ(calls_, (std::vector<int64_t>{250, 850, 850}));
    advance(150ms);
    EXPECT_EQ(calls_, (std::vector<int64_t>{250, 850, 850, 1000}));
}

TEST_F(TimerTest, StopInsideCallbackEndsIt) {
    std::unique_ptr<Test_Timer> timer;
    timer = make(250, [&] { timer->stop(); });
    timer->start();
    advance(2000ms);
    EXPECT_EQ(calls_, std::vector<int64_t>{250});
    // Stop and start inside the callback: one grid, not two.
    timer.reset();
    calls_.clear();
    timer = make(100, [&] {
        if (calls_.size() == 1) {
            timer->stop();
            timer->start();
        }
    });
    timer->start();
    advance(350ms);
    EXPECT_EQ(calls_, (std::vector<int64_t>{100, 200, 300}));
}

TEST_F(TimerTest, DestroyedTimerIsNotCalledEvenWhenItsWaitAlreadyCompleted) {
    auto timer = make(250);
    timer->start();
    Manual_Clock::current += 250ms;
    // Let the reactor complete the wait without running its handler, then destroy the timer.
    io_->restart();
    io_->poll_one();
    timer.reset();
    drain();
    advance(1000ms);
    EXPECT_LE(calls_.size(), 1u);  // only a handler poll_one itself ran
    const auto seen = calls_.size();
    advance(1000ms);
    EXPECT_EQ(calls_.size(), seen);
}

TEST_F(TimerTest, EmptyCallbackNeverStarts) {
    auto timer = factory_.create_timer(250, {});
    timer->start();
    EXPECT_FALSE(timer->running());
    timer->stop();
}

}  // namespace
}  // namespace com::corvelant::messenger::lib
