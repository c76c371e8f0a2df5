// The contacts service (kind 1): the contact lists of the account's identities fetched and stored
// with the contacts' keys, the contact commands (58 to 70) and the invitations. Worker thread only.
//
// Fetches run one at a time: a request for a fetch while one is outstanding is answered by exactly
// one further fetch started when it ends, so an older list never overwrites a newer one.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "contacts/Contacts_Dao.h"
#include "contacts/Invitation_Rules.h"
#include "messenger_client_lib/src/lib/errors/Log_Line.h"
#include "root/Internal_Service.h"

namespace com::corvelant::messenger::api::contacts {
class GetContactListReturn;
}

namespace com::corvelant::messenger::lib::contacts {

class Contacts_Service : public Internal_Service<Contacts_Service> {
public:
    Contacts_Service(Client_Root& root, std::string system_identity_id);
    ~Contacts_Service() override;

    void on_client_init(Done_Callback done) override;
    void create_tables() override;
    void migrate_tables(int stored_version) override;

    const std::string& system_identity_id() const { return system_identity_id_; }
    // The system identity on the account's datacenter; empty when that cannot be read.
    identity::Id get_system_identity();

    // Reloads the contact list and stores the contacts' public keys.
    virtual void update_contact_list(Done_Callback done);
    // A contact list reply: stored with its keys, "contacts_updated" against `old_list` (only when
    // stored), fetch bit 1 reported. Public for the benchmark.
    void handle_contact_list_reply(const std::error_code& e, const api::contacts::GetContactListReturn& reply,
                                   const std::vector<Contact>& old_list, Done_Callback done);
    // Keys (the system identity's built-in ones first) and contacts, all or nothing.
    std::error_code store_contacts(const std::vector<Contact_PublicKeys>& contacts);

    void accept_contact(const identity::Id& identity, const identity::Id& contact, Done_Callback callback);
    void reject_contact(const identity::Id& identity, const identity::Id& contact, Done_Callback callback);
    void cancel_invitation(const identity::Id& identity, const identity::Id& contact, Done_Callback callback);
    void remove_contact(const identity::Id& identity, const identity::Id& contact, Done_Callback callback);
    void update_contact(const identity::Id& identity, const identity::Id& contact, const std::string& new_display_name,
                        Done_Callback callback);

    // ---- invitations ----
    void invite_contact(const identity::Id& identity, const contact::Invite_Command_Target& target,
                        Done_Callback callback);
    bool is_repeated_invitation(const contact::Invite_Command_Target& target) const {
        return guard_.is_repeated_invitation(target);
    }
    void invite_contact_by_alias(const identity::Id& identity, const contact::Lookup_Contact& lookup,
                                 Done_Callback callback);
    void invite_contact_by_mycvid(const identity::Id& identity, const contact::My_Corvelant_ID_Name_Domain& target,
                                  Done_Callback callback);
    void lookup_contact(const contact::Lookup_Contact& lookup,
                        std::function<void(std::error_code, contact::Lookup_Contact_Result)> callback);
    void send_invitation(const identity::Id& identity, const contact::Invite_Contact_Target& target,
                         Done_Callback callback);

    // The repeat guard's clock (the system clock by default); resets the guard.
    void set_invitation_clock(Invitation_Guard::Clock clock) { guard_ = Invitation_Guard(std::move(clock)); }
    Contacts_Dao& dao() { return *dao_; }

private:
    void start_update(Done_Callback done);
    void finish_update();
    void report_fetch(Done_Callback completion);
    void register_external_messages();

    std::unique_ptr<Contacts_Dao> dao_;
    mutable Log_Source logger_;
    Invitation_Guard guard_;
    std::string system_identity_id_;
    bool updating_ = false;
    std::vector<Done_Callback> waiting_;
};

}  // namespace com::corvelant::messenger::lib::contacts
