// The numbers the chats service and its store keep and send for a message's send state, a chat's
// request state, a member-history action, the combined chats request and the ways to delete a
// message. Each is the number stored in the chat tables or carried on the wire; none may change.
#pragma once

#include <cstdint>

namespace com::corvelant::messenger::lib::chats {

// How far an own message has travelled towards its recipients: the events' send_state column,
// the state of "message_send_state_update", and the same numbers as the page's MessageSendState.
// A stored send state only rises. A message received from someone else is stored as SEND_BY_USER.
enum Send_State : int32_t {
    // Not a send state: the content is no message, or no new state was reached.
    SEND_STATE_DEFAULT = 0,
    // Stored on this device, not yet accepted by the back end.
    ONLY_THIS_DEVICE = 1,
    // Accepted by the back end.
    SEND_BY_USER = 2,
    // Every recipient confirmed at least the reception.
    RECEIVED_BY_ALL_RECIPIENTS = 3,
    // Every recipient confirmed the reading.
    READ_BY_ALL_RECIPIENTS = 4,
};

// A chat's request state as the back end reports it (the schema's ChatRequestState) and the
// Chats table's request_state column keeps it: OK and ERROR as they are, any other number as
// INVALID.
enum Chat_Request_State : int32_t {
    CHAT_REQUEST_STATE_INVALID = 0,
    CHAT_REQUEST_STATE_OK = 1,
    CHAT_REQUEST_STATE_ERROR = 2,
};

// What happened to a member (the schema's ChatContactsHistoryActionType), kept in the events'
// receive_state column of a history event; any number outside 1 to 5 is kept as INVALID.
enum Chat_Contacts_History_Action_Type : int32_t {
    CHAT_CONTACTS_HISTORY_ACTION_TYPE_INVALID = 0,
    CHAT_CONTACTS_HISTORY_ACTION_TYPE_INVITED = 1,
    CHAT_CONTACTS_HISTORY_ACTION_TYPE_JOIN = 2,
    CHAT_CONTACTS_HISTORY_ACTION_TYPE_LEAVE = 3,
    CHAT_CONTACTS_HISTORY_ACTION_TYPE_REMOVED = 4,
    // The only action with a permission group.
    CHAT_CONTACTS_HISTORY_ACTION_TYPE_PERMISSION_GROUP_CHANGED = 5,
};

// The request_combination of the combined chats request that asks for everything at once: the
// chats, their members with the member histories, and the invitations. (The schema's
// ChatsCombinedRequest enum gives 3 the name of the invitations part; in this field the back end
// reads 3 as all three parts.)
inline constexpr int32_t kRequestAllChatParts = 3;

// How Chats_Dao::delete_message deletes one event.
enum Delete_Mode : int32_t {
    // The row goes and the later events of the chat are renumbered so no gap remains.
    DELETE_AND_RENUMBER = 0,
    // The row stays with its index as a marker: text and file fields emptied, deleted set.
    BLANK_IN_PLACE = 1,
};

}  // namespace com::corvelant::messenger::lib::chats
