// Internal_Alive_Check: the pending account-side requests of one connection, each an entry that
// its reply function shares. When the connection ends every listed entry is cancelled, so a reply
// that still runs finds out that its connection is gone. Entry ids count up from 0 (wrapping to 0
// before -1). Any thread; the mutex is held only for the list operations.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class Internal_Alive_Check {
public:
    struct Entry {
        explicit Entry(int64_t entry_id) : id(entry_id) {}
        std::atomic<bool> cancelled{false};
        const int64_t id;
    };

    Internal_Alive_Check() = default;
    Internal_Alive_Check(const Internal_Alive_Check&) = delete;
    Internal_Alive_Check& operator=(const Internal_Alive_Check&) = delete;

    std::shared_ptr<Entry> add_entry();
    // Unlists the first entry with the same id; an entry no longer listed is ignored.
    void remove_entry(const std::shared_ptr<Entry>& entry);
    // How many requests are waiting for their reply.
    size_t pending_entries() const;

protected:
    // Cancels every entry still listed.
    ~Internal_Alive_Check();

private:
    mutable std::mutex m_alive_mutex;
    int64_t m_entry_counter = 0;
    std::vector<std::shared_ptr<Entry>> m_entries;
};
