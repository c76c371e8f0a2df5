// Storing a fetched contact list: the contacts' public keys (with the system identity's built-in
// keys) and the contacts themselves in one transaction, and what changed against the list stored
// before, for the "contacts_updated" event.
#pragma once

#include <system_error>
#include <vector>

#include "contacts/Contacts_Dao.h"
#include "keys/Keys_Dao.h"

namespace com::corvelant::messenger::lib::contacts {

struct Contact_Diff {
    // Accepted now and not accepted before (under any owning identity).
    std::vector<identity::Id> added_contacts;
    // Stored before and no longer listed in any state.
    std::vector<identity::Id> removed_contacts;
};

Contact_Diff diff_contacts(const std::vector<Contact>& old_list, const std::vector<Contact_PublicKeys>& new_list);

// All or nothing: on failure the stored keys and contacts are those of before. Entries the
// contact store drops (repeats, ids that cannot be stored) bring no keys either; `dropped` counts
// them.
[[nodiscard]] std::error_code store_contacts(database::Database& database, Contacts_Dao& contacts,
                                             keys::Keys_Dao& keys, const identity::Id& system_identity,
                                             const std::vector<messenger::keys::Public_Key>& builtin_keys,
                                             const std::vector<Contact_PublicKeys>& new_list, int* dropped = nullptr);

}  // namespace com::corvelant::messenger::lib::contacts
