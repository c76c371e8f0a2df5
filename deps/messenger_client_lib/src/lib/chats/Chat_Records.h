// The records of the chat tables: a chat, one member of a chat (with the keys the server reported
// for it), a pending invitation, and the plain tuples of the permission-group definitions.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "chats/Chat_States.h"
#include "crypto/Key_Records.h"
#include "identity/Chat_Id.h"
#include "identity/Identity_Id.h"
#include "messenger_client_lib/src/lib/time/Time_Point.h"

namespace com::corvelant::messenger::lib::chat {

// The numbers of the back end's chat type.
enum class Type : int32_t { INVALID = 0, PUBLIC = 1, PRIVATE = 2, SECURED_PRIVATE = 3, PEER = 4 };

}  // namespace com::corvelant::messenger::lib::chat

namespace com::corvelant::messenger::lib::chats {

struct Chat {
    chat::Id chat_id;
    std::string name;
    std::chrono::seconds message_ttl{0};
    int32_t required_chat_power = 0;
    chat::Type chat_type = chat::Type::INVALID;
    int32_t default_permission_group = 0;
    identity::Id owner_identity_id;
    // A Chat_Request_State.
    int32_t request_state = CHAT_REQUEST_STATE_INVALID;
    // The serialized meta data message; empty when the chat has none.
    std::vector<uint8_t> meta_data;

    friend bool operator==(const Chat&, const Chat&) = default;
};

struct Chat_Contact {
    chat::Id chat_id;
    identity::Id contact_identity_id;
    std::string contact_name;
    Time_Point join_date{};
    int32_t permission_group = 0;

    friend bool operator==(const Chat_Contact&, const Chat_Contact&) = default;
};

// A member as the server reports it; the store keeps the member, the key store its keys.
struct Chat_Contact_PublicKeys : Chat_Contact {
    std::vector<messenger::keys::Public_Key> public_keys;
};

struct Chat_Invite {
    chat::Id chat_id;
    std::string chat_name;
    identity::Id inviter_identity_id;
    std::string inviter_name;
    identity::Id invitee_identity_id;
    std::string invitee_name;
    Time_Point timestamp{};

    friend bool operator==(const Chat_Invite&, const Chat_Invite&) = default;
};

// (group id, chat the group belongs to or the empty id for the global definitions, serialized
// group message)
using Permission_Group_Row = std::tuple<int32_t, chat::Id, std::vector<uint8_t>>;
// (chat or the empty id, definitions stamp as the server sends it)
using Permission_Timestamp_Row = std::tuple<chat::Id, int64_t>;

}  // namespace com::corvelant::messenger::lib::chats
