// The local tests made before a chat command is sent: membership, peer chat, a member's
// permission group and what that group (or ownership) allows. Nothing is cached; each test reads
// the store and a failed read denies. Between two members with a group the smaller id ranks
// higher; no group (0) ranks below everybody. Worker thread only.
#pragma once

#include <system_error>

#include "chats/Chats_Dao.h"
#include "messenger_client_lib/src/lib/errors/Log_Line.h"

namespace com::corvelant::messenger::api {
class PermissionGroup;
}

namespace com::corvelant::messenger::lib::chats {

class Chat_Permissions {
public:
    explicit Chat_Permissions(Chats_Dao& store);

    bool is_member_of_chat(const chat::Id& chat, const identity::Id& identity);
    bool is_peer_chat(const chat::Id& chat);
    // 0 for no group, no membership or a failed read.
    int get_permission_group_id(const chat::Id& chat, const identity::Id& identity);
    // The definition of group `id` for the chat: the chat's own, else the global one; never
    // another chat's. NOT_FOUND (1003) for none, PROTO_PARSE_ERROR (1900) for one that does not parse.
    std::error_code get_permission_group(const chat::Id& chat, int id, api::PermissionGroup& out);

    bool can_invite(const chat::Id& chat, const identity::Id& identity);
    bool can_delete_messages(const chat::Id& chat, const identity::Id& identity);
    bool can_set_meta_data(const chat::Id& chat, const identity::Id& identity);
    bool can_kick(const chat::Id& chat, const identity::Id& identity, const identity::Id& target);
    // The rank alone decides; `group` need not be defined.
    bool can_set_permission(const chat::Id& chat, const identity::Id& identity, const identity::Id& target,
                            int group);

private:
    enum class Flag { INVITE, DELETE_MESSAGES, SET_META_DATA, KICK };
    bool read_chat(const chat::Id& chat, Chat& out);
    bool group_allows(const chat::Id& chat, int group, Flag flag);
    bool flag_test(const chat::Id& chat, const identity::Id& identity, Flag flag);

    Chats_Dao& store_;
    mutable Log_Source logger_;
};

}  // namespace com::corvelant::messenger::lib::chats
