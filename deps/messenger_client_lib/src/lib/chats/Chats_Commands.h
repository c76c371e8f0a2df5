// The chats commands of the application layer (even type ids 18 to 56) and their answers (the
// command's type id plus one). Every answer carries `error`; on an error its payload is empty.
// Where a command has them, the acting identity comes first and the chat second. The file message
// (28) is built by the file-storage service after an upload and lives with its commands.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "chats/Chat_Event.h"
#include "chats/Chat_Queries.h"
#include "chats/Chat_Records.h"
#include "filestorage/File_Storage_Messages.h"
#include "identity/Chat_Id.h"
#include "identity/Identity_Id.h"
#include "identity/Message_Id.h"
#include "root/External_Message.h"

#include "messages_common.pb.h"

namespace com::corvelant::messenger::lib {

// Identity and display name of each invitee, in order.
using Chats_Invitees = std::vector<std::pair<identity::Id, std::string>>;
using Unread_Counts = std::unordered_map<chat::Id, uint32_t, chat::Id_Hasher>;

// ---- queries ----

class External_Message_Chats_Get_Chats_With_Contacts final : public External_Message {
public:
    // The constructor is explicit so that a plain list of chat ids does not turn into a command
    // unnoticed. The default argument makes a command without arguments the request for all stored
    // chats.
    explicit External_Message_Chats_Get_Chats_With_Contacts(std::vector<chat::Id> ids = {}) : chat_ids(std::move(ids)) {}
    int type_id() const override { return 18; }
    // Empty: every stored chat.
    std::vector<chat::Id> chat_ids;
};

// The payload has a default so that the answer can be built from an error alone, which
// command_handler does for a message of the wrong class or a missing service. With ILLEGAL_STATE,
// for example, `chats` is simply empty. The other answer classes with a payload follow the same
// pattern, and a new one must too.
class External_Message_Chats_Get_Chats_With_Contacts_Return final : public External_Message_Return {
public:
    explicit External_Message_Chats_Get_Chats_With_Contacts_Return(std::error_code e,
                                                                   std::vector<chats::Chat_With_Contacts> list = {})
        : External_Message_Return(e), chats(std::move(list)) {}
    // The command's 18 plus one. The pairing is only a convention between the two classes; no code
    // here derives one number from the other.
    int type_id() const override { return 19; }
    std::vector<chats::Chat_With_Contacts> chats;
};

// One page: `index` >= 1 and `offset` >= 1 gives indices index..index+offset; `index` < 0 and
// `offset` > 0 the `offset` newest; anything else the whole chat. Always ascending.
class External_Message_Chats_Get_Events final : public External_Message {
public:
    // The last two arguments have the same type, so the compiler does not notice when they are
    // swapped. No value is refused here, as zero and negative numbers have a meaning of their own.
    External_Message_Chats_Get_Events(chat::Id chat, int64_t first, int64_t count)
        : chat_id(std::move(chat)), index(first), offset(count) {}
    int type_id() const override { return 20; }
    chat::Id chat_id;
    // Signed because a value below 0 is a request of its own, counted from the newest event, and
    // not a position in the chat.
    int64_t index;
    int64_t offset;
};

// An answer built from an error alone has no events and a highest index of 0, exactly like the
// answer for a chat without events. Only `error` tells the two apart, so it has to be looked at
// first.
class External_Message_Chats_Get_Events_Return final : public External_Message_Return {
public:
    explicit External_Message_Chats_Get_Events_Return(std::error_code e, std::vector<chats::Chat_Event> page = {},
                                                      int64_t highest = 0)
        : External_Message_Return(e), events(std::move(page)), highest_index(highest) {}
    int type_id() const override { return 21; }
    std::vector<chats::Chat_Event> events;
    // The chat's highest message index; 0 for a chat without events.
    int64_t highest_index;
};

// Without fields, the type id alone is the whole request. The two other commands without fields,
// 24 and 26, work the same way, and their handlers ignore the object they are given.
class External_Message_Chats_Get_Unread_Messages_Counter final : public External_Message {
public:
    int type_id() const override { return 22; }
};

class External_Message_Chats_Get_Unread_Messages_Counter_Return final : public External_Message_Return {
public:
    // An empty map is a valid result and means that nothing is unread. As the default for a failed
    // count is empty too, `error` decides which of the two it is.
    explicit External_Message_Chats_Get_Unread_Messages_Counter_Return(std::error_code e, Unread_Counts unread = {})
        : External_Message_Return(e), counts(std::move(unread)) {}
    int type_id() const override { return 23; }
    // A chat without unread messages has no entry.
    Unread_Counts counts;
};

class External_Message_Chats_Get_Invites final : public External_Message {
public:
    int type_id() const override { return 24; }
};

class External_Message_Chats_Get_Invites_Return final : public External_Message_Return {
public:
    // Holds the invitations addressed to the account's own identities. Those that its identities
    // sent to others are shown with each chat instead, in Chat_With_Contacts::invited.
    explicit External_Message_Chats_Get_Invites_Return(std::error_code e, std::vector<chats::Chat_Invite> list = {})
        : External_Message_Return(e), invites(std::move(list)) {}
    int type_id() const override { return 25; }
    std::vector<chats::Chat_Invite> invites;
};

class External_Message_Chats_Get_Permission_Groups final : public External_Message {
public:
    int type_id() const override { return 26; }
};

class External_Message_Chats_Get_Permission_Groups_Return final : public External_Message_Return {
public:
    // The groups are passed as bytes and are not parsed on the way, so an entry that could not be
    // read from the store arrives as an empty byte list and still takes its place in the outer
    // list.
    explicit External_Message_Chats_Get_Permission_Groups_Return(std::error_code e,
                                                                 std::vector<std::vector<uint8_t>> groups = {})
        : External_Message_Return(e), permission_groups(std::move(groups)) {}
    int type_id() const override { return 27; }
    // Each a serialized permission group.
    std::vector<std::vector<uint8_t>> permission_groups;
};

// ---- sending ----

class External_Message_Chats_Send_Message final : public External_Message {
public:
    // Identity and chat are classes of their own, so those two arguments cannot be swapped by
    // accident.
    External_Message_Chats_Send_Message(identity::Id acting, chat::Id chat, std::string text)
        : identity(std::move(acting)), chat_id(std::move(chat)), message_text(std::move(text)) {}
    int type_id() const override { return 30; }
    identity::Id identity;
    chat::Id chat_id;
    std::string message_text;
};

// A command naming the acting identity and the chat only (32, 42, 44, 52 and 54).
template <int Type>
class External_Message_Chats_Chat_Command final : public External_Message {
public:
    // The template parameter makes each number a class of its own. This matters because the
    // handler recognises its command by class: accepting (42) and rejecting (44) carry the same
    // two fields, and a shared class would let one pass for the other.
    External_Message_Chats_Chat_Command(identity::Id acting, chat::Id chat)
        : identity(std::move(acting)), chat_id(std::move(chat)) {}
    // Taken from the template parameter, so an alias below fixes the class and its number in one
    // place.
    int type_id() const override { return Type; }
    identity::Id identity;
    chat::Id chat_id;
};

using External_Message_Chats_Mark_All_Messages_Read = External_Message_Chats_Chat_Command<32>;

// ---- chat management ----

class External_Message_Chats_Create_Chat final : public External_Message {
public:
    // The values are taken as given; name, lifetime and invitees are not checked here. The
    // lifetime is typed as seconds, so a caller holding minutes has it converted: 2 minutes arrive
    // as 120.
    External_Message_Chats_Create_Chat(identity::Id acting, std::string name, chat::Type type, std::chrono::seconds ttl,
                                       int32_t permission_group, Chats_Invitees invited)
        : identity(std::move(acting)), chat_name(std::move(name)), chat_type(type), message_ttl(ttl),
          default_permission_group(permission_group), invitees(std::move(invited)) {}
    int type_id() const override { return 34; }
    identity::Id identity;
    std::string chat_name;
    chat::Type chat_type;
    std::chrono::seconds message_ttl;
    int32_t default_permission_group;
    // The pairs keep the caller's order, and an identity listed twice stays in the list twice.
    Chats_Invitees invitees;
};

class External_Message_Chats_Create_Chat_Return final : public External_Message_Return {
public:
    // The empty default serves the answers that are built from an error alone; the handler also
    // puts an empty id here when the creation failed.
    explicit External_Message_Chats_Create_Chat_Return(std::error_code e, chat::Id chat = {})
        : External_Message_Return(e), chat_id(std::move(chat)) {}
    int type_id() const override { return 35; }
    // Empty on failure.
    chat::Id chat_id;
};

class External_Message_Chats_Leave_Chat final : public External_Message {
public:
    // The new owner comes last and may be left out, so leaving without naming a successor needs
    // just three arguments.
    External_Message_Chats_Leave_Chat(identity::Id acting, chat::Id chat, bool force, identity::Id owner = {})
        : identity(std::move(acting)), chat_id(std::move(chat)), force_leave(force), new_owner(std::move(owner)) {}
    int type_id() const override { return 36; }
    identity::Id identity;
    chat::Id chat_id;
    bool force_leave;
    // Empty: no new owner named.
    identity::Id new_owner;
};

class External_Message_Chats_Invite_To_Chat final : public External_Message {
public:
    External_Message_Chats_Invite_To_Chat(identity::Id acting, chat::Id chat, Chats_Invitees invited)
        : identity(std::move(acting)), chat_id(std::move(chat)), invitees(std::move(invited)) {}
    int type_id() const override { return 38; }
    identity::Id identity;
    chat::Id chat_id;
    Chats_Invitees invitees;
};

// A command naming the acting identity, the chat and one other identity (40 and 46).
template <int Type>
class External_Message_Chats_Member_Command final : public External_Message {
public:
    // `acting` and `other` have the same type, so a swap compiles and would make the target the
    // acting identity. The acting identity comes first, as in the other commands.
    External_Message_Chats_Member_Command(identity::Id acting, chat::Id chat, identity::Id other)
        : identity(std::move(acting)), chat_id(std::move(chat)), target(std::move(other)) {}
    int type_id() const override { return Type; }
    identity::Id identity;
    chat::Id chat_id;
    // The invitee (40) or the member to remove (46).
    identity::Id target;
};

using External_Message_Chats_Cancel_Chat_Invite = External_Message_Chats_Member_Command<40>;
using External_Message_Chats_Accept_Chat_Invite = External_Message_Chats_Chat_Command<42>;
using External_Message_Chats_Reject_Chat_Invite = External_Message_Chats_Chat_Command<44>;
using External_Message_Chats_Remove_From_Chat = External_Message_Chats_Member_Command<46>;

class External_Message_Chats_Set_Permission_Group final : public External_Message {
public:
    // Here too two identities share one type: the one who makes the change comes first, the member
    // whose group changes comes third, and the group number last.
    External_Message_Chats_Set_Permission_Group(identity::Id acting, chat::Id chat, identity::Id member, int32_t group)
        : identity(std::move(acting)), chat_id(std::move(chat)), target(std::move(member)), permission_group(group) {}
    int type_id() const override { return 48; }
    identity::Id identity;
    chat::Id chat_id;
    identity::Id target;
    int32_t permission_group;
};

class External_Message_Chats_Delete_Messages final : public External_Message {
public:
    // All ids are given for the one chat named beside them; messages of two chats take two
    // commands. The list is kept as it comes, duplicates and an empty list included.
    External_Message_Chats_Delete_Messages(identity::Id acting, chat::Id chat, std::vector<message::Id> ids)
        : identity(std::move(acting)), chat_id(std::move(chat)), message_ids(std::move(ids)) {}
    int type_id() const override { return 50; }
    identity::Id identity;
    chat::Id chat_id;
    std::vector<message::Id> message_ids;
};

// On the server, for every member.
using External_Message_Chats_Delete_All_Messages = External_Message_Chats_Chat_Command<52>;
// On this device only.
using External_Message_Chats_Delete_All_Local_Messages = External_Message_Chats_Chat_Command<54>;

class External_Message_Chats_Set_Meta_Data final : public External_Message {
public:
    External_Message_Chats_Set_Meta_Data(identity::Id acting, chat::Id chat, api::MetaData data)
        : identity(std::move(acting)), chat_id(std::move(chat)), meta_data(std::move(data)) {}
    int type_id() const override { return 56; }
    identity::Id identity;
    chat::Id chat_id;
    // The parsed message, while Chat::meta_data holds the same kind of data in serialized form.
    // Code that moves a value from one to the other has to serialize or parse it.
    api::MetaData meta_data;
};

// The answer of a command without payload.
template <int Type>
class External_Message_Chats_Return final : public External_Message_Return {
public:
    using External_Message_Return::External_Message_Return;
    // The inherited constructors let answer_with_error build each of these answers from a
    // std::error_code. As with the commands, each number makes a separate class, so the aliases
    // below must keep the command's number plus one.
    int type_id() const override { return Type; }
};

using External_Message_Chats_Send_File_Message_Return = External_Message_Chats_Return<29>;
using External_Message_Chats_Send_Message_Return = External_Message_Chats_Return<31>;
using External_Message_Chats_Mark_All_Messages_Read_Return = External_Message_Chats_Return<33>;
using External_Message_Chats_Leave_Chat_Return = External_Message_Chats_Return<37>;
using External_Message_Chats_Invite_To_Chat_Return = External_Message_Chats_Return<39>;
using External_Message_Chats_Cancel_Chat_Invite_Return = External_Message_Chats_Return<41>;
using External_Message_Chats_Accept_Chat_Invite_Return = External_Message_Chats_Return<43>;
using External_Message_Chats_Reject_Chat_Invite_Return = External_Message_Chats_Return<45>;
using External_Message_Chats_Remove_From_Chat_Return = External_Message_Chats_Return<47>;
using External_Message_Chats_Set_Permission_Group_Return = External_Message_Chats_Return<49>;
using External_Message_Chats_Delete_Messages_Return = External_Message_Chats_Return<51>;
using External_Message_Chats_Delete_All_Messages_Return = External_Message_Chats_Return<53>;
using External_Message_Chats_Delete_All_Local_Messages_Return = External_Message_Chats_Return<55>;
using External_Message_Chats_Set_Meta_Data_Return = External_Message_Chats_Return<57>;

}  // namespace com::corvelant::messenger::lib
