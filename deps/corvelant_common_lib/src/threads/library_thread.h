// Which threads belong to the voice library, and a way to finish work away from them.
//
// A user callback runs on one of the library's own threads (UDP I/O, timer, callback worker, I/O
// service, audio) and may destroy the object that called it, or the whole library. Destroying
// either joins those threads, which the calling thread cannot do for itself. So each such thread
// marks itself (Scope), and a destruction that finds itself on a marked thread hands the final
// step to a fresh unmarked thread (runDetached) instead of running it in place.
//
// Header-only; any thread.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace library_thread {

inline int& depth() {
    thread_local int marks = 0;
    return marks;
}

// Marks the calling thread as a library thread for the scope's life (scopes nest).
class Scope {
public:
    Scope() { ++depth(); }
    ~Scope() { --depth(); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
};

inline bool onLibraryThread() { return depth() > 0; }

namespace detail {
struct Detached {
    std::mutex lock;
    std::condition_variable idle;
    int running = 0;
};
inline Detached& detached() {
    static Detached* state = new Detached;  // outlives static destruction: jobs may still end then
    return *state;
}
}  // namespace detail

// Runs `job` on a new, unmarked thread of its own; returns at once.
inline void runDetached(std::function<void()> job) {
    auto& state = detail::detached();
    {
        std::lock_guard<std::mutex> guard(state.lock);
        ++state.running;
    }
    std::thread([job = std::move(job)]() mutable {
        job();
        job = nullptr;
        auto& s = detail::detached();
        std::lock_guard<std::mutex> guard(s.lock);
        if (--s.running == 0) s.idle.notify_all();
    }).detach();
}

// Waits until every job handed to runDetached has ended. Not from such a job.
inline void waitForDetached() {
    auto& state = detail::detached();
    std::unique_lock<std::mutex> guard(state.lock);
    state.idle.wait(guard, [&] { return state.running == 0; });
}

}  // namespace library_thread
