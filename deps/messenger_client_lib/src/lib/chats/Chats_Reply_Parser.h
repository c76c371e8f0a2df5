// Turning the back end's chat replies into store records. A reply is outside input: records whose
// ids cannot be stored and read back, later repeats of a stored key (chat; chat and member; chat,
// inviter and invitee) are skipped with a WARNING and counted; a key usage outside 1 to 6 drops that
// key only; a time stamp beyond the time type's range reads as the epoch, with a WARNING. Unknown
// enum numbers read as 0.
#pragma once

#include <cstdint>
#include <vector>

#include "chats/Chats_Dao.h"
#include "messenger_client_lib/src/lib/errors/Log_Line.h"

namespace com::corvelant::messenger::api::chats {
class GetChatsReturn;
class GetChatContactsReturn;
class GetChatInvitesReturn;
}  // namespace com::corvelant::messenger::api::chats

namespace com::corvelant::messenger::lib::chats {

struct Parsed_Chats {
    std::vector<Chat> chats;
    int64_t permission_stamp = 0;
    int skipped = 0;
};

struct Parsed_Chat_Contacts {
    std::vector<Chat_Contact_PublicKeys> members;
    Events_By_Chat history;
    int skipped = 0;
};

struct Parsed_Chat_Invites {
    std::vector<Chat_Invite> invites;
    int skipped = 0;
};

// Whole microseconds since the epoch (seconds * 1,000,000 + nanos / 1000, toward zero) as a time
// point; false when that does not fit.
bool server_time_to_time_point(int64_t seconds, int32_t nanos, Time_Point& out);

Parsed_Chats parse_chats(const api::chats::GetChatsReturn& reply, Log_Source& log);
// Every history action gets a new message id.
Parsed_Chat_Contacts parse_chat_contacts(const api::chats::GetChatContactsReturn& reply, Log_Source& log);
Parsed_Chat_Invites parse_chat_invites(const api::chats::GetChatInvitesReturn& reply, Log_Source& log);

// Logs each member whose key count is not 2; members stay as they are.
void validate_public_keys(const std::vector<Chat_Contact_PublicKeys>& members, Log_Source& log);

}  // namespace com::corvelant::messenger::lib::chats
