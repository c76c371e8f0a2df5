// Writes a message per key at most once per interval of ticks. The owner ticks it once per pushed
// block; level 0 messages always pass. Not thread-safe: one owner thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>

class Log_Throttle {
public:
    // The start tick lets a test begin near the counter's wrap.
    explicit Log_Throttle(uint64_t interval, uint64_t startTick = 0);

    void tick();
    void log(const std::string& key, const std::string& message, int32_t level);

    uint64_t currentTick() const { return m_tick; }

private:
    struct Entry {
        uint64_t lastTick;
        int32_t level;
        std::string message;
    };

    void emit(const std::string& message, int32_t level) const;

    std::map<std::string, Entry> m_entries;
    uint64_t m_interval;
    uint64_t m_tick;
};
