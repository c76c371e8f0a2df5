// The identities the connect path chooses from, until the synchronised identity store lands: kept
// in memory for the life of the process (not across starts). The default identity is made with the
// voice library on first need. Any thread; one lock.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "voice_lib/voice_lib_api.h"

namespace com::corvelant::client::ui {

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
    explicit IdentitySync(VoiceLibApi api) : api_(api) {}

    // Every identity in store order.
    std::vector<IdentityRecord> get_identities() const;
    // With no identity at all, makes the default one ("Default", with `nickname`); `done` runs
    // afterwards in any case. A library that cannot make one leaves the store empty (logged).
    void ensure_default_items(const std::string& nickname, const std::function<void()>& done);
    // Adds a record (tests and the identity import).
    void add(IdentityRecord record);
    // The record with `uuid`; an empty record when there is none.
    IdentityRecord get_identity(const std::string& uuid) const;
    // Replaces the record with the same uuid; false when there is none.
    bool update_identity(const IdentityRecord& record);
    // Adds each record under a new uuid, in order; one whose identity text is already stored (or
    // was added earlier in the same list) is refused.
    IdentityAddResult add_identities(std::vector<IdentityRecord> records);
    // Writes the account data kept for the next start. No account part exists yet, so no one is
    // logged in and there is nothing to write; the requests are counted.
    void store_account_data();
    std::size_t account_data_requests() const;

private:
    const VoiceLibApi api_;
    mutable std::mutex mutex_;
    std::vector<IdentityRecord> identities_;
    std::size_t account_data_requests_ = 0;
};

}  // namespace com::corvelant::client::ui
