// The clock the application layer's timed waits run on (the re-login back-off, the delayed client
// shutdown, the deregistration's reply wait). Tests inject their own to step time by hand.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace messenger::web {

class Wait_Clock {
public:
    virtual ~Wait_Clock() = default;
    // With `lock` held on the mutex `cv` is used with: waits until `done()` holds or `duration`
    // has passed on this clock; returns done(). Spurious wake-ups wait again for the rest.
    virtual bool wait_for(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                          std::chrono::milliseconds duration, const std::function<bool()>& done) = 0;
};

// The steady clock of the machine.
std::shared_ptr<Wait_Clock> make_steady_wait_clock();

}  // namespace messenger::web
