// The least a running transfer must move: over each window of `window_ms` at least `min_bytes`.
// Beside the idle time-out, which any byte resets, it ends a peer that keeps a transfer alive
// with a trickle (a byte every few seconds). Pure logic on the caller's clock (nanoseconds); the
// transfer's owner lock guards it.
#pragma once

#include <cstdint>

namespace com::corvelant::commonlib {

class Transfer_Rate_Floor {
public:
    Transfer_Rate_Floor(int64_t window_ms, uint64_t min_bytes) : m_window_ns(window_ms * 1000000), m_min_bytes(min_bytes) {}

    // Called now and then with the bytes moved so far; true once a whole window moved less than
    // the floor. A clock that goes back starts a new window.
    bool too_slow(int64_t now_ns, uint64_t transferred) {
        if (!m_started || now_ns < m_window_start_ns || transferred < m_window_bytes) {
            restart(now_ns, transferred);
            return false;
        }
        if (now_ns - m_window_start_ns < m_window_ns) return false;
        const bool slow = transferred - m_window_bytes < m_min_bytes;
        restart(now_ns, transferred);
        return slow;
    }

private:
    void restart(int64_t now_ns, uint64_t transferred) {
        m_started = true;
        m_window_start_ns = now_ns;
        m_window_bytes = transferred;
    }

    int64_t m_window_ns;
    uint64_t m_min_bytes;
    bool m_started = false;
    int64_t m_window_start_ns = 0;
    uint64_t m_window_bytes = 0;
};

}  // namespace com::corvelant::commonlib
