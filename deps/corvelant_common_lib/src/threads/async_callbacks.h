// The asynchronous-callback worker: one thread named "asynccallbacks" running an io_context, on
// which the voice library delivers callbacks that must not run on the caller's thread.
// start() while running, and stop() from one of its own jobs, are broken invariants (CRITICAL,
// ends the process); stop() runs what was posted before, then joins. Thread-safe.
#pragma once

#include <boost/asio/io_context.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace com::corvelant3::cv_common {

class AsyncCallbackWorker {
public:
    AsyncCallbackWorker();
    ~AsyncCallbackWorker();
    AsyncCallbackWorker(const AsyncCallbackWorker&) = delete;
    AsyncCallbackWorker& operator=(const AsyncCallbackWorker&) = delete;

    void start();
    void stop();
    bool running() const;

    // Runs `job` on the worker thread; false (job dropped) when the worker is not running.
    bool post(std::function<void()> job);

    std::thread::id thread_id() const;

    // The worker the voice library starts at initialisation and stops at shutdown.
    static AsyncCallbackWorker& instance();

private:
    struct Running;
    mutable std::mutex mutex_;
    std::unique_ptr<Running> running_;
};

}  // namespace com::corvelant3::cv_common
