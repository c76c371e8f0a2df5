/*
 * Runs periodic ticks on one thread, or inside runDue() on a caller's thread. run() sleeps until
 * the earliest due time and then lets runDue() take the due timers one after another. mutex_
 * guards the timers and the running_ and runningOn_ marks but is released around each tick;
 * cancel() waits on those marks. changed_ wakes both the sleeping loop and a waiting cancel().
 */
#include "corvelant_common_lib/src/time/timer_thread.h"

#include "threads/library_thread.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>

TimerThread::TimerThread(Clock clock) : clock_(std::move(clock)) {}

TimerThread::~TimerThread() { stop(); }

TimerThread& TimerThread::shared() {
    static TimerThread* timers = new TimerThread;  // outlives static destruction
    return *timers;
}

void TimerThread::start() {
    std::lock_guard lock(mutex_);
    if (thread_.joinable()) return;
    stopping_ = false;
    thread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "timers");
        library_thread::Scope mark;
        run();
    });
}

void TimerThread::stop() {
    std::thread thread;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // Joined later without mutex_, because run() needs it to see stopping_ and leave.
        thread = std::move(thread_);
    }
    changed_.notify_all();
    if (thread.joinable()) thread.join();
}

bool TimerThread::running() const {
    std::lock_guard lock(mutex_);
    return thread_.joinable();
}

TimerThread::TimerId TimerThread::addPeriodic(uint32_t period_ms, std::function<void()> tick) {
    const uint64_t period = std::max<uint64_t>(period_ms, 1);
    const uint64_t now = clock_();
    TimerId id;
    {
        std::lock_guard lock(mutex_);
        id = nextId_++;
        timers_.emplace(id, Timer{period, now + period, std::move(tick)});
    }
    changed_.notify_all();
    return id;
}

void TimerThread::cancel(TimerId id) {
    std::function<void()> dropped;
    {
        std::unique_lock lock(mutex_);
        const auto it = timers_.find(id);
        if (it != timers_.end()) {
            dropped = std::move(it->second.tick);
            timers_.erase(it);
        }
        // A tick that cancels a timer is on the ticking thread itself, where waiting for the tick
        // to end would never finish.
        if (runningOn_ != std::this_thread::get_id())
            changed_.wait(lock, [&] { return running_ != id; });
    }
    changed_.notify_all();
}

int TimerThread::runDue() {
    int ran = 0;
    std::unique_lock lock(mutex_);
    const uint64_t now = clock_();
    while (true) {
        auto due = timers_.end();
        for (auto it = timers_.begin(); it != timers_.end(); ++it)
            if (it->second.due_ms <= now && (due == timers_.end() || it->second.due_ms < due->second.due_ms)) due = it;
        if (due == timers_.end()) break;

        Timer& timer = due->second;
        timer.due_ms += timer.period_ms;
        // With period 10 and due 100, a tick at 105 is next due at 110; at 125 that time would be
        // past already, so it gets 135. Either way the new time lies after now, so a timer runs at
        // most once per call.
        if (timer.due_ms <= now) timer.due_ms = now + timer.period_ms;  // fell behind: no catch-up burst
        const TimerId id = due->first;
        std::function<void()> tick = timer.tick;  // a copy: cancel() may erase the entry meanwhile
        running_ = id;
        runningOn_ = std::this_thread::get_id();
        lock.unlock();
        tick();
        // Frees the copy's captures before running_ is cleared, so the copy is gone when a waiting
        // cancel() returns.
        tick = nullptr;
        lock.lock();
        running_ = 0;
        runningOn_ = std::thread::id();
        changed_.notify_all();
        ++ran;
    }
    return ran;
}

void TimerThread::run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        uint64_t next = UINT64_MAX;
        for (const auto& [id, timer] : timers_) next = std::min(next, timer.due_ms);
        const uint64_t now = clock_();
        if (next <= now) {
            lock.unlock();
            runDue();
            lock.lock();
            continue;
        }
        if (next == UINT64_MAX)
            changed_.wait(lock);
        else
            changed_.wait_for(lock, std::chrono::milliseconds(next - now));
    }
}
