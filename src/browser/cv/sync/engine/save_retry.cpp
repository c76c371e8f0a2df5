/*
 * Runs a save again on one worker thread after a growing wait. failed(), succeeded() and stop()
 * only change the state under the mutex and wake the worker; run() reads that state and is the one
 * place that calls the save.
 */
#include "save_retry.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace com::corvelant::client::ui::sync {

Save_Retry::Save_Retry(ShellClock& clock, std::function<void()> save, Waits waits)
    : clock_(clock), save_(std::move(save)), waits_(waits), wait_ms_(waits.first_ms) {}

Save_Retry::~Save_Retry() { stop(); }

void Save_Retry::failed() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (stopped_) return;
        armed_ = true;
        due_ = clock_.steady_now() + std::chrono::milliseconds(wait_ms_);
        // The thread stays joinable until stop() takes it, so later failures reuse the same
        // worker.
        if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    }
    wake_.notify_all();
}

void Save_Retry::succeeded() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        armed_ = false;
        wait_ms_ = waits_.first_ms;
    }
    wake_.notify_all();
}

void Save_Retry::stop() {
    std::thread thread;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        stopped_ = true;
        armed_ = false;
        // Moved out under the lock, so a second stop() finds nothing to join. The join itself runs
        // unlocked, because run() needs the mutex to see stopped_ and leave.
        thread = std::move(thread_);
    }
    wake_.notify_all();
    if (thread.joinable()) thread.join();  // waits for a save that is running
}

void Save_Retry::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopped_) {
        if (!armed_) {
            wake_.wait(lock);
            continue;
        }
        if (clock_.steady_now() < due_) {
            // The wait may end early or the due time may have moved, so the loop checks everything
            // again.
            clock_.wait_until(wake_, lock, due_);
            continue;
        }
        // Disarmed before the save, so that a failed() from inside it stays in force. With the
        // default waits the tries come after 5, 10, 20, 40, 80 and 160 seconds, then every 300, as
        // 320 is capped.
        armed_ = false;
        // Should this try fail too, the save's failed() arms the next one with the longer wait.
        wait_ms_ = std::min(wait_ms_ * 2, waits_.longest_ms);
        lock.unlock();
        save_();
        lock.lock();
    }
}

}  // namespace com::corvelant::client::ui::sync
