// CallWatchdog: watches the message-handler thread, which runs page calls one at a time. A call
// that runs past the bound is reported once, while it still runs, with every thread's name, wait
// channel and stack, so that a stall names the lock and the thread that holds it; the call's end
// is reported too. It only observes: the call is never interrupted.
//
// Threads: begin and end on the watched thread (a Scope around each call); the watchdog's own
// thread waits and reports. The report function runs on the watchdog's thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace com::corvelant::client::ui {

class CallWatchdog {
public:
    using Report = std::function<void(const std::string&)>;
    // `bound_ms` <= 0 watches nothing. `report` empty: the program's log, as an error.
    explicit CallWatchdog(std::int64_t bound_ms, Report report = {});
    ~CallWatchdog();
    CallWatchdog(const CallWatchdog&) = delete;
    CallWatchdog& operator=(const CallWatchdog&) = delete;

    void begin(std::string name);
    void end();

    class Scope {
    public:
        Scope(CallWatchdog& watchdog, std::string name) : watchdog_(watchdog) { watchdog_.begin(std::move(name)); }
        ~Scope() { watchdog_.end(); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        CallWatchdog& watchdog_;
    };

    std::uint64_t reports() const;
    // Whether a watched call runs now (also when the watchdog is not armed); waits up to
    // `bound` for it to end and tells whether one still runs.
    bool still_running_after(std::chrono::milliseconds bound);

private:
    void run();
    void emit(const std::string& text) const;

    const std::chrono::milliseconds bound_;
    const Report report_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable ended_;
    // Guarded by mutex_: the running call.
    bool running_ = false;
    bool reported_ = false;
    std::string name_;
    std::chrono::steady_clock::time_point started_;
    std::uint64_t reports_ = 0;
    bool stopping_ = false;
    std::thread thread_;  // last: starts after the state above exists
};

}  // namespace com::corvelant::client::ui
