// One event of a chat: a text message, a file message or a contacts-history action, with the two
// numbers that order a chat's events. message_order is the chronological key (milliseconds as the
// sender's clock or the server gives them); message_index is the dense position in the chat from 1,
// kept following message_order, by which clients page. An event built for sending carries index -1
// until it is stored.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "chats/Chat_States.h"
#include "identity/Chat_Id.h"
#include "identity/Identity_Id.h"
#include "identity/Message_Id.h"

namespace com::corvelant::messenger::lib::chats {

enum Chat_Event_Type : int32_t { CHAT_MESSAGE = 1, FILE_MESSAGE = 2, CONTACTS_HISTORY = 3 };

struct Chat_Message_Content {
    std::string text;
    int32_t send_state = SEND_STATE_DEFAULT;
    bool deleted = false;

    friend bool operator==(const Chat_Message_Content&, const Chat_Message_Content&) = default;
};

struct File_Message_Content {
    std::string text;
    std::string download_uri;
    std::string thumbnail;
    std::string content_type;
    std::string content_extra;
    int32_t content_size = 0;
    int32_t content_width = 0;
    int32_t content_height = 0;
    int32_t send_state = SEND_STATE_DEFAULT;
    bool deleted = false;

    friend bool operator==(const File_Message_Content&, const File_Message_Content&) = default;
};

// action_type is a Chat_Contacts_History_Action_Type.
struct Contacts_History_Content {
    int32_t action_type = CHAT_CONTACTS_HISTORY_ACTION_TYPE_INVALID;
    std::string contact_name;
    std::string actor_name;
    // Only for CHAT_CONTACTS_HISTORY_ACTION_TYPE_PERMISSION_GROUP_CHANGED.
    int32_t permission_group = 0;

    friend bool operator==(const Contacts_History_Content&, const Contacts_History_Content&) = default;
};

struct Chat_Event {
    chat::Id chat_id;
    // The sender; for a history action the actor.
    identity::Id from_identity;
    // Who the event was delivered to (the sender for an own message); for a history action the
    // contact concerned.
    identity::Id to_identity;
    int64_t message_order = 0;
    int64_t message_index = 0;
    message::Id message_id;
    // A history action reads back with 3 (read).
    int32_t receive_state = 0;
    std::variant<Chat_Message_Content, File_Message_Content, Contacts_History_Content> content;

    friend bool operator==(const Chat_Event&, const Chat_Event&) = default;
};

}  // namespace com::corvelant::messenger::lib::chats
