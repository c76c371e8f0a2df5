// Save_Retry: tries a failed save again, on a thread of its own, until a save succeeds. The first
// try waits `first_ms`; each try that fails again doubles the wait, up to `longest_ms`.
//
// States: idle -> armed (failed(): the try is due one current wait from now; a later failed
// save starts that wait again, since it was a try itself) -> trying (the save runs, unlocked) ->
// armed again by the save's own failed(), or idle by its succeeded(). succeeded() also starts the
// waits over at `first_ms`. stop() ends it for good: once it returns the save is not called
// again and failed() arms nothing. The thread starts at the first failed().
//
// Any thread may call failed(), succeeded() and stop(); the save may call failed() and
// succeeded() but not stop(). The waits run on `clock`, so tests advance them by hand.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "clock/clock.h"

namespace com::corvelant::client::ui::sync {

// How long the tries of a failed save wait.
struct Save_Retry_Waits {
    int64_t first_ms = 5'000;
    int64_t longest_ms = 300'000;
};

class Save_Retry {
public:
    using Waits = Save_Retry_Waits;

    // `clock` outlives this object.
    Save_Retry(ShellClock& clock, std::function<void()> save, Waits waits = {});
    ~Save_Retry();
    Save_Retry(const Save_Retry&) = delete;
    Save_Retry& operator=(const Save_Retry&) = delete;

    void failed();
    void succeeded();
    void stop();

private:
    void run();

    ShellClock& clock_;
    const std::function<void()> save_;
    const Waits waits_;
    std::mutex mutex_;  // guards the state below; never held across the save
    std::condition_variable wake_;
    bool armed_ = false;
    bool stopped_ = false;
    int64_t wait_ms_;
    ShellClock::steady_time due_{};
    std::thread thread_;
};

}  // namespace com::corvelant::client::ui::sync
