#include "contacts/Contact_List.h"

#include <unordered_set>

namespace com::corvelant::messenger::lib::contacts {

Contact_Diff diff_contacts(const std::vector<Contact>& old_list, const std::vector<Contact_PublicKeys>& new_list) {
    // Hashed sets: lists of tens of thousands compare in linear time.
    using Id_Set = std::unordered_set<identity::Id, identity::Id_Hasher>;
    Id_Set accepted_before;
    for (const auto& old : old_list) {
        if (old.state == ACCEPTED) accepted_before.insert(old.contact_identity_id);
    }
    Id_Set listed_now;
    for (const auto& fresh : new_list) listed_now.insert(fresh.contact_identity_id);
    Contact_Diff diff;
    for (const auto& fresh : new_list) {
        if (fresh.state == ACCEPTED && accepted_before.count(fresh.contact_identity_id) == 0) {
            diff.added_contacts.push_back(fresh.contact_identity_id);
        }
    }
    for (const auto& old : old_list) {
        if (listed_now.count(old.contact_identity_id) == 0) diff.removed_contacts.push_back(old.contact_identity_id);
    }
    return diff;
}

std::error_code store_contacts(database::Database& database, Contacts_Dao& contacts, keys::Keys_Dao& keys,
                               const identity::Id& system_identity,
                               const std::vector<messenger::keys::Public_Key>& builtin_keys,
                               const std::vector<Contact_PublicKeys>& new_list, int* dropped) {
    database::Scoped_Transaction transaction(database);
    if (auto error = transaction.status()) return error;
    if (auto error = keys.delete_all_public_keys(keys::CONTACTS)) return error;
    std::vector<keys::Identity_Public_Keys> entries;
    entries.push_back({system_identity, builtin_keys});
    for (const auto& contact : new_list) {
        // The key store refuses a whole call holding one such id; the contact store drops it.
        if (!database::is_storable_id(contact.contact_identity_id.id, contact.contact_identity_id.datacenter)) continue;
        // The system identity keeps only its built-in keys.
        if (!system_identity.id.empty() && contact.contact_identity_id.id == system_identity.id) continue;
        entries.push_back({contact.contact_identity_id, contact.public_keys});
    }
    if (auto error = keys.store_contact_public_keys(entries)) return error;
    if (auto error = contacts.replace_contacts(new_list, dropped)) return error;
    return transaction.commit();
}

}  // namespace com::corvelant::messenger::lib::contacts
