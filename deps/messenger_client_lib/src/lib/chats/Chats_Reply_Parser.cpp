#include "chats/Chats_Reply_Parser.h"

#include <limits>
#include <set>
#include <string>
#include <tuple>

#include "messenger_client_lib/src/lib/account/Device.h"
#include "database/Database_Row.h"

#include "chats.pb.h"
#include "chats_common.pb.h"

namespace com::corvelant::messenger::lib::chats {
namespace {

using messenger::keys::Public_Key;

// The stored numbers are the schema's.
constexpr bool same(int ours, int schema) { return ours == schema; }
static_assert(same(CHAT_REQUEST_STATE_INVALID, api::chats::CHAT_REQUEST_STATE_INVALID) &&
              same(CHAT_REQUEST_STATE_OK, api::chats::CHAT_REQUEST_STATE_OK) &&
              same(CHAT_REQUEST_STATE_ERROR, api::chats::CHAT_REQUEST_STATE_ERROR));
static_assert(same(CHAT_CONTACTS_HISTORY_ACTION_TYPE_INVALID, api::chats::CHAT_CONTACTS_HISTORY_ACTION_TYPE_INVALID) &&
              same(CHAT_CONTACTS_HISTORY_ACTION_TYPE_INVITED, api::chats::CHAT_CONTACTS_HISTORY_ACTION_TYPE_INVITED) &&
              same(CHAT_CONTACTS_HISTORY_ACTION_TYPE_JOIN, api::chats::CHAT_CONTACTS_HISTORY_ACTION_TYPE_JOIN) &&
              same(CHAT_CONTACTS_HISTORY_ACTION_TYPE_LEAVE, api::chats::CHAT_CONTACTS_HISTORY_ACTION_TYPE_LEAVE) &&
              same(CHAT_CONTACTS_HISTORY_ACTION_TYPE_REMOVED, api::chats::CHAT_CONTACTS_HISTORY_ACTION_TYPE_REMOVED) &&
              same(CHAT_CONTACTS_HISTORY_ACTION_TYPE_PERMISSION_GROUP_CHANGED,
                   api::chats::CHAT_CONTACTS_HISTORY_ACTION_TYPE_PERMISSION_GROUP_CHANGED));

std::string text_of(const chat::Id& id) { return id.id + "@" + id.datacenter; }
std::string text_of(const identity::Id& id) { return id.id + "@" + id.datacenter; }

chat::Id to_chat_id(const api::ChatId& id) { return {id.id(), id.datacenter()}; }
identity::Id to_identity_id(const api::IdentityId& id) { return {id.identity(), id.datacenter()}; }

bool storable(const chat::Id& id) { return database::is_storable_id(id.id, id.datacenter); }
bool storable(const identity::Id& id) { return database::is_storable_id(id.id, id.datacenter); }

Time_Point read_time(const google::protobuf::Timestamp& stamp, Log_Source& log, const char* what) {
    Time_Point out{};
    if (!server_time_to_time_point(stamp.seconds(), stamp.nanos(), out)) {
        Log_Line(log, __FILE__, __LINE__, LOG_WARNING)
            << "Received " << what << " time out of range: " << stamp.seconds() << " s";
        return Time_Point{};
    }
    return out;
}

// The keys of usages 1 to 6, each distinct key once; anything else is dropped with a WARNING.
std::vector<Public_Key> read_keys(const google::protobuf::RepeatedPtrField<api::PublicKey>& keys,
                                  Log_Source& log, const std::string& owner) {
    std::vector<Public_Key> out;
    for (const auto& key : keys) {
        const int usage = key.key_usage();
        if (usage < static_cast<int>(crypto::Key_Usage::PRIVATE_DATA_ENCRYPT) ||
            usage > static_cast<int>(crypto::Key_Usage::GROUP_SIGN)) {
            Log_Line(log, __FILE__, __LINE__, LOG_WARNING)
                << "Dropped a public key of unknown usage " << usage << " of " << owner;
            continue;
        }
        Public_Key record;
        record.public_key.assign(key.public_key().begin(), key.public_key().end());
        record.key_usage = static_cast<crypto::Key_Usage>(usage);
        out.push_back(std::move(record));
    }
    return out;
}

}  // namespace

bool server_time_to_time_point(int64_t seconds, int32_t nanos, Time_Point& out) {
    // Microseconds, then ticks (10 per microsecond), without overflow.
    // The margin leaves room for any nanos value.
    constexpr int64_t kMaxSeconds = std::numeric_limits<int64_t>::max() / 10'000'000 - 10;
    if (seconds > kMaxSeconds || seconds < -kMaxSeconds) return false;
    const int64_t micros = seconds * 1'000'000 + nanos / 1000;
    out = Time_Point(Ticks(micros * 10));
    return true;
}

Parsed_Chats parse_chats(const api::chats::GetChatsReturn& reply, Log_Source& log) {
    Parsed_Chats parsed;
    std::set<std::tuple<std::string, std::string>> seen;
    for (const auto& chat : reply.chats()) {
        Chat record;
        record.chat_id = to_chat_id(chat.chat_id());
        record.owner_identity_id = to_identity_id(chat.owner_identity_id());
        if (!storable(record.chat_id) || !storable(record.owner_identity_id)) {
            Log_Line(log, __FILE__, __LINE__, LOG_WARNING) << "Skipped a chat whose ids cannot be stored";
            ++parsed.skipped;
            continue;
        }
        if (!seen.emplace(record.chat_id.id, record.chat_id.datacenter).second) {
            Log_Line(log, __FILE__, __LINE__, LOG_WARNING) << "Skipped a repeated chat: " << text_of(record.chat_id);
            ++parsed.skipped;
            continue;
        }
        record.name = chat.name();
        record.message_ttl = std::chrono::seconds(chat.message_ttl());
        record.required_chat_power = chat.required_chat_power();
        record.default_permission_group = chat.default_permission_group();
        const int type = chat.chat_type();
        const bool known_type =
            type >= static_cast<int>(chat::Type::PUBLIC) && type <= static_cast<int>(chat::Type::PEER);
        record.chat_type = known_type ? static_cast<chat::Type>(type) : chat::Type::INVALID;
        const int state = chat.request_state();
        record.request_state =
            state == CHAT_REQUEST_STATE_OK || state == CHAT_REQUEST_STATE_ERROR ? state : CHAT_REQUEST_STATE_INVALID;
        if (chat.has_meta_data()) {
            std::string bytes;
            if (chat.meta_data().SerializeToString(&bytes)) record.meta_data.assign(bytes.begin(), bytes.end());
        }
        parsed.chats.push_back(std::move(record));
    }
    parsed.permission_stamp = reply.global_permission_definition_timestamp();
    return parsed;
}

Parsed_Chat_Contacts parse_chat_contacts(const api::chats::GetChatContactsReturn& reply, Log_Source& log) {
    Parsed_Chat_Contacts parsed;
    std::set<std::tuple<std::string, std::string, std::string, std::string>> seen;
    for (const auto& contact : reply.chat_contacts()) {
        Chat_Contact_PublicKeys member;
        member.chat_id = to_chat_id(contact.chat_id());
        member.contact_identity_id = to_identity_id(contact.contact_identity_id());
        if (!storable(member.chat_id) || !storable(member.contact_identity_id)) {
            Log_Line(log, __FILE__, __LINE__, LOG_WARNING) << "Skipped a chat member whose ids cannot be stored";
            ++parsed.skipped;
            continue;
        }
        if (!seen.emplace(member.chat_id.id, member.chat_id.datacenter, member.contact_identity_id.id,
                          member.contact_identity_id.datacenter)
                 .second) {
            Log_Line(log, __FILE__, __LINE__, LOG_WARNING)
                << "Skipped a repeated chat member: " << text_of(member.contact_identity_id) << " in "
                << text_of(member.chat_id);
            ++parsed.skipped;
            continue;
        }
        member.contact_name = contact.contact_name();
        member.join_date = read_time(contact.join_date(), log, "join");
        member.permission_group = contact.permission_group();
        member.public_keys = read_keys(contact.public_keys(), log, text_of(member.contact_identity_id));
        parsed.members.push_back(std::move(member));
    }
    for (const auto& history : reply.chat_contacts_history()) {
        const chat::Id chat = to_chat_id(history.chat_id());
        if (!storable(chat)) {
            Log_Line(log, __FILE__, __LINE__, LOG_WARNING) << "Skipped the history of a chat whose id cannot be stored";
            parsed.skipped += history.actions_size();
            continue;
        }
        for (const auto& action : history.actions()) {
            Chat_Event event;
            event.chat_id = chat;
            event.from_identity = to_identity_id(action.actor_identity_id());
            event.to_identity = to_identity_id(action.contact_identity_id());
            if (!storable(event.from_identity) || !storable(event.to_identity)) {
                Log_Line(log, __FILE__, __LINE__, LOG_WARNING) << "Skipped a history action whose ids cannot be stored";
                ++parsed.skipped;
                continue;
            }
            event.message_order = action.timestamp();
            event.message_id = message::Id{account::make_random_uuid_string()};
            Contacts_History_Content content;
            const int type = action.type();
            content.action_type = type >= CHAT_CONTACTS_HISTORY_ACTION_TYPE_INVITED &&
                                          type <= CHAT_CONTACTS_HISTORY_ACTION_TYPE_PERMISSION_GROUP_CHANGED
                                      ? type
                                      : CHAT_CONTACTS_HISTORY_ACTION_TYPE_INVALID;
            content.contact_name = action.contact_name();
            content.actor_name = action.actor_name();
            if (type == CHAT_CONTACTS_HISTORY_ACTION_TYPE_PERMISSION_GROUP_CHANGED) {
                api::chats::ChatContactsHistoryActionPermissionChangedExtraContent extra;
                if (!action.extra_content().Is<decltype(extra)>() || !action.extra_content().UnpackTo(&extra)) continue;
                content.permission_group = extra.permission_group();
            }
            event.content = content;
            parsed.history[chat].push_back(std::move(event));
        }
    }
    return parsed;
}

Parsed_Chat_Invites parse_chat_invites(const api::chats::GetChatInvitesReturn& reply, Log_Source& log) {
    Parsed_Chat_Invites parsed;
    std::set<std::tuple<std::string, std::string, std::string, std::string, std::string, std::string>> seen;
    for (const auto& invite : reply.chat_invites()) {
        Chat_Invite record;
        record.chat_id = to_chat_id(invite.chat_id());
        record.inviter_identity_id = to_identity_id(invite.inviter_identity_id());
        record.invitee_identity_id = to_identity_id(invite.invitee_identity_id());
        if (!storable(record.chat_id) || !storable(record.inviter_identity_id) ||
            !storable(record.invitee_identity_id)) {
            Log_Line(log, __FILE__, __LINE__, LOG_WARNING) << "Skipped a chat invitation whose ids cannot be stored";
            ++parsed.skipped;
            continue;
        }
        if (!seen.emplace(record.chat_id.id, record.chat_id.datacenter, record.inviter_identity_id.id,
                          record.inviter_identity_id.datacenter, record.invitee_identity_id.id,
                          record.invitee_identity_id.datacenter)
                 .second) {
            Log_Line(log, __FILE__, __LINE__, LOG_WARNING) << "Skipped a repeated chat invitation";
            ++parsed.skipped;
            continue;
        }
        record.chat_name = invite.chat_name();
        record.inviter_name = invite.inviter_name();
        record.invitee_name = invite.invitee_name();
        record.timestamp = read_time(invite.timestamp(), log, "invitation");
        parsed.invites.push_back(std::move(record));
    }
    return parsed;
}

void validate_public_keys(const std::vector<Chat_Contact_PublicKeys>& members, Log_Source& log) {
    for (const auto& member : members) {
        if (member.public_keys.size() == 2) continue;
        Log_Line(log, __FILE__, __LINE__, LOG_WARNING)
            << "Received chat contact with key size != 2: chat_id=" << text_of(member.chat_id)
            << " contact_identity_id=" << member.contact_identity_id.id << " alias=" << member.contact_name;
    }
}

}  // namespace com::corvelant::messenger::lib::chats
