// Reader/writer lock that prefers writers: once a writer waits, new readers wait too, so a steady
// stream of short readers (audio callbacks) cannot starve a writer (device changes). Readers that
// already hold the lock finish; the writer then runs, then the held-back readers.
// Meets the SharedMutex requirements, so std::shared_lock and std::unique_lock work with it.
// Not recursive: a thread that holds it in either mode must not lock it again.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

class RwLock {
public:
    RwLock() = default;
    RwLock(const RwLock&) = delete;
    RwLock& operator=(const RwLock&) = delete;

    void lock();
    bool try_lock();
    void unlock();

    void lock_shared();
    bool try_lock_shared();
    void unlock_shared();

    // Writers waiting for the lock (for tests and diagnostics).
    uint32_t waitingWriters() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_readers_cv;  // held-back readers wait here
    std::condition_variable m_writers_cv;  // writers wait here for readers to drain
    uint32_t m_readers = 0;
    uint32_t m_waiting_writers = 0;
    bool m_writer = false;
};
