// Library records and enumerations to the page's web messages, field by field. Pure functions of
// their arguments; any thread. Unknown values of the four checked enumerations throw
// std::logic_error with the enumeration's text; nothing of that record is delivered then.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "chats/Chat_Event.h"
#include "chats/Chat_Queries.h"
#include "chats/Chat_Records.h"
#include "contacts/Contacts_Dao.h"
#include "identity/Chat_Id.h"
#include "identity/Identity_Id.h"
#include "messenger_client_lib/src/lib/presence/Presence_Dao.h"
#include "messages_common.pb.h"
#include "presence_common.pb.h"
#include "web_api.pb.h"
#include "web_api_common.pb.h"

namespace messenger::web {

namespace lib = com::corvelant::messenger::lib;
namespace apb = com::corvelant::messenger::api;
namespace wpb = com::corvelant::messenger::web;

lib::identity::Id from_api_identity_id(const apb::IdentityId& id);
lib::chat::Id from_api_identity_id(const apb::ChatId& id);
void to_api_identity_id(const lib::identity::Id& id, apb::IdentityId* out);
void to_api_chat_id(const lib::chat::Id& id, apb::ChatId* out);

// The 64-bit FNV-1a hash of identity ":" datacenter.
struct Id_Hasher {
    size_t operator()(const lib::identity::Id& id) const;
    size_t operator()(const lib::chat::Id& id) const;
};

apb::ContactState to_api_contact_state(int32_t state);       // "Contact_State unknown value."
apb::PresenceState to_api_presence_state(int32_t state);     // "Presence_State unknown value."
wpb::MessageSendState to_web_send_state(int32_t state);      // "Send_State unknown value."
wpb::MessageReceiveState to_web_receive_state(int32_t state);  // "Receive_State unknown value."
apb::ChatType to_api_chat_type(int32_t type);                // unknown: CHAT_TYPE_INVALID
// The page's presence state to the library's; throws std::logic_error
// "protobuf presence state has no known value" outside 0 to 4.
lib::presence::Presence_State from_api_presence_state(int32_t state);

void to_web_identity(const lib::identity::Private_Id& id, wpb::Identity* out);
void to_web_contact(const lib::contacts::Contact& contact, wpb::ChatContact* out);
// Appends each contact; one whose state is none of the page's is left out (the others are not).
// Returns how many were left out.
int add_web_contacts(const std::vector<lib::contacts::Contact>& contacts,
                     google::protobuf::RepeatedPtrField<wpb::ChatContact>* out);
void to_web_chat(const lib::chats::Chat_With_Contacts& chat, wpb::Chat* out);
void to_web_invite(const lib::chats::Chat_Invite& invite, wpb::PendingInvite* out);
// False when the event is of a kind the page has no message for (the target is then dropped).
bool to_web_event(const lib::chats::Chat_Event& event, wpb::ChatEvent* out);
void to_api_presence(const lib::presence::Contact_Presence& presence, apb::ContactPresence* out);
// Unparsable bytes give an empty group.
void to_api_permission_group(const std::vector<uint8_t>& bytes, apb::PermissionGroup* out);

}  // namespace messenger::web
