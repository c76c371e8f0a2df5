// The clocks of the shell, behind one interface so tests can drive time by hand (FakeClock in
// clock/fake_clock.h). Any thread may call them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

class ShellClock {
public:
    using wall_time = std::chrono::system_clock::time_point;
    using steady_time = std::chrono::steady_clock::time_point;

    virtual ~ShellClock() = default;

    // Calendar time: log file names, rotation points and stored timestamps.
    virtual wall_time wall_now() const = 0;
    // Monotonic time: delays.
    virtual steady_time steady_now() const = 0;
    // Blocks on `cv` (whose mutex `lock` holds) until it is notified, the steady time reaches
    // `deadline`, or a spurious wake-up; callers re-check their condition in a loop.
    virtual void wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                            steady_time deadline) = 0;
};

// The real clocks.
class SystemShellClock final : public ShellClock {
public:
    wall_time wall_now() const override { return std::chrono::system_clock::now(); }
    steady_time steady_now() const override { return std::chrono::steady_clock::now(); }
    void wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                    steady_time deadline) override {
        cv.wait_until(lock, deadline);
    }
};

// One process-wide instance of the real clocks, for callers that are given none.
ShellClock& system_shell_clock();
