// ThreadSpawn<Owner>: starts one thread that runs a member function of its owner. The owner
// sets its own stop flag, wakes its thread and calls join() in its destructor. join() from the
// thread itself throws boost::thread_resource_error ("boost thread: trying joining itself").
// The thread may start running before the constructor (or spawn) has returned: a body that
// touches its ThreadSpawn or the owner's later members first waits for the owner to be ready.
#pragma once

#include <boost/thread/thread.hpp>

template <class Owner>
class ThreadSpawn {
public:
    using Body = void (Owner::*)();

    ThreadSpawn() = default;
    ThreadSpawn(Owner* owner, Body body) : thread_([owner, body] { (owner->*body)(); }) {}
    ThreadSpawn(const ThreadSpawn&) = delete;
    ThreadSpawn& operator=(const ThreadSpawn&) = delete;

    // A thread the owner forgot to join is joined here; never from the thread itself.
    ~ThreadSpawn() {
        if (thread_.joinable() && thread_.get_id() != boost::this_thread::get_id()) thread_.join();
    }

    void spawn(Owner* owner, Body body) {
        thread_ = boost::thread([owner, body] { (owner->*body)(); });
    }

    void join() { thread_.join(); }
    bool joinable() const { return thread_.joinable(); }
    boost::thread::id id() const { return thread_.get_id(); }

private:
    boost::thread thread_;
};
