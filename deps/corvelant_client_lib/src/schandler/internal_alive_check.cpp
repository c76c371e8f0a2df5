/*
 * Hands out numbered entries, lists them under one mutex, and flags those still listed when the
 * object is destroyed.
 */
#include "schandler/internal_alive_check.h"

#include <algorithm>
#include <cstdint>

std::shared_ptr<Internal_Alive_Check::Entry> Internal_Alive_Check::add_entry() {
    std::lock_guard<std::mutex> guard(m_alive_mutex);
    auto entry = std::make_shared<Entry>(m_entry_counter);
    // Wraps as two's complement would, without the signed overflow.
    m_entry_counter = m_entry_counter == INT64_MAX ? INT64_MIN : m_entry_counter + 1;
    // The new entry already took the old value, so this adjusts only the next id. After INT64_MAX
    // the counter runs up through the negatives, and the id after -2 is 0, so no entry gets -1.
    if (m_entry_counter == -1) m_entry_counter = 0;
    m_entries.push_back(entry);
    return entry;
}

void Internal_Alive_Check::remove_entry(const std::shared_ptr<Entry>& entry) {
    if (!entry) return;
    std::lock_guard<std::mutex> guard(m_alive_mutex);
    auto found = std::find_if(m_entries.begin(), m_entries.end(),
                              [&](const std::shared_ptr<Entry>& listed) { return listed->id == entry->id; });
    if (found != m_entries.end()) m_entries.erase(found);
}

size_t Internal_Alive_Check::pending_entries() const {
    std::lock_guard<std::mutex> guard(m_alive_mutex);
    return m_entries.size();
}

Internal_Alive_Check::~Internal_Alive_Check() {
    std::vector<std::shared_ptr<Entry>> ending;
    {
        std::lock_guard<std::mutex> guard(m_alive_mutex);
        ending.swap(m_entries);
    }
    // The list was swapped out under the lock, so the flags are set with the mutex free. A reply
    // function's own reference keeps its entry readable after this object is gone.
    for (const auto& entry : ending) entry->cancelled.store(true);
}
