/*
 * Tests the helpers that run work on other threads and the observer that pauses and resumes
 * registered actions. The thread tests share one pattern: work is handed to a second thread, and
 * results are read after a join, a stop or a future has ordered the two threads. The observer
 * tests count calls and destructions in a Calls object that outlives the actions. They cover both
 * kinds of registration, one where the observer owns a reference and one where it holds a weak
 * entry.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/thread/exceptions.hpp>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "threads/async_callbacks.h"
#include "threads/background_action.h"
#include "threads/io_service_handler.h"
#include "threads/thread_spawn.h"

namespace {

using namespace com::corvelant3::cv_common;

// The owner pattern: own stop flag, wake, join in the destructor.
class Worker {
public:
    // The thread starts in the initializer list and can enter body() before thread_ is fully
    // constructed. ready_ is set after that point, and body() waits for it before it touches
    // thread_.
    Worker() : thread_(this, &Worker::body) {
        {
            std::lock_guard lock(mutex_);
            ready_ = true;
        }
        wake_.notify_all();
    }
    ~Worker() {
        {
            // The flag is set under the mutex so that it cannot change between the waiting
            // thread's check and its sleep, which would lose the wake-up. The join then has to
            // finish before the members used by body() are destroyed.
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    // A promise hands out its future once; a second call would throw.
    std::future<std::string> selfJoinResult() { return selfJoin_.get_future(); }

private:
    void body() {
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return ready_; });
        }
        // Boost reports a thread joining itself by throwing thread_resource_error. The promise is
        // set on both paths, since the test blocks on the future.
        try {
            thread_.join();
            selfJoin_.set_value("joined");
        } catch (const boost::thread_resource_error& e) {
            selfJoin_.set_value(e.what());
        }
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stop_; });
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    bool ready_ = false;
    std::promise<std::string> selfJoin_;
    ThreadSpawn<Worker> thread_;  // last: starts after the members it uses exist
};

TEST(ThreadSpawn, OwnerStopsAndJoinsAndSelfJoinIsAnError) {
    auto worker = std::make_unique<Worker>();
    EXPECT_NE(worker->selfJoinResult().get().find("trying joining itself"), std::string::npos);
    worker.reset();  // returns only after the thread has ended
}

TEST(IOServiceHandler, JobsRunInOrderOnItsThreadAndAllRunBeforeDestruction) {
    std::vector<int> order;
    std::thread::id jobThread;
    std::thread::id handlerThread;
    {
        // The inner scope matters: leaving it destroys the handler, which must finish the jobs and
        // join its thread. That is why order and jobThread can be read afterwards without a lock,
        // and why they are declared outside.
        IO_Service_Handler io;
        handlerThread = io.thread_id();
        for (int i = 0; i < 200; ++i)
            boost::asio::post(io.get_io_context(), [&, i] {
                order.push_back(i);
                jobThread = std::this_thread::get_id();
            });
    }
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
    EXPECT_EQ(jobThread, handlerThread);
    EXPECT_NE(jobThread, std::this_thread::get_id());
}

TEST(IOServiceHandler, PendingTimerKeepsTheJoinWaiting) {
    bool fired = false;
    {
        IO_Service_Handler io;
        // The handler holds a reference to its own timer. Without it the timer would be destroyed
        // at the end of the scope, before io, and its wait would end with an error, leaving fired
        // false.
        auto timer = std::make_shared<boost::asio::steady_timer>(io.get_io_context(), std::chrono::milliseconds(5));
        timer->async_wait([&fired, timer](const boost::system::error_code& ec) { fired = !ec; });
    }
    EXPECT_TRUE(fired);
}

TEST(AsyncCallbacks, RunsJobsOnItsNamedThreadAndDrainsOnStop) {
    AsyncCallbackWorker worker;
    // Before start() a job is refused with false and not queued for later.
    EXPECT_FALSE(worker.post([] {}));
    worker.start();
    std::promise<std::string> name;
    ASSERT_TRUE(worker.post([&] {
        // Linux limits a thread name to 15 characters and a terminating zero; the expected name
        // has 14 and fits uncut.
        char buffer[32] = {};
        pthread_getname_np(pthread_self(), buffer, sizeof buffer);
        name.set_value(buffer);
    }));
    EXPECT_EQ(name.get_future().get(), "asynccallbacks");
    // A plain int is enough because the jobs change it on the one worker thread and the test reads
    // it after stop() has drained them.
    int ran = 0;
    for (int i = 0; i < 50; ++i) worker.post([&ran] { ++ran; });
    worker.stop();
    EXPECT_EQ(ran, 50);
    EXPECT_FALSE(worker.running());
    worker.start();  // a stopped worker starts again
    EXPECT_TRUE(worker.running());
}

TEST(AsyncCallbacksDeathTest, SecondStartEndsTheProcess) {
    // The statement runs in a child process, so the exit does not end the test program. The test
    // fails if the second start() returns normally.
    EXPECT_EXIT(
        {
            AsyncCallbackWorker worker;
            worker.start();
            worker.start();
        },
        ::testing::ExitedWithCode(1), "");
}

struct Calls {
    int pauses = 0;
    int resumes = 0;
    int destroyed = 0;
    // Starts at a value other than the expected 0, so a destructor that never recorded the size
    // would be noticed.
    std::size_t registeredAtDestruction = 99;
};

class Action : public IBackground_Action {
public:
    Action(Calls& calls, Background_Action_Observer* observer = nullptr) : calls_(calls), observer_(observer) {}
    ~Action() override {
        ++calls_.destroyed;
        // Records whether the action is still registered while it is being destroyed. An observer
        // passed in must therefore still exist at that moment.
        if (observer_) calls_.registeredAtDestruction = observer_->size();
    }
    void pause() override { ++calls_.pauses; }
    void resume() override { ++calls_.resumes; }

private:
    Calls& calls_;
    Background_Action_Observer* observer_;
};

TEST(BackgroundActionObserver, AddAndRemoveHandTheSharedReferenceBack) {
    Background_Action_Observer observer;
    Calls calls;
    auto action = std::make_shared<Action>(calls);
    Action* address = action.get();
    observer.add(address, action);
    // This drops the test's own reference, so the checks that follow depend on the one held by the
    // observer.
    action.reset();  // the observer keeps it alive
    EXPECT_EQ(calls.destroyed, 0);
    observer.pause_all();
    EXPECT_EQ(calls.pauses, 1);

    EXPECT_EQ(observer.remove(reinterpret_cast<const void*>(0x10)), nullptr);  // unknown: nothing changes
    EXPECT_EQ(observer.size(), 1u);
    auto back = observer.remove(address);
    EXPECT_EQ(back.get(), address);
    EXPECT_EQ(observer.size(), 0u);
    back.reset();
    EXPECT_EQ(calls.destroyed, 1);
}

TEST(BackgroundActionObserver, CreateAndRegisterKeepsAWeakEntryThatTheDeleterRemovesFirst) {
    Background_Action_Observer observer;
    Calls calls;
    // The caller holds the owning reference here. The deleter removes the entry before it destroys
    // the object, so pause_all cannot reach an action whose destructor is running; ~Action sees a
    // size of 0.
    auto action = observer.create_and_register<Action>(calls, &observer);
    EXPECT_EQ(observer.size(), 1u);
    observer.pause_all();
    action->stop();  // stop is pause
    observer.resume_all();
    // One pause comes from pause_all and one from stop().
    EXPECT_EQ(calls.pauses, 2);
    EXPECT_EQ(calls.resumes, 1);
    action.reset();
    EXPECT_EQ(calls.destroyed, 1);
    EXPECT_EQ(calls.registeredAtDestruction, 0u);
    observer.pause_all();  // nothing left to reach
    EXPECT_EQ(calls.pauses, 2);
}

TEST(BackgroundActionObserver, ActionMayOutliveTheObserver) {
    Calls calls;
    std::shared_ptr<Action> action;
    {
        Background_Action_Observer observer;
        // No observer is passed to the action, because ~Action would call size() on an object that
        // is already gone. The deleter, too, has to cope with the observer having ended first.
        action = observer.create_and_register<Action>(calls);
    }
    action.reset();
    EXPECT_EQ(calls.destroyed, 1);
}

}  // namespace
