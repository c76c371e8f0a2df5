#include "task_runner/task_runner.h"

#include <chrono>
#include <exception>

#include "app_logger/app_logger.h"

TaskRunner::TaskRunner(ShellClock& clock) : clock_(clock) {}

TaskRunner::~TaskRunner() { cancel(); }

void TaskRunner::run(std::function<void()> function, int64_t delay_ms) {
    if (running_.load()) cancel();
    running_ = true;
    cancel_requested_ = false;  // it applied to the superseded task only
    task_result_ = std::async(std::launch::async, [this, function = std::move(function), delay_ms] {
        task(function, delay_ms);
    });
}

void TaskRunner::task(const std::function<void()>& function, int64_t delay_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto deadline = clock_.steady_now() + std::chrono::milliseconds(delay_ms);
    while (!cancel_requested_.load() && clock_.steady_now() < deadline) clock_.wait_until(wake_up_, lock, deadline);
    if (!cancel_requested_.load()) {
        try {
            function();
        } catch (const std::exception& e) {
            app_log(spdlog::level::err, "TaskRunner: the delayed task failed: {}", e.what());
        } catch (...) {
            app_log(spdlog::level::err, "TaskRunner: the delayed task failed with an unknown exception");
        }
    }
    running_ = false;
}

void TaskRunner::cancel() {
    if (!task_result_.valid()) return;
    {
        // Under the mutex, so the wake-up cannot fall between the task's check and its wait.
        std::lock_guard<std::mutex> guard(mutex_);
        cancel_requested_ = true;
        wake_up_.notify_one();
    }
    task_result_.wait();
}
