// The presence commands of the application layer, their replies and the "presence_updated" event.
#pragma once

#include <string>
#include <vector>

#include "messenger_client_lib/src/lib/presence/Presence_Dao.h"
#include "root/External_Message.h"

namespace com::corvelant::messenger::lib {

// Asks to change one own identity's presence. The number 82 picks the handler and the handler then
// casts to this class, so number and class must change together.
class External_Message_Presence_Own_Update final : public External_Message {
public:
    External_Message_Presence_Own_Update(presence::Presence new_presence, identity::Id own)
        : presence(std::move(new_presence)), identity(std::move(own)) {}
    int type_id() const override { return 82; }
    presence::Presence presence;
    identity::Id identity;
};

// Answers 82 with an error code alone; an empty code means the back end took the change.
class External_Message_Presence_Own_State_Update_Return final : public External_Message_Return {
public:
    using External_Message_Return::External_Message_Return;
    int type_id() const override { return 83; }
};

// Asks for the contacts' presences as seen by one own identity; handled under 84 with the same
// cast check as 82.
class External_Message_Presence_Get_Presence_Of_All_Contacts final : public External_Message {
public:
    explicit External_Message_Presence_Get_Presence_Of_All_Contacts(identity::Id id) : identity(std::move(id)) {}
    int type_id() const override { return 84; }
    identity::Id identity;
};

// Answers 84. The list is empty on an error, and on success it can be shorter than the back end's,
// as entries of unknown state are left out.
class External_Message_Presence_Get_Presence_Of_All_Contacts_Return final : public External_Message_Return {
public:
    External_Message_Presence_Get_Presence_Of_All_Contacts_Return(std::error_code e,
                                                                  std::vector<presence::Contact_Presence> list)
        : External_Message_Return(e), presences(std::move(list)) {}
    int type_id() const override { return 85; }
    std::vector<presence::Contact_Presence> presences;
};

// "presence_updated": the serialized ContactPresence of the change.
class External_Message_Ui_Presence_Changed final : public External_Message {
public:
    // The bytes are empty when the pushed message could not be serialized.
    explicit External_Message_Ui_Presence_Changed(std::string serialized) : bytes(std::move(serialized)) {}
    int type_id() const override { return 5; }
    std::string bytes;
};

}  // namespace com::corvelant::messenger::lib
