/*
 * Queues jobs onto an io_context that one dedicated thread runs. The calls share running_ under
 * mutex_: start() fills it, post() queues only while it is set, and stop() empties it first, then
 * drains and joins. Each start() builds a new context and thread, so the worker can be started
 * again after stop().
 */
#include "threads/async_callbacks.h"

#include <pthread.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include "corvelog/log.h"
#include "threads/library_thread.h"

namespace com::corvelant3::cv_common {

struct AsyncCallbackWorker::Running {
    boost::asio::io_context context;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{context.get_executor()};
    std::thread thread;
};

AsyncCallbackWorker::AsyncCallbackWorker() = default;
AsyncCallbackWorker::~AsyncCallbackWorker() { stop(); }

void AsyncCallbackWorker::start() {
    std::lock_guard lock(mutex_);
    CVLOG_ASSERT_CH(!running_, "asynccallbacks started twice", "", 0);
    auto running = std::make_unique<Running>();
    // The lambda holds the address of the context inside the heap object, which stays the same
    // when running is moved into running_.
    running->thread = std::thread([ctx = &running->context] {
        pthread_setname_np(pthread_self(), "asynccallbacks");
        library_thread::Scope mark;
        ctx->run();
    });
    running_ = std::move(running);
}

void AsyncCallbackWorker::stop() {
    std::unique_ptr<Running> running;
    {
        std::lock_guard lock(mutex_);
        // Taking running_ out ends posting at once. Joining later without mutex_ lets a queued job
        // call post() without a deadlock; that post() returns false.
        running = std::move(running_);
    }
    if (!running) return;
    // A job cannot wait for its own thread to end.
    CVLOG_ASSERT_CH(running->thread.get_id() != std::this_thread::get_id(), "asynccallbacks stopped from itself",
                    "", 0);
    // Without the work guard, run() returns once the queue is empty.
    running->work.reset();
    running->thread.join();
}

bool AsyncCallbackWorker::running() const {
    std::lock_guard lock(mutex_);
    return running_ != nullptr;
}

bool AsyncCallbackWorker::post(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    if (!running_) return false;
    boost::asio::post(running_->context, std::move(job));
    return true;
}

std::thread::id AsyncCallbackWorker::thread_id() const {
    std::lock_guard lock(mutex_);
    return running_ ? running_->thread.get_id() : std::thread::id();
}

AsyncCallbackWorker& AsyncCallbackWorker::instance() {
    static AsyncCallbackWorker* worker = new AsyncCallbackWorker;  // outlives static destruction
    return *worker;
}

}  // namespace com::corvelant3::cv_common
