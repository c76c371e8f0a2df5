/*
 * Provides the default clock, which waits in real time on the caller's condition variable.
 */
#include "app/Wait_Clock.h"

namespace messenger::web {

namespace {

class Steady_Wait_Clock final : public Wait_Clock {
public:
    bool wait_for(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                  std::chrono::milliseconds duration, const std::function<bool()>& done) override {
        // Returns the predicate's last value, so a condition met just at the timeout still counts
        // as true.
        return cv.wait_for(lock, duration, done);
    }
};

}  // namespace

std::shared_ptr<Wait_Clock> make_steady_wait_clock() {
    return std::make_shared<Steady_Wait_Clock>();
}

}  // namespace messenger::web
