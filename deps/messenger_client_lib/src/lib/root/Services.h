// The eight services of the library. Each is its class with the base hooks until the issue that
// builds it fills it in; list order, chains and lookups are real from now on.
#pragma once

#include <string>

#include "keys/Key_Update_Service.h"
#include "keys/Keys_Service.h"
#include "root/Internal_Service.h"

namespace com::corvelant::messenger::lib {

enum class Service_Kind : int {
    CHATS = 0,
    CONTACTS = 1,
    INCOMING = 2,
    KEYS = 3,
    KEY_UPDATE = 4,
    PRESENCE = 5,
    OUTGOING = 6,
    FILE_STORAGE = 7,
};

// The three entries the key update service calls answer success until their services are
// built; they are virtual so that tests can stand in for them.
namespace chats {
class Chats_Service : public Internal_Service<Chats_Service> {
public:
    using Internal_Service::Internal_Service;
    // Reloads the members (with their public keys) of the private identities' chats.
    virtual void on_chat_contacts_changed(Done_Callback done) { done({}); }
};
}  // namespace chats

namespace contacts {
class Contacts_Service : public Internal_Service<Contacts_Service> {
public:
    Contacts_Service(Client_Root& root, std::string system_identity_id)
        : Internal_Service(root), system_identity_id_(std::move(system_identity_id)) {}
    const std::string& system_identity_id() const { return system_identity_id_; }
    // Reloads the contact list and stores the contacts' public keys.
    virtual void update_contact_list(Done_Callback done) { done({}); }

private:
    std::string system_identity_id_;
};
}  // namespace contacts

namespace incoming {
class Incoming_Service : public Internal_Service<Incoming_Service> {
public:
    using Internal_Service::Internal_Service;
    // Records one of the initial fetches (a bit of the fetch-event mask) as done.
    virtual void on_fetch_event_completed(int event_bit, Done_Callback done) {
        (void)event_bit;
        done({});
    }
};
}  // namespace incoming

namespace presence {
class Presence_Service final : public Internal_Service<Presence_Service> {
public:
    using Internal_Service::Internal_Service;
};
}  // namespace presence

namespace outgoing {
class Outgoing_Service final : public Internal_Service<Outgoing_Service> {
public:
    using Internal_Service::Internal_Service;
};
}  // namespace outgoing

namespace filestorage {
class File_Storage_Service final : public Internal_Service<File_Storage_Service> {
public:
    using Internal_Service::Internal_Service;
};
}  // namespace filestorage

}  // namespace com::corvelant::messenger::lib
