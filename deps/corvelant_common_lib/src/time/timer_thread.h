// TimerThread: the one thread that runs the periodic timers of the voice libraries.
//
// Each timer has a period in milliseconds and a tick function; ticks run on the timer thread,
// one at a time, in due order. A tick that falls behind by more than a period is not repeated
// to catch up: the next one is due a period after it ran. The clock is injected; with a fake
// clock, tests call runDue() on their own thread instead of starting the thread.
// Thread-safe; ticks run without the timer lock held, so they may add or cancel timers.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "corvelant_common_lib/src/time/time_text.h"

class TimerThread {
public:
    using Clock = std::function<uint64_t()>;  // milliseconds, monotonic
    using TimerId = uint64_t;

    explicit TimerThread(Clock clock = get_monotonic_milliseconds);
    ~TimerThread();  // stop()
    TimerThread(const TimerThread&) = delete;
    TimerThread& operator=(const TimerThread&) = delete;

    void start();
    // Ends and joins the thread; registered timers stay but no longer run. Not from a tick.
    void stop();
    // True between start() and stop().
    bool running() const;

    // The first tick is due one period from now. A period of 0 counts as 1 ms.
    TimerId addPeriodic(uint32_t period_ms, std::function<void()> tick);

    // After return the timer's tick neither runs nor will run again, unless cancel() is called
    // from that very tick (it then finishes, and is not repeated). Unknown ids are ignored.
    void cancel(TimerId id);

    // Runs every tick that is due at the clock's current time; returns how many ran. Only for
    // use while the thread is not started (tests with a fake clock).
    int runDue();

    // The process-wide instance the voice library starts at initialisation and stops at shutdown.
    static TimerThread& shared();

private:
    struct Timer {
        uint64_t period_ms;
        uint64_t due_ms;
        std::function<void()> tick;
    };

    void run();

    Clock clock_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;  // timers added or cancelled, a tick ended, stop
    std::map<TimerId, Timer> timers_;
    TimerId nextId_ = 1;
    TimerId running_ = 0;
    std::thread::id runningOn_;
    bool stopping_ = false;
    std::thread thread_;
};
