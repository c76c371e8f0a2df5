/*
 * Answers permission questions from the stored chat, member and group rows. The can_ tests share
 * one course: read the chat, refuse peer chats, let the owner through, then fall back to the
 * permission group of the acting identity. Inviting, deleting and setting metadata need just a
 * flag of that group; kicking needs both flag and rank, and setting a permission needs rank alone.
 */
#include "chats/Chat_Permissions.h"

#include "messenger_client_lib/src/lib/errors/Client_Error_Category.h"
#include "messages_common.pb.h"
#include "client_errors.pb.h"

namespace com::corvelant::messenger::lib::chats {

Chat_Permissions::Chat_Permissions(Chats_Dao& store) : store_(store), logger_("Chats_Service") {}

// `out` is assigned only on success, so callers have to test the result before they look at it.
bool Chat_Permissions::read_chat(const chat::Id& chat, Chat& out) {
    auto [error, stored] = store_.get_chat(chat);
    if (error) {
        Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING) << "Failed to get chat: " << error.value();
        return false;
    }
    out = std::move(stored);
    return true;
}

bool Chat_Permissions::is_member_of_chat(const chat::Id& chat, const identity::Id& identity) {
    auto [error, members] = store_.get_chat_contacts({chat});
    if (error) {
        Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING) << "Failed to get chat contacts: " << error.value();
        return false;
    }
    for (const auto& member : members) {
        if (member.contact_identity_id == identity) return true;
    }
    return false;
}

bool Chat_Permissions::is_peer_chat(const chat::Id& chat) {
    Chat stored;
    return read_chat(chat, stored) && stored.chat_type == chat::Type::PEER;
}

int Chat_Permissions::get_permission_group_id(const chat::Id& chat, const identity::Id& identity) {
    auto [error, members] = store_.get_chat_contacts({chat});
    if (error) {
        Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING) << "Failed to get chat contacts: " << error.value();
        return 0;
    }
    for (const auto& member : members) {
        if (member.contact_identity_id == identity) return member.permission_group;
    }
    return 0;
}

std::error_code Chat_Permissions::get_permission_group(const chat::Id& chat, int id, api::PermissionGroup& out) {
    // The global definitions are stored under the empty chat id.
    auto [error, rows] = store_.get_permission_groups({chat, chat::Id{}});
    if (error) {
        Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING) << "Failed to get permission_groups: " << error.value();
        return error;
    }
    const std::vector<uint8_t>* found = nullptr;
    // The chat's own definition wins whatever the row order: a global row is merely remembered and
    // the search goes on, while a row of this chat ends it. For id 3 with rows (3, global) and (3,
    // chat), the second is taken.
    for (const auto& [group_id, group_chat, serialized] : rows) {
        if (group_id != id) continue;
        if (group_chat == chat) {
            found = &serialized;
            break;
        }
        if (found == nullptr) found = &serialized;
    }
    if (found == nullptr) {
        Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING) << "Failed to find permission_group: " << 0;
        return make_client_error_code(client_errors::NOT_FOUND);
    }
    // Parsed into a local first, so that `out` keeps its value when the bytes do not parse.
    api::PermissionGroup group;
    if (!group.ParseFromArray(found->data(), static_cast<int>(found->size()))) {
        Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING) << "Failed to deserialize permission_group: " << 0;
        return make_client_error_code(client_errors::PROTO_PARSE_ERROR);
    }
    out = std::move(group);
    return {};
}

bool Chat_Permissions::group_allows(const chat::Id& chat, int group_id, Flag flag) {
    // Group 0 is denied without looking for a definition.
    if (group_id == 0) return false;
    api::PermissionGroup group;
    // An error code converts to true here, so a missing or unreadable definition denies.
    if (get_permission_group(chat, group_id, group)) return false;
    switch (flag) {
        case Flag::INVITE: return group.can_invite();
        case Flag::DELETE_MESSAGES: return group.can_delete_messages();
        case Flag::SET_META_DATA: return group.can_set_metadata();
        case Flag::KICK: return group.can_kick();
    }
    return false;
}

bool Chat_Permissions::flag_test(const chat::Id& chat, const identity::Id& identity, Flag flag) {
    Chat stored;
    // Peer chats refuse even their owner, since this comes before the owner test.
    if (!read_chat(chat, stored) || stored.chat_type == chat::Type::PEER) return false;
    if (stored.owner_identity_id == identity) return true;
    // A non-member has group 0 and is thereby denied; membership needs no test of its own.
    return group_allows(chat, get_permission_group_id(chat, identity), flag);
}

bool Chat_Permissions::can_invite(const chat::Id& chat, const identity::Id& identity) {
    return flag_test(chat, identity, Flag::INVITE);
}

bool Chat_Permissions::can_delete_messages(const chat::Id& chat, const identity::Id& identity) {
    return flag_test(chat, identity, Flag::DELETE_MESSAGES);
}

bool Chat_Permissions::can_set_meta_data(const chat::Id& chat, const identity::Id& identity) {
    return flag_test(chat, identity, Flag::SET_META_DATA);
}

bool Chat_Permissions::can_kick(const chat::Id& chat, const identity::Id& identity, const identity::Id& target) {
    Chat stored;
    if (!read_chat(chat, stored) || stored.chat_type == chat::Type::PEER) return false;
    // Tested before the actor's ownership, so owners cannot kick themselves either.
    if (stored.owner_identity_id == target) return false;
    if (stored.owner_identity_id == identity) return true;
    const int own = get_permission_group_id(chat, identity);
    if (!group_allows(chat, own, Flag::KICK)) return false;
    const int theirs = get_permission_group_id(chat, target);
    // Members of the same group cannot kick each other, which also stops members from kicking
    // themselves.
    if (own == theirs) return false;
    // Group 2 may kick group 5 (2 < 5) and a target without a group, but group 5 may not kick
    // group 2. The 0 needs its own test, as 5 < 0 would be false.
    return theirs == 0 || own < theirs;
}

bool Chat_Permissions::can_set_permission(const chat::Id& chat, const identity::Id& identity,
                                          const identity::Id& target, int group) {
    Chat stored;
    if (!read_chat(chat, stored) || stored.chat_type == chat::Type::PEER) return false;
    if (stored.owner_identity_id == target) return false;
    if (stored.owner_identity_id == identity) return true;
    // Members other than the owner cannot change their own group, not even to a lower rank.
    if (identity == target) return false;
    const int own = get_permission_group_id(chat, identity);
    if (own == 0) return false;
    const int theirs = get_permission_group_id(chat, target);
    if (theirs != 0 && own >= theirs) return false;
    if (group == own) return false;
    // The group given has to rank below the actor's own: from group 2, a target in 4 may be moved
    // to 3 or to 0 (none), but not to 2 or 1.
    return group == 0 || own < group;
}

}  // namespace com::corvelant::messenger::lib::chats
