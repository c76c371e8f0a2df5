// A log sink for tests: keeps every entry written while it lives, from any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "corvelog/log.h"

class LogCapture final : public LogBase {
public:
    struct Entry {
        int level;
        std::string channel;
        uint64_t id;
        std::string message;
    };

    LogCapture() { registerSink(); }
    ~LogCapture() override { unregisterSink(); }

    void write(const LogEntry& entry) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_entries.push_back({entry.level, std::string(entry.channel), entry.id, std::string(entry.message)});
    }

    std::vector<Entry> entries() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_entries;
    }

    // Some message contains `text`.
    bool contains(std::string_view text) const {
        std::lock_guard<std::mutex> guard(m_lock);
        for (const auto& e : m_entries)
            if (e.message.find(text) != std::string::npos) return true;
        return false;
    }

    // An entry with exactly this level, channel and message.
    bool has(int level, std::string_view channel, std::string_view message) const {
        std::lock_guard<std::mutex> guard(m_lock);
        for (const auto& e : m_entries)
            if (e.level == level && e.channel == channel && e.message == message) return true;
        return false;
    }

private:
    mutable std::mutex m_lock;
    std::vector<Entry> m_entries;
};
