/*
 * Times one call at a time against a bound and reports a call that exceeds it, together with
 * thread stacks. begin and end change the shared call state under mutex_ and then notify: run
 * sleeps on wake_ between calls and until the due time, while still_running_after sleeps on
 * ended_. Reports go out after the mutex is released, so a slow report function does not block
 * others from the state.
 */
#include "page_binding/call_watchdog.h"

#include "app_logger/app_logger.h"
#include "page_binding/thread_stacks.h"

namespace com::corvelant::client::ui {

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

CallWatchdog::CallWatchdog(std::int64_t bound_ms, Report report)
    : bound_(bound_ms), report_(std::move(report)) {
    if (bound_ms > 0) thread_ = std::thread([this] { run(); });
}

CallWatchdog::~CallWatchdog() {
    {
        // The flag changes under the mutex so that run cannot test it, miss the notify and sleep
        // on while join waits.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void CallWatchdog::begin(std::string name) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = true;
        reported_ = false;
        name_ = std::move(name);
        started_ = std::chrono::steady_clock::now();
    }
    wake_.notify_all();
}

void CallWatchdog::end() {
    std::string late;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = false;
        // Built under the lock because name_ and started_ are shared; the text goes out on the
        // thread that called end.
        if (reported_) late = name_ + " ended after " + std::to_string(seconds_since(started_)) + " s";
    }
    ended_.notify_all();
    if (!late.empty()) emit(late);
}

bool CallWatchdog::still_running_after(std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate makes an early wake harmless, and a bound of zero answers at once.
    return !ended_.wait_for(lock, bound, [this] { return !running_; });
}

std::uint64_t CallWatchdog::reports() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
}

void CallWatchdog::emit(const std::string& text) const {
    if (report_) report_(text);
    else app_log(spdlog::level::err, "{}", text);
}

void CallWatchdog::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        if (!running_ || reported_) {
            wake_.wait(lock);
            continue;
        }
        // Computed anew on each pass: with a bound of 5000 ms, a call that ends at second 12 and a
        // next one that starts at 13 move the due time to 18.
        const auto due = started_ + bound_;
        if (std::chrono::steady_clock::now() < due) {
            wake_.wait_until(lock, due);
            continue;
        }
        reported_ = true;
        ++reports_;  // counted before the report goes out, so that no reader sees it told but uncounted
        const std::string head = name_ + " has run for " + std::to_string(seconds_since(started_)) +
                                 " s on the message-handler thread; every thread of the process:\n";
        lock.unlock();
        // Outside the lock: the watched call may end meanwhile, and its end must not wait.
        const std::string text = head + capture_thread_stacks();
        emit(text);
        lock.lock();
    }
}

}  // namespace com::corvelant::client::ui
