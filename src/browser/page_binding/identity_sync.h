// The identities the connect path, the identity family and the identity import work with, as
// records of the page-call side. They are the synchronised identities of the sync glue
// (MyCorvelant::Sync): nothing is held here, so what is added is kept across starts with the
// other items. Without a glue (no sync engine could be built) the store is empty and refuses
// every change. Any thread; the engine does the locking.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace com::corvelant::client::ui {

class MyCorvelant;

struct IdentityRecord {
    std::string uuid;
    std::string identity;  // the key text the voice library parses
    std::string name;
    std::string nickname;
    std::string phonetic_nickname;
    bool is_default = false;
    int location = 0;  // 0 local, 1 remote (synchronised)
};

// What add_identities did: the records added (with their new uuids) and those refused.
struct IdentityAddResult {
    std::vector<IdentityRecord> added;
    std::vector<IdentityRecord> refused;
};

class IdentitySync {
public:
    // `container` gives the glue's container, or null while there is none.
    explicit IdentitySync(std::function<MyCorvelant*()> container) : container_(std::move(container)) {}

    // Every identity in store order.
    std::vector<IdentityRecord> get_identities() const;
    // With no identity at all, sets up the offline account (a default identity "Default" with
    // `nickname`, and a default hotkey profile); `done` runs afterwards in any case. A library that
    // cannot make an identity leaves the store empty (logged).
    void ensure_default_items(const std::string& nickname, const std::function<void()>& done);
    // Adds one record under a new uuid (tests and tools); answers that uuid, empty when refused.
    std::string add(IdentityRecord record);
    // The record with `uuid`; an empty record when there is none.
    IdentityRecord get_identity(const std::string& uuid) const;
    // Replaces the record with the same uuid; false when there is none.
    bool update_identity(const IdentityRecord& record);
    // Adds each record under a new uuid, in order; one whose key is already stored (or was added
    // earlier in the same list) is refused.
    IdentityAddResult add_identities(std::vector<IdentityRecord> records);
    // Writes the account data kept for the next start (the engine saves or clears it as the
    // keep-session setting says). The requests are counted.
    void store_account_data();
    std::size_t account_data_requests() const { return account_data_requests_.load(); }

private:
    const std::function<MyCorvelant*()> container_;
    std::atomic<std::size_t> account_data_requests_{0};
};

}  // namespace com::corvelant::client::ui
