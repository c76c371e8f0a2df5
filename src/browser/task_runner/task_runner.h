// Runs one function once, after a delay, on a thread of its own; a newer request replaces one
// that still waits, so of a burst of requests only the last runs, one delay after it was made.
//
// States: idle -> waiting (the task waits out its delay) -> executing (the function runs, the
// task holding the mutex) -> idle. A request while waiting ends that task without running its
// function; a request while executing waits for the function to end. Either way the new task
// then waits its own full delay. An exception of the function is logged at error level.
//
// Requests come from one thread at a time; the function runs on the task's thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>

#include "clock/clock.h"

class TaskRunner {
public:
    explicit TaskRunner(ShellClock& clock = system_shell_clock());
    // Cancels a waiting task and waits for the last task to end.
    ~TaskRunner();
    TaskRunner(const TaskRunner&) = delete;
    TaskRunner& operator=(const TaskRunner&) = delete;

    // Starts a request; returns once its task has been started (after the previous one ended).
    void run(std::function<void()> function, int64_t delay_ms);

private:
    void cancel();
    void task(const std::function<void()>& function, int64_t delay_ms);

    ShellClock& clock_;
    std::future<void> task_result_;
    std::mutex mutex_;
    std::condition_variable wake_up_;
    std::atomic<bool> cancel_requested_{false};
    std::atomic<bool> running_{false};
};
