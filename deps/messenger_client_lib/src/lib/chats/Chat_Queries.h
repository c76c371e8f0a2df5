// The read side of the chats service: chats with their members and open invitations as the UI
// shows them, the invitations addressed to the account, the stored chat ids, and an own identity's
// signing key. Nothing is sent or changed; store errors are passed on with an empty result.
#pragma once

#include <string>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "chats/Chats_Dao.h"
#include "crypto/Key_Records.h"

namespace com::corvelant::messenger::lib::chats {

struct Chat_With_Contacts {
    Chat chat;
    // The account's own identities among the members, each once, with its member name.
    std::vector<std::pair<identity::Id, std::string>> identities;
    // Every member, own identities included.
    std::vector<Chat_Contact> contacts;
    // Invitations whose invitee is not a member yet.
    std::vector<Chat_Invite> invited;
};

// `own` is the account's private identities; an empty `chats` covers every stored chat.
std::tuple<std::error_code, std::vector<Chat_With_Contacts>> get_chats_with_contacts(
    Chats_Dao& store, const std::vector<identity::Id>& own, const std::vector<chat::Id>& chats);
// The stored invitations addressed to one of `own`.
std::tuple<std::error_code, std::vector<Chat_Invite>> get_pending_chat_invites(Chats_Dao& store,
                                                                               const std::vector<identity::Id>& own);
// Empty on a store error.
std::vector<chat::Id> get_chat_ids(Chats_Dao& store);

// The first IDENTITY_SIGN key of `identity` in a private-key lookup's result; NOT_FOUND (1003)
// without one, the lookup's error as it is.
std::tuple<std::error_code, messenger::keys::Public_Private_Key_Pair> get_identity_sign_key(
    const identity::Id& identity,
    std::tuple<std::error_code, std::vector<messenger::keys::Identity_Keys>> private_keys);

}  // namespace com::corvelant::messenger::lib::chats
