// The UI events the chats service raises, each a new object per event.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "chats/Chat_Event.h"
#include "chats/Chat_Queries.h"
#include "chats/Chat_Records.h"
#include "root/External_Message.h"

namespace com::corvelant::messenger::lib {

class External_Message_UI_Chats_Updated final : public External_Message {
public:
    External_Message_UI_Chats_Updated(std::vector<chats::Chat_With_Contacts> updated, std::vector<chat::Id> removed)
        : chats(std::move(updated)), removed_chats(std::move(removed)) {}
    int type_id() const override { return 86; }
    std::vector<chats::Chat_With_Contacts> chats;
    std::vector<chat::Id> removed_chats;
};

class External_Message_UI_Chat_Invites_Updated final : public External_Message {
public:
    explicit External_Message_UI_Chat_Invites_Updated(std::vector<chats::Chat_Invite> pending)
        : invites(std::move(pending)) {}
    int type_id() const override { return 87; }
    std::vector<chats::Chat_Invite> invites;
};

class External_Message_UI_Chat_New_Event final : public External_Message {
public:
    explicit External_Message_UI_Chat_New_Event(chats::Chat_Event new_event) : event(std::move(new_event)) {}
    int type_id() const override { return 88; }
    chats::Chat_Event event;
};

class External_Message_UI_Chat_Event_Deleted final : public External_Message {
public:
    External_Message_UI_Chat_Event_Deleted(chat::Id chat, std::string message)
        : chat_id(std::move(chat)), message_id(std::move(message)) {}
    int type_id() const override { return 90; }
    chat::Id chat_id;
    std::string message_id;
};

class External_Message_UI_Chat_All_Chat_Events_Deleted final : public External_Message {
public:
    explicit External_Message_UI_Chat_All_Chat_Events_Deleted(chat::Id chat) : chat_id(std::move(chat)) {}
    int type_id() const override { return 91; }
    chat::Id chat_id;
};

// An own identity was removed from a chat; the chat stays stored until the next chats update.
class External_Message_UI_Removed_From_Chat final : public External_Message {
public:
    External_Message_UI_Removed_From_Chat(chat::Id chat, std::string name, identity::Id remover, std::string remover_name)
        : chat_id(std::move(chat)), chat_name(std::move(name)), remover_identity_id(std::move(remover)),
          remover_name(std::move(remover_name)) {}
    int type_id() const override { return 93; }
    chat::Id chat_id;
    std::string chat_name;
    identity::Id remover_identity_id;
    std::string remover_name;
};

class External_Message_UI_Permission_Groups_Updated final : public External_Message {
public:
    explicit External_Message_UI_Permission_Groups_Updated(std::vector<std::vector<uint8_t>> groups)
        : permission_groups(std::move(groups)) {}
    int type_id() const override { return 94; }
    // Each a serialized permission group, in the reply's order.
    std::vector<std::vector<uint8_t>> permission_groups;
};

}  // namespace com::corvelant::messenger::lib
