// What a push client reported, in order, from its connection thread: with bounded waits.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "vivevuzoze_sync_lib/src/lib/push/push_client.h"

namespace push_test {

// The callbacks write from the connection thread while the test thread reads, so all four lists
// share one mutex and readers get copies. The callbacks keep a raw `this`: declare this object
// before the client, so that it is destroyed after it.
class Push_Events {
public:
    // Wires all four callbacks of `client`; "connected:<flag>" is is_connected at the notice.
    void attach(com::corvelant::push::Push_Client& client) {
        // A pointer is captured so that is_connected() is asked at the moment of each notice, not
        // when the callbacks are attached.
        auto* c = &client;
        client.set_on_message([this](const std::string& payload) {
            add(m_messages, payload);
            // The prefix keeps a payload such as "rejected" apart from the notices. Each add()
            // locks on its own, so the timeline is complete only once client.stop() has returned.
            add(m_timeline, "message:" + payload.substr(0, 16));
        });
        client.set_on_connection_changed([this, c] {
            const char* event = c->is_connected() ? "connected:1" : "connected:0";
            add(m_events, event);
            add(m_timeline, event);
        });
        client.set_on_token_rejected([this] {
            add(m_events, "rejected");
            add(m_timeline, "rejected");
        });
        client.set_on_log([this](const std::string& text) { add(m_logs, text); });
    }

    std::vector<std::string> messages() const { return copy(m_messages); }
    std::vector<std::string> events() const { return copy(m_events); }
    // Notices and messages (their first 16 bytes) together, in order.
    std::vector<std::string> timeline() const { return copy(m_timeline); }
    std::vector<std::string> logs() const { return copy(m_logs); }
    size_t count_log(const std::string& text) const {
        std::lock_guard<std::mutex> guard(m_lock);
        return static_cast<size_t>(std::count(m_logs.begin(), m_logs.end(), text));
    }

    // Bounded waits: they only bound a hang.
    bool wait_for_messages(size_t n) const { return wait([&] { return m_messages.size() >= n; }); }
    bool wait_for_log(const std::string& text, size_t times = 1) const {
        // Counts whole-line matches since this object was made, not since the call, so lines
        // logged earlier count towards `times`.
        return wait([&] { return static_cast<size_t>(std::count(m_logs.begin(), m_logs.end(), text)) >= times; });
    }
    bool wait_for_event(const std::string& event) const {
        return wait([&] { return std::find(m_events.begin(), m_events.end(), event) != m_events.end(); });
    }

private:
    void add(std::vector<std::string>& list, std::string value) {
        std::lock_guard<std::mutex> guard(m_lock);
        list.push_back(std::move(value));
        m_changed.notify_all();
    }
    std::vector<std::string> copy(const std::vector<std::string>& list) const {
        // The list comes in by reference and is copied while the lock is held; the guard is
        // released after the return value is built.
        std::lock_guard<std::mutex> guard(m_lock);
        return list;
    }
    template <typename Predicate>
    bool wait(Predicate predicate) const {
        // The predicate runs with m_lock held, so it must read the lists directly: messages() or
        // count_log() would lock the same mutex again.
        std::unique_lock<std::mutex> guard(m_lock);
        // The predicate is checked before sleeping, so a condition that already holds returns at
        // once. After 20 s the result is the predicate's last answer, so false means the event
        // never came.
        return m_changed.wait_for(guard, std::chrono::seconds(20), predicate);
    }

    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    std::vector<std::string> m_messages, m_events, m_logs, m_timeline;
};

}  // namespace push_test
