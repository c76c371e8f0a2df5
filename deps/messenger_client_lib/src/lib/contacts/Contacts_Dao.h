// The contact lists of the account's identities, one row per (owning identity, contact), replaced
// whole after every fetch. The contacts' keys live in the key tables. Worker thread only; no lock.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include "crypto/Key_Records.h"
#include "database/Database.h"
#include "messenger_client_lib/src/lib/errors/Log_Line.h"
#include "identity/Identity_Id.h"
#include "messenger_client_lib/src/lib/time/Time_Point.h"

namespace com::corvelant::messenger::lib::contacts {

// 0 invalid, 1 accepted, 2 invitation sent, 3 invitation received; kept as received.
enum Contact_State : int32_t { INVALID = 0, ACCEPTED = 1, INVITE_OUT = 2, INVITE_IN = 3 };

struct Contact {
    virtual ~Contact() = default;

    identity::Id identity_id;
    identity::Id contact_identity_id;
    int32_t state = INVALID;
    std::string display_name;
    std::string alias;
    std::string mycv_id;
    // Stored as whole seconds.
    Time_Point add_time{};
    // Stored joined with ":"; an id holding ":" reads back as two.
    std::vector<std::string> invitation_ids;

    bool operator==(const Contact& other) const {
        return identity_id == other.identity_id && contact_identity_id == other.contact_identity_id &&
               state == other.state && display_name == other.display_name && alias == other.alias &&
               mycv_id == other.mycv_id && add_time == other.add_time && invitation_ids == other.invitation_ids;
    }
};

// A contact as it arrived with the list, with its keys, until it is stored.
struct Contact_PublicKeys : Contact {
    std::vector<messenger::keys::Public_Key> public_keys;
};

class Contacts_Dao final : public database::Dao {
public:
    explicit Contacts_Dao(database::Database* database);

    // Throws std::logic_error "Failed to create table Contacts".
    void create_tables() override;
    // One shape in every version.
    void migrate_tables(int) override {}

    // NOT_FOUND (1003) without a row.
    std::tuple<std::error_code, Contact> get_contact(const identity::Id& identity, const identity::Id& contact);
    // The contacts of the identities, of all for an empty list; a failed read is reported.
    std::tuple<std::error_code, std::vector<Contact>> get_contact_list(const std::vector<identity::Id>& identities);

    // Afterwards the table holds exactly these contacts, or, on failure, what it held before. A
    // later entry for a pair already in the list and an entry whose ids could not be read back are
    // dropped with a WARNING; `dropped` (if given) receives how many.
    [[nodiscard]] std::error_code replace_contacts(const std::vector<Contact>& contacts, int* dropped = nullptr);
    [[nodiscard]] std::error_code replace_contacts(const std::vector<Contact_PublicKeys>& contacts,
                                                   int* dropped = nullptr);

private:
    std::error_code replace(const std::vector<const Contact*>& contacts, int* dropped);
    std::error_code insert_contacts(const std::vector<const Contact*>& contacts);

    mutable Log_Source logger_;
};

}  // namespace com::corvelant::messenger::lib::contacts
