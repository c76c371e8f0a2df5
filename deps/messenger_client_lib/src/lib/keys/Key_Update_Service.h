// The service that keeps every private identity's own key pairs (IDENTITY_ENCRYPT and
// IDENTITY_SIGN) present, backed up and published (kind 4), and refreshes contacts' public keys
// when the back end announces key changes. It has no tables and no timer. Worker thread only.
//
// A push that failed leaves the "_Metadata" key "keys_unpublished" set: while it is set every run
// uploads and publishes all own pairs again, so new pairs are never left unpublished.
#pragma once

#include <system_error>
#include <vector>

#include "crypto/Key_Records.h"
#include "root/Internal_Service.h"

namespace com::corvelant::messenger::lib::keys {

class Key_Update_Service final : public Internal_Service<Key_Update_Service> {
public:
    explicit Key_Update_Service(Client_Root& root);
    ~Key_Update_Service() override;

    // After the login's private-data pull: maintain_own_keys, then the keys fetch event is
    // recorded with the inbox service whatever the outcome; `done` gets the key step's outcome.
    void on_private_data_pulled(Done_Callback done);
    void maintain_own_keys(Done_Callback done);
    // On a key-update notice: reload the contact list, then the chats' members.
    void pull_updated_contact_public_keys(Done_Callback done);

    const std::vector<Key_Usage>& usages_to_maintain() const { return usages_to_maintain_; }

private:
    void push_local_public_and_private_keys(std::vector<messenger::keys::Identity_Keys> pairs, Done_Callback done);
    void push_public_keys_to_contacts(std::vector<Identity_Public_Keys> keys, Done_Callback done);

    std::vector<Key_Usage> usages_to_maintain_;
};

}  // namespace com::corvelant::messenger::lib::keys
