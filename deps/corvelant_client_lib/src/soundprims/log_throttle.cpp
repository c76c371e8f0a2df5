/*
 * Limits repeated log messages by remembering, per key, the tick at which one was last written.
 * Time here is only the count of tick() calls, so without them a key that has been written once
 * stays quiet.
 */
#include "soundprims/log_throttle.h"

#include <limits>

#include "corvelog/log.h"

Log_Throttle::Log_Throttle(uint64_t interval, uint64_t startTick) : m_interval(interval), m_tick(startTick) {}

void Log_Throttle::emit(const std::string& message, int32_t level) const { writeLogEntry(message, level, "", 0); }

void Log_Throttle::tick() {
    if (m_tick == std::numeric_limits<uint64_t>::max()) {
        // The counter restarts: flush what is remembered so that no key stays silenced for ever.
        for (const auto& [key, entry] : m_entries) {
            if (entry.lastTick != 0) emit(entry.message, entry.level);
        }
        m_entries.clear();
        m_tick = 0;
        return;
    }
    ++m_tick;
}

// With interval 10, a key written at tick 5 is written again from tick 16 on. A held-back message
// is dropped and leaves lastTick alone, so a steady stream still gets through once per interval.
void Log_Throttle::log(const std::string& key, const std::string& message, int32_t level) {
    if (level == 0) {
        emit(message, level);
        return;
    }
    auto it = m_entries.find(key);
    if (it == m_entries.end()) {
        m_entries.emplace(key, Entry{m_tick, level, message});
        emit(message, level);
        return;
    }
    if (m_tick > it->second.lastTick + m_interval) {
        emit(message, level);
        it->second = Entry{m_tick, level, message};
    }
}
