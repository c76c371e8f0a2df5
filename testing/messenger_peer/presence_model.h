// The back end's presences: one per (identity, device), the newest update of an identity's live
// devices being what its accepted contacts see (invisible shows as offline). A change of what
// contacts see sends them a PRESENCE notice. Presences lapse only when a test expires them, so
// nothing here depends on real time.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "messenger_peer/contacts_model.h"
#include "presence_common.pb.h"

namespace messenger_peer {

class Presence_Model {
public:
    Presence_Model(Model_Host& host, const Contacts_Model& contacts) : host_(host), contacts_(contacts) {}

    std::optional<grpc::Status> apply(const std::string& method, Model_Call& call);
    // Every presence lapses: alive checks answer EXPIRED and contacts see offline.
    void expire_all(const Fault& no_fault);

private:
    struct Entry {
        com::corvelant::messenger::api::Presence presence;
        int64_t updated = 0;
        bool expired = false;
    };
    using Key = std::pair<std::string, std::string>;  // (identity, device guid)

    // What the identity's contacts see.
    com::corvelant::messenger::api::Presence visible(const std::string& identity) const;
    void tell_contacts(const std::string& identity, const Fault& fault);

    Model_Host& host_;
    const Contacts_Model& contacts_;
    std::map<Key, Entry> entries_;
};

}  // namespace messenger_peer
