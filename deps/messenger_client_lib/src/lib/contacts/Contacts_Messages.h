// The contact commands of the application layer, their replies and the "contacts_updated" event.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "contacts/Contacts_Dao.h"
#include "contacts/Invitation_Rules.h"
#include "root/External_Message.h"

namespace com::corvelant::messenger::lib {

class External_Message_Contacts_Get_Contact_List final : public External_Message {
public:
    explicit External_Message_Contacts_Get_Contact_List(std::vector<identity::Id> ids = {})
        : identity_ids(std::move(ids)) {}
    int type_id() const override { return 58; }
    // Empty: the contacts of every identity.
    std::vector<identity::Id> identity_ids;
};

class External_Message_Contacts_Get_Contact_List_Return final : public External_Message_Return {
public:
    External_Message_Contacts_Get_Contact_List_Return(std::error_code e, std::vector<contacts::Contact> list)
        : External_Message_Return(e), contacts(std::move(list)) {}
    int type_id() const override { return 59; }
    std::vector<contacts::Contact> contacts;
};

class External_Message_Contacts_Invite_Contact final : public External_Message {
public:
    External_Message_Contacts_Invite_Contact(identity::Id acting, contact::Invite_Command_Target invitee)
        : identity(std::move(acting)), target(std::move(invitee)) {}
    int type_id() const override { return 60; }
    identity::Id identity;
    contact::Invite_Command_Target target;
};

// A command naming the acting identity and the other side.
template <int Type>
class External_Message_Contact_Command final : public External_Message {
public:
    External_Message_Contact_Command(identity::Id acting, identity::Id other, std::string name = {})
        : identity(std::move(acting)), contact_identity(std::move(other)), new_display_name(std::move(name)) {}
    int type_id() const override { return Type; }
    identity::Id identity;
    identity::Id contact_identity;
    // Only for the update command (70).
    std::string new_display_name;
};

using External_Message_Contacts_Accept_Contact = External_Message_Contact_Command<62>;
using External_Message_Contacts_Reject_Contact = External_Message_Contact_Command<64>;
using External_Message_Contacts_Cancel_Invitation = External_Message_Contact_Command<66>;
using External_Message_Contacts_Remove_Contact = External_Message_Contact_Command<68>;
using External_Message_Contacts_Update_Contact = External_Message_Contact_Command<70>;

// The reply of commands 60 to 70: the type id is the command's plus one.
template <int Type>
class External_Message_Contact_Return final : public External_Message_Return {
public:
    using External_Message_Return::External_Message_Return;
    int type_id() const override { return Type; }
};

using External_Message_Contacts_Invite_Contact_Return = External_Message_Contact_Return<61>;
using External_Message_Contacts_Accept_Contact_Return = External_Message_Contact_Return<63>;
using External_Message_Contacts_Reject_Contact_Return = External_Message_Contact_Return<65>;
using External_Message_Contacts_Cancel_Invitation_Return = External_Message_Contact_Return<67>;
using External_Message_Contacts_Remove_Contact_Return = External_Message_Contact_Return<69>;
using External_Message_Contacts_Update_Contact_Return = External_Message_Contact_Return<71>;

class External_Message_UI_Contacts_Updated final : public External_Message {
public:
    int type_id() const override { return 92; }
    // The whole new list, every identity and state, in the server's order.
    std::vector<contacts::Contact> contacts;
    std::vector<identity::Id> added_contacts;
    std::vector<identity::Id> removed_contacts;
};

}  // namespace com::corvelant::messenger::lib
