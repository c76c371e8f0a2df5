/*
 * Admits either many readers or one writer, with all state under m_mutex and a separate condition
 * variable for each side. Queued writers hold back new readers, so a thread that already has the
 * shared lock must not take it again: it could wait for a writer that waits for it.
 */
#include "rwlock/rw_lock.h"

void RwLock::lock() {
    std::unique_lock guard(m_mutex);
    // Raised before waiting, so new readers stop while present ones drain.
    ++m_waiting_writers;
    m_writers_cv.wait(guard, [this] { return !m_writer && m_readers == 0; });
    --m_waiting_writers;
    m_writer = true;
}

bool RwLock::try_lock() {
    std::lock_guard guard(m_mutex);
    if (m_writer || m_readers != 0) return false;
    m_writer = true;
    return true;
}

void RwLock::unlock() {
    {
        std::lock_guard guard(m_mutex);
        m_writer = false;
    }
    // A further writer goes first; readers re-check and wait again while one is queued.
    m_writers_cv.notify_one();
    m_readers_cv.notify_all();
}

void RwLock::lock_shared() {
    std::unique_lock guard(m_mutex);
    m_readers_cv.wait(guard, [this] { return !m_writer && m_waiting_writers == 0; });
    ++m_readers;
}

bool RwLock::try_lock_shared() {
    std::lock_guard guard(m_mutex);
    if (m_writer || m_waiting_writers != 0) return false;
    ++m_readers;
    return true;
}

void RwLock::unlock_shared() {
    bool last;
    {
        std::lock_guard guard(m_mutex);
        last = --m_readers == 0;
    }
    // Earlier leavers cannot unblock a writer.
    if (last) m_writers_cv.notify_one();
}

uint32_t RwLock::waitingWriters() const {
    std::lock_guard guard(m_mutex);
    return m_waiting_writers;
}
