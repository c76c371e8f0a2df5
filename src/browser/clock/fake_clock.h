// A clock that only moves when a test advances it. Waiters re-check their condition whenever the
// time moves; tests can wait until a given number of threads are blocked on the clock, so they
// never sleep to let a worker "get there".
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <vector>

#include "clock/clock.h"

class FakeClock final : public ShellClock {
public:
    explicit FakeClock(wall_time wall = wall_time{}) : wall_(wall) {}

    wall_time wall_now() const override {
        std::lock_guard<std::mutex> guard(mutex_);
        return wall_;
    }
    steady_time steady_now() const override {
        std::lock_guard<std::mutex> guard(mutex_);
        return steady_;
    }

    void wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                    steady_time deadline) override {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            if (steady_ >= deadline) return;
            waiters_.push_back(&cv);
            deadlines_seen_.insert(deadline);
        }
        changed_.notify_all();
        // A notification from advance() may slip in before this wait begins; the short real
        // timeout only bounds how long that goes unnoticed, it never decides an outcome.
        cv.wait_for(lock, std::chrono::milliseconds(5));
        std::lock_guard<std::mutex> guard(mutex_);
        waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &cv));
        changed_.notify_all();
    }

    void advance(std::chrono::nanoseconds step) {
        std::lock_guard<std::mutex> guard(mutex_);
        wall_ += std::chrono::duration_cast<wall_time::duration>(step);
        steady_ += step;
        for (auto* cv : waiters_) cv->notify_all();
    }
    void set_wall(wall_time wall) {
        std::lock_guard<std::mutex> guard(mutex_);
        wall_ = wall;
    }

    // Blocks until some thread has waited for exactly `deadline` (a hang is bounded by a
    // generous real-time limit and reported as an exception).
    void await_wait_for(steady_time deadline) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!changed_.wait_for(lock, std::chrono::seconds(20), [&] {
                return deadlines_seen_.count(deadline) != 0;
            }))
            throw std::runtime_error("no thread waited for the expected deadline");
    }
    // Blocks until no thread waits on the clock.
    void await_no_waiter() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!changed_.wait_for(lock, std::chrono::seconds(20), [&] { return waiters_.empty(); }))
            throw std::runtime_error("a thread still waits on the fake clock");
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    wall_time wall_;
    steady_time steady_{};
    std::vector<std::condition_variable*> waiters_;
    std::set<steady_time> deadlines_seen_;
};
