/*
 * Keeps an in-memory model of chats, their members, open invitations and history, and answers chat
 * commands and reads on it. apply picks a handler by method name; the handler parses call.body,
 * changes or reads chats_, leaves a serialized answer in call.reply where it has one, and returns
 * a status. Most commands run in one order: replay by ref id, ownership of the acting identity,
 * chat lookup, rights, change, notifications through the host, then settle. The shared state is
 * chats_, settled_ and the counter and stamps, which save and load carry through JSON.
 */
#include "messenger_peer/chats_model.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

#include "snapshot/snapshot_proto.h"

#include <algorithm>

#include "messages.pb.h"

namespace messenger_peer {

namespace api = com::corvelant::messenger::api;
namespace chats = com::corvelant::messenger::api::chats;

namespace {

// Both limits are compared with std::string::size(), so they count bytes and not characters: a
// name of 75 two-byte UTF-8 letters fills the 150 exactly, and one more byte is refused.
constexpr size_t kMaxChatNameBytes = 150;
constexpr size_t kMaxTopicBytes = 64;

// The flags are positional, so their order matters at the call sites: invite, kick, metadata,
// settings, remove messages. The one settings flag drives three rights together: message ttl,
// default permissions and required chat power.
api::PermissionGroup make_group(int id, const std::string& name, int power, bool invite, bool kick, bool meta,
                                bool settings, bool remove_messages) {
    api::PermissionGroup g;
    g.set_id(id);
    g.set_name(name);
    g.set_chat_power(power);
    g.set_can_invite(invite);
    g.set_can_kick(kick);
    g.set_can_set_metadata(meta);
    g.set_can_change_message_ttl(settings);
    g.set_can_change_default_permissions(settings);
    g.set_can_change_required_chat_power(settings);
    g.set_can_delete_messages(remove_messages);
    return g;
}

// Compares the identity string alone. The datacenter part of the id is ignored, so two ids that
// differ only there count as the same identity.
bool same(const api::IdentityId& a, const std::string& identity) { return a.identity() == identity; }

// Splits milliseconds into whole seconds and the rest in nanoseconds: 1234 ms gives 1 second and
// 234000000 nanos. The rest is at most 999, so the product stays below 1000000000 and fits an
// int32.
void stamp(google::protobuf::Timestamp& out, int64_t ms) {
    out.set_seconds(ms / 1000);
    out.set_nanos(static_cast<int32_t>(ms % 1000) * 1000000);
}

}  // namespace

// The three groups are fixed for the life of the model. They are not part of save, so load relies
// on this constructor having built them. The moderator differs from the admin in its lower power
// and in lacking the settings rights.
Chats_Model::Chats_Model(Model_Host& host) : host_(host) {
    groups_.push_back(make_group(api::PERMISSION_GROUP_ADMIN, "Admin", 100, true, true, true, true, true));
    groups_.push_back(make_group(api::PERMISSION_GROUP_MODERATOR, "Moderator", 50, true, true, true, false, true));
    groups_.push_back(make_group(api::PERMISSION_GROUP_MEMBER, "Member", 10, false, false, false, false, false));
}

// Returns nullopt for a method that is not handled here, which is distinct from a refusal: a
// refusal is a status with an error code. A new command needs a line here as well as its handler.
std::optional<grpc::Status> Chats_Model::apply(const std::string& method, Model_Call& call) {
    if (method == "createChat") return create(call);
    if (method == "inviteToChat") return invite(call);
    if (method == "cancelChatInvite") return cancel_invite(call);
    if (method == "acceptChatInvite") return answer_invite(call, /*accept=*/true);
    if (method == "rejectChatInvite") return answer_invite(call, /*accept=*/false);
    if (method == "removeFromChat") return remove_member(call);
    if (method == "leaveChat") return leave(call);
    if (method == "changeOwner") return change_owner(call);
    if (method == "setPermissionGroup") return set_permission_group(call);
    // These pairs and groups of methods share a handler, which gets the method name to tell them
    // apart, because their requests are different message types with nearly the same steps.
    if (method == "setDefaultPermissionGroup" || method == "setRequiredChatPower")
        return set_chat_setting(method, call);
    if (method == "setMetaData") return set_meta_data(call);
    if (method == "deleteMessages" || method == "deleteAllMessages") return delete_messages(method, call);
    if (method == "getChats" || method == "getChatContacts" || method == "getChatInvites" ||
        method == "getChatsCombined")
        return get(method, call);
    if (method == "getPermissionDefinitions") return permission_definitions(call);
    return std::nullopt;
}

// ---- helpers ----

std::optional<grpc::Status> Chats_Model::replay(Model_Call& call, const std::string& ref_id) {
    // An empty ref id opts out of replay, so such a command runs each time it is sent. Otherwise
    // the key is the calling account plus the ref id, which means two accounts may use the same
    // ref id without meeting, while one account's ref ids are shared by its commands whatever
    // their method.
    if (ref_id.empty()) return std::nullopt;
    auto found = settled_.find({call.user, ref_id});
    if (found == settled_.end()) return std::nullopt;
    // The caller gets the stored answer with an OK status and nothing runs again: no second chat,
    // no second history entry, no second notification. Only successes are stored, so OK is the
    // right status here.
    call.reply = found->second;
    return grpc::Status::OK;
}

// The last step of a command that carries a ref id. A success is remembered for replay, so
// call.reply has to be filled before this is called. A failure is not remembered, so the same ref
// id can be tried again and is judged afresh.
grpc::Status Chats_Model::settle(Model_Call& call, const std::string& ref_id, grpc::Status status) {
    if (ref_id.empty()) return status;
    if (status.ok()) {
        settled_[{call.user, ref_id}] = call.reply;
    } else {
        // A failure is reported twice: as the returned status and as an error notification to the
        // caller's account, which carries the ref id to match it to the command and the status
        // code as a number.
        api::NotifyPriority notice;
        notice.set_notify_type(api::NOTIFICATION_ERROR);
        notice.set_ref_id(ref_id);
        notice.set_error(static_cast<int32_t>(status.error_code()));
        host_.notify(call.user, notice, call.fault);
    }
    return status;
}

// Looks up by the id string only. The pointer leads into chats_ and dies when the chat is erased,
// as leave does in two places.
Chats_Model::Chat_State* Chats_Model::find(const api::ChatId& id) {
    auto found = chats_.find(id.id());
    return found == chats_.end() ? nullptr : &found->second;
}

// The pointer leads into the members vector, so adding or removing a member may invalidate it. Use
// it at once, or call this again after a change.
chats::ChatContact* Chats_Model::member(Chat_State& chat, const std::string& identity) {
    for (auto& m : chat.members)
        if (same(m.contact_identity_id(), identity)) return &m;
    return nullptr;
}

// The result 0 covers two cases, an identity that is not a member and a member without a group.
// Handlers that need to tell them apart check member first.
int Chats_Model::group_of(Chat_State& chat, const std::string& identity) {
    auto* m = member(chat, identity);
    return m ? m->permission_group() : 0;
}

// Returns null for an id outside the three built groups, 0 being the usual case of a member
// without one; callers must test for it.
const api::PermissionGroup* Chats_Model::group(int id) const {
    for (const auto& g : groups_)
        if (g.id() == id) return &g;
    return nullptr;
}

// The owner holds each right whatever group it is in. For others the flag, a pointer to one of the
// group's getters, is read from their group, and no known group means no right. Membership itself
// is not checked here; the handlers do that first.
bool Chats_Model::may(Chat_State& chat, const std::string& identity, bool (Group::*flag)() const) {
    if (same(chat.chat.owner_identity_id(), identity)) return true;
    const Group* g = group(group_of(chat, identity));
    return g && (g->*flag)();
}

// Rank: a smaller group id ranks higher; no group (0) ranks below everybody; the owner above all.
bool Chats_Model::may_kick(Chat_State& chat, const std::string& identity, const std::string& target) {
    // The owner cannot be removed by anyone, and nobody can remove themselves this way; leaving is
    // a command of its own. This test comes before the owner's shortcut, so it binds the owner
    // too.
    if (same(chat.chat.owner_identity_id(), target) || identity == target) return false;
    if (same(chat.chat.owner_identity_id(), identity)) return true;
    const int a = group_of(chat, identity);
    const Group* g = group(a);
    // The right to kick is necessary but not enough: it lets the actor try, and the rank
    // comparison below decides about this target.
    if (a == 0 || !g || !g->can_kick()) return false;
    const int b = group_of(chat, target);
    // The actor must rank strictly higher. An actor in group 2 may remove a target in group 3 or
    // in no group (0), but not one in group 2 or group 1. The b == 0 case needs its own test
    // because 0 would otherwise compare as the highest rank.
    return a != b && (b == 0 || a < b);
}

// Decides by rank, not by a flag of the group. The owner may give anyone else any group, the
// owner's own group cannot be changed here, and a member cannot change their own.
bool Chats_Model::may_set_group(Chat_State& chat, const std::string& identity, const std::string& target,
                                int group_id) {
    if (same(chat.chat.owner_identity_id(), target)) return false;
    if (same(chat.chat.owner_identity_id(), identity)) return true;
    if (identity == target) return false;
    const int e = group_of(chat, identity);
    if (e == 0) return false;
    const int f = group_of(chat, target);
    // The target must rank strictly below the actor, with a target in no group always passing.
    if (f != 0 && e >= f) return false;
    if (group_id == e) return false;
    // The new group must rank below the actor as well, so nobody lifts another to their own level.
    // With the actor in group 2 and the target in group 3, moving the target to 4 or to 0 (no
    // group) is allowed, while 2 and 1 are refused.
    return group_id == 0 || e < group_id;
}

// Builds the full id from the bare identity, with the datacenter taken from the account that owns
// it. Stored ids are made this way rather than copied from the request, so the datacenter a client
// sends does not end up in the chat.
api::IdentityId Chats_Model::id_of(const std::string& identity) const {
    api::IdentityId id;
    id.set_identity(identity);
    id.set_datacenter(host_.datacenter_of(host_.owner_of(identity)));
    return id;
}

// Appends one action, oldest first. The names are the aliases at this moment, so a later change of
// alias does not alter an entry already written.
void Chats_Model::add_history(Chat_State& chat, Action type, const api::IdentityId& contact,
                              const api::IdentityId& actor, int group_id) {
    chats::ChatContactsHistoryAction action;
    action.set_type(type);
    *action.mutable_contact_identity_id() = contact;
    action.set_contact_name(host_.alias_of(contact.identity()));
    *action.mutable_actor_identity_id() = actor;
    action.set_actor_name(host_.alias_of(actor.identity()));
    action.set_timestamp(host_.next_timestamp());
    // A negative group id means that the action has no group to report. 0 is a real value here, a
    // member who was put in no group, so it is packed and not skipped.
    if (group_id >= 0) {
        chats::ChatContactsHistoryActionPermissionChangedExtraContent extra;
        extra.set_permission_group(group_id);
        action.mutable_extra_content()->PackFrom(extra);
    }
    chat.history.push_back(std::move(action));
}

// Adds without looking for an existing entry, so the caller has to know that the identity is not
// yet a member. create starts from an empty chat, and invite gives no invitation to a member, so
// an accepted invitation meets this condition.
void Chats_Model::add_member(Chat_State& chat, const api::IdentityId& id,
                             const google::protobuf::RepeatedPtrField<api::PublicKey>& keys, int group_id) {
    chats::ChatContact m;
    *m.mutable_chat_id() = chat.chat.chat_id();
    *m.mutable_contact_identity_id() = id;
    m.set_contact_name(host_.alias_of(id.identity()));
    *m.mutable_public_keys() = keys;
    stamp(*m.mutable_join_date(), host_.next_timestamp());
    m.set_permission_group(group_id);
    chat.members.push_back(std::move(m));
}

// Maps identities to the accounts that own them. The set keeps an account once even if several of
// its identities are in the chat, so it is notified once.
std::set<std::string> Chats_Model::accounts_of(const Chat_State& chat, bool invitees) const {
    std::set<std::string> out;
    for (const auto& m : chat.members) out.insert(host_.owner_of(m.contact_identity_id().identity()));
    if (invitees)
        for (const auto& i : chat.invites) out.insert(host_.owner_of(i.invitee_identity_id().identity()));
    // An identity that no account owns maps to an empty name, which must not be notified.
    out.erase("");
    return out;
}

// Sends one plain notice of the given type to each account. It says only what kind of thing
// changed, with no chat id in it; the changed data itself comes from the reads.
void Chats_Model::notify(const std::set<std::string>& accounts, int type, const Fault& fault) {
    api::NotifyPriority notice;
    notice.set_notify_type(static_cast<api::NotificationType>(type));
    for (const std::string& account : accounts) host_.notify(account, notice, fault);
}

// Fails on the first identity that the caller does not own and leaves the reason in refusal, so
// one foreign id refuses the whole read.
bool Chats_Model::wanted_identities(Model_Call& call, const google::protobuf::RepeatedPtrField<api::IdentityId>& ids,
                                    std::vector<std::string>& out, grpc::Status& refusal) {
    for (const auto& id : ids) {
        if (!owns(call, host_, id.identity(), refusal)) return false;
        out.push_back(id.identity());
    }
    // A request that names no identities means all of the caller's own.
    if (out.empty()) out = host_.identities_of(call.user);
    return true;
}

// ---- commands ----

#define CV_PARSE_OR_REFUSE(request)                                                       \
    if (!(request).ParseFromString(call.body))                                            \
        return refuse(call, grpc::StatusCode::INVALID_ARGUMENT, "unreadable request");

// Makes a chat whose only member is its creator, who is also the owner and in the admin group.
grpc::Status Chats_Model::create(Model_Call& call) {
    chats::CreateChatRequest request;
    CV_PARSE_OR_REFUSE(request);
    // This has to come before any check or change: a repeated createChat must return the first
    // chat's id and not make a second chat.
    if (auto again = replay(call, request.ref_id())) return *again;
    grpc::Status refusal;
    const std::string creator = request.identity_id().identity();
    if (!owns(call, host_, creator, refusal)) return settle(call, request.ref_id(), refusal);
    if (request.chat_type() < api::CHAT_TYPE_PUBLIC || request.chat_type() > api::CHAT_TYPE_SECURED_PRIVATE ||
        request.chat_name().size() > kMaxChatNameBytes)
        return settle(call, request.ref_id(),
                      refuse(call, grpc::StatusCode::INVALID_ARGUMENT, "bad chat type or name"));
    // The number is taken only after the checks, so a refused request uses none. With next_chat_
    // at 7 the chat becomes chat-7 and the counter goes to 8. The counter is saved with the chats,
    // so ids are not handed out twice after a load.
    const std::string id = "chat-" + std::to_string(next_chat_++);
    Chat_State& chat = chats_[id];
    chat.chat.set_request_state(chats::CHAT_REQUEST_STATE_OK);
    chat.chat.mutable_chat_id()->set_id(id);
    chat.chat.mutable_chat_id()->set_datacenter(host_.datacenter_of(call.user));
    chat.chat.set_name(request.chat_name());
    chat.chat.set_message_ttl(request.message_ttl());
    chat.chat.set_chat_type(request.chat_type());
    chat.chat.set_default_permission_group(request.default_permission_group());
    *chat.chat.mutable_owner_identity_id() = id_of(creator);
    // Reported by permission_definitions for this chat. Changing a member's group or the chat's
    // default group does not move it.
    chat.permission_stamp = host_.next_timestamp();
    add_member(chat, id_of(creator), request.creator_public_keys(), api::PERMISSION_GROUP_ADMIN);
    add_history(chat, chats::CHAT_CONTACTS_HISTORY_ACTION_TYPE_JOIN, id_of(creator), id_of(creator));

    chats::CreateChatReply answer;
    *answer.mutable_chat_id() = chat.chat.chat_id();
    // Must be in place before settle, which copies call.reply as the answer for a repeat.
    call.reply = answer.SerializeAsString();
    notify({call.user}, api::CHATS, call.fault);
    notify({call.user}, api::CHAT_CONTACTS, call.fault);
    return settle(call, request.ref_id(), grpc::Status::OK);
}

grpc::Status Chats_Model::invite(Model_Call& call) {
    chats::InviteToChatRequest request;
    CV_PARSE_OR_REFUSE(request);
    if (auto again = replay(call, request.ref_id())) return *again;
    const std::string ref = request.ref_id();
    grpc::Status refusal;
    const std::string inviter = request.identity_id().identity();
    if (!owns(call, host_, inviter, refusal)) return settle(call, ref, refusal);
    Chat_State* chat = find(request.chat_id());
    if (!chat || !member(*chat, inviter))
        return settle(call, ref, refuse(call, grpc::StatusCode::NOT_FOUND, "no such chat or not a member"));
    if (!may(*chat, inviter, &Group::can_invite))
        return settle(call, ref, refuse(call, grpc::StatusCode::PERMISSION_DENIED, "may not invite"));
    // Checks all invitees before the first is added, so one unknown identity refuses the request
    // and leaves the chat unchanged.
    for (const auto& invitee : request.invitees())
        if (host_.owner_of(invitee.identity_id().identity()).empty())
            return settle(call, ref, refuse(call, grpc::StatusCode::NOT_FOUND, "no such invitee"));

    std::set<std::string> invited;
    for (const auto& invitee : request.invitees()) {
        const std::string who = invitee.identity_id().identity();
        // Looks at the invitations as they stand now, including those added earlier in this loop.
        // An identity named twice in one request is therefore invited once. Together with the
        // member test this keeps an identity from being a member and an invitee at the same time,
        // or having two open invitations.
        const bool pending = std::any_of(chat->invites.begin(), chat->invites.end(),
                                         [&](const auto& i) { return same(i.invitee_identity_id(), who); });
        if (member(*chat, who) || pending) continue;  // already in or asked: nothing new
        chats::ChatInvite entry;
        *entry.mutable_chat_id() = chat->chat.chat_id();
        entry.set_chat_name(chat->chat.name());
        *entry.mutable_inviter_identity_id() = id_of(inviter);
        entry.set_inviter_name(host_.alias_of(inviter));
        *entry.mutable_invitee_identity_id() = id_of(who);
        // The invitee's name comes from the request, unlike the inviter's, which is the alias the
        // host knows.
        entry.set_invitee_name(invitee.name());
        stamp(*entry.mutable_timestamp(), host_.next_timestamp());
        *entry.mutable_encrypted_group_key() = request.encrypted_group_key();
        chat->invites.push_back(std::move(entry));
        add_history(*chat, chats::CHAT_CONTACTS_HISTORY_ACTION_TYPE_INVITED, id_of(who), id_of(inviter));
        invited.insert(host_.owner_of(who));
    }
    // If everyone named was already in or asked, nothing changed, so nobody is notified and the
    // command still succeeds.
    if (!invited.empty()) {
        // Invitees and members both hear about the invitations, but only members get the second
        // notice, since the contact history that gained an entry is visible to them alone.
        invited.merge(accounts_of(*chat));
        notify(invited, api::CHAT_INVITES, call.fault);
        notify(accounts_of(*chat), api::CHAT_CONTACTS, call.fault);
    }
    return settle(call, ref, grpc::Status::OK);
}

// Needs the same right as inviting, and any member who has it may cancel, not just the one who
// sent the invitation. No history entry is written for it.
grpc::Status Chats_Model::cancel_invite(Model_Call& call) {
    chats::CancelChatInviteRequest request;
    CV_PARSE_OR_REFUSE(request);
    if (auto again = replay(call, request.ref_id())) return *again;
    const std::string ref = request.ref_id();
    grpc::Status refusal;
    const std::string actor = request.identity_id().identity();
    if (!owns(call, host_, actor, refusal)) return settle(call, ref, refusal);
    Chat_State* chat = find(request.chat_id());
    if (!chat || !member(*chat, actor))
        return settle(call, ref, refuse(call, grpc::StatusCode::NOT_FOUND, "no such chat or not a member"));
    if (!may(*chat, actor, &Group::can_invite))
        return settle(call, ref, refuse(call, grpc::StatusCode::PERMISSION_DENIED, "may not cancel"));
    const std::string who = request.invitee_identity_id().identity();
    auto found = std::find_if(chat->invites.begin(), chat->invites.end(),
                              [&](const auto& i) { return same(i.invitee_identity_id(), who); });
    if (found == chat->invites.end())
        return settle(call, ref, refuse(call, grpc::StatusCode::NOT_FOUND, "no such invitation"));
    chat->invites.erase(found);
    // The invitee is not a member, so accounts_of does not find that account; it is added by hand
    // so that it learns the invitation is gone.
    std::set<std::string> told = accounts_of(*chat);
    told.insert(host_.owner_of(who));
    notify(told, api::CHAT_INVITES, call.fault);
    return settle(call, ref, grpc::Status::OK);
}

// Accepting and rejecting share the lookup and removal of the invitation. Only one of the two
// requests is parsed and the other stays empty, so each field has to be picked by accept.
grpc::Status Chats_Model::answer_invite(Model_Call& call, bool accept) {
    chats::AcceptChatInviteRequest accepted;
    chats::RejectChatInviteRequest rejected;
    if (accept ? !accepted.ParseFromString(call.body) : !rejected.ParseFromString(call.body))
        return refuse(call, grpc::StatusCode::INVALID_ARGUMENT, "unreadable request");
    const std::string ref = accept ? accepted.ref_id() : rejected.ref_id();
    if (auto again = replay(call, ref)) return *again;
    grpc::Status refusal;
    const std::string who = (accept ? accepted.identity_id() : rejected.identity_id()).identity();
    if (!owns(call, host_, who, refusal)) return settle(call, ref, refusal);
    Chat_State* chat = find(accept ? accepted.chat_id() : rejected.chat_id());
    // The default iterator only fills the other branch of the conditional. It must not be compared
    // with anything, which is why the test below asks for !chat first.
    auto found = chat ? std::find_if(chat->invites.begin(), chat->invites.end(),
                                     [&](const auto& i) { return same(i.invitee_identity_id(), who); })
                      : std::vector<chats::ChatInvite>::iterator{};
    if (!chat || found == chat->invites.end())
        return settle(call, ref, refuse(call, grpc::StatusCode::NOT_FOUND, "no such invitation"));
    // Copied, not referenced, because the erase on the next line invalidates found. The inviter is
    // needed later as the actor of the join entry.
    const api::IdentityId inviter = found->inviter_identity_id();
    chat->invites.erase(found);
    if (accept) {
        // A chat without a default group (0) puts newcomers in the member group; a chat whose
        // default is 3 puts them in 3.
        const int joined = chat->chat.default_permission_group() > 0 ? chat->chat.default_permission_group()
                                                                      : static_cast<int>(api::PERMISSION_GROUP_MEMBER);
        add_member(*chat, id_of(who), accepted.public_keys(), joined);
        add_history(*chat, chats::CHAT_CONTACTS_HISTORY_ACTION_TYPE_JOIN, id_of(who), inviter);
        notify({call.user}, api::CHATS, call.fault);
        notify(accounts_of(*chat), api::CHAT_CONTACTS, call.fault);
    }
    std::set<std::string> told = accounts_of(*chat);
    // Someone who rejects is not a member and would be missed by accounts_of, so the caller is
    // added. After an accept the account is already there and the set absorbs it.
    told.insert(call.user);
    notify(told, api::CHAT_INVITES, call.fault);
    return settle(call, ref, grpc::Status::OK);
}

// Both identities must be members; whether the actor may remove this target is then a matter of
// rank in may_kick. A target who is merely invited is not found here and is handled by
// cancel_invite.
grpc::Status Chats_Model::remove_member(Model_Call& call) {
    chats::RemoveFromChatRequest request;
    CV_PARSE_OR_REFUSE(request);
    if (auto again = replay(call, request.ref_id())) return *again;
    const std::string ref = request.ref_id();
    grpc::Status refusal;
    const std::string actor = request.identity_id().identity();
    const std::string target = request.target_identity_id().identity();
    if (!owns(call, host_, actor, refusal)) return settle(call, ref, refusal);
    Chat_State* chat = find(request.chat_id());
    if (!chat || !member(*chat, actor) || !member(*chat, target))
        return settle(call, ref, refuse(call, grpc::StatusCode::NOT_FOUND, "no such chat or member"));
    if (!may_kick(*chat, actor, target))
        return settle(call, ref, refuse(call, grpc::StatusCode::PERMISSION_DENIED, "may not remove"));
    // The member goes before the notices are sent, so accounts_of below gives only those who
    // remain. The removed one's account is told separately, with a notice that carries the chat
    // and who did it, since the chat no longer shows up in that identity's reads.
    std::erase_if(chat->members, [&](const auto& m) { return same(m.contact_identity_id(), target); });
    add_history(*chat, chats::CHAT_CONTACTS_HISTORY_ACTION_TYPE_REMOVED, id_of(target), id_of(actor));

    api::NotifyPriority removed;
    removed.set_notify_type(api::REMOVED_FROM_CHAT);
    api::NotifyRemovedFromChatExtraContent extra;
    *extra.mutable_chat_id() = chat->chat.chat_id();
    extra.set_chat_name(chat->chat.name());
    *extra.mutable_remover_identity_id() = id_of(actor);
    extra.set_remover_name(host_.alias_of(actor));
    removed.mutable_extra_content()->PackFrom(extra);
    host_.notify(host_.owner_of(target), removed, call.fault);
    notify(accounts_of(*chat), api::CHAT_CONTACTS, call.fault);
    return settle(call, ref, grpc::Status::OK);
}

// Leaving has three outcomes: the chat goes on without the member, a forced leave of the owner
// dissolves it, or the last member's leave deletes it. Because replay runs before the lookup, a
// repeat with the same ref id still succeeds after the chat is gone.
grpc::Status Chats_Model::leave(Model_Call& call) {
    chats::LeaveChatRequest request;
    CV_PARSE_OR_REFUSE(request);
    if (auto again = replay(call, request.ref_id())) return *again;
    const std::string ref = request.ref_id();
    grpc::Status refusal;
    const std::string who = request.identity_id().identity();
    if (!owns(call, host_, who, refusal)) return settle(call, ref, refusal);
    Chat_State* chat = find(request.chat_id());
    if (!chat || !member(*chat, who))
        return settle(call, ref, refuse(call, grpc::StatusCode::NOT_FOUND, "no such chat or not a member"));

    const bool owner = same(chat->chat.owner_identity_id(), who);
    // Only an owner with others left behind has to settle the succession. An owner who is alone
    // skips this and falls through to the empty chat case.
    if (owner && chat->members.size() > 1) {
        // A named new owner wins over force_leave if both are set: the chat then passes on and is
        // not dissolved.
        if (request.has_new_owner()) {
            const std::string next = request.new_owner().identity();
            if (next == who || !member(*chat, next))
                return settle(call, ref, refuse(call, grpc::StatusCode::FAILED_PRECONDITION, "new owner not a member"));
            *chat->chat.mutable_owner_identity_id() = id_of(next);
            // The new owner is put in the admin group as change_owner does, so that group and
            // ownership agree.
            member(*chat, next)->set_permission_group(api::PERMISSION_GROUP_ADMIN);
        } else if (!request.force_leave()) {
            return settle(call, ref,
                          refuse(call, grpc::StatusCode::FAILED_PRECONDITION, "the owner must name a new owner"));
        } else {
            // A forced leave of the owner dissolves the chat for everybody.
            const std::set<std::string> everyone = accounts_of(*chat, /*invitees=*/true);
            // The accounts are gathered before this line because the erase destroys the members
            // and invitations they are read from. chat dangles from here on, so the branch returns
            // without touching it.
            chats_.erase(request.chat_id().id());
            notify(everyone, api::CHATS, call.fault);
            return settle(call, ref, grpc::Status::OK);
        }
    }
    std::erase_if(chat->members, [&](const auto& m) { return same(m.contact_identity_id(), who); });
    if (chat->members.empty()) {
        // No members are left, so this yields only the accounts with open invitations. They are
        // told because their invitations vanish with the chat.
        const std::set<std::string> invitees = accounts_of(*chat, /*invitees=*/true);
        chats_.erase(request.chat_id().id());
        notify(invitees, api::CHAT_INVITES, call.fault);
        notify({call.user}, api::CHATS, call.fault);
        return settle(call, ref, grpc::Status::OK);
    }
    add_history(*chat, chats::CHAT_CONTACTS_HISTORY_ACTION_TYPE_LEAVE, id_of(who), id_of(who));
    // The remaining members come from the chat; the leaver was already erased and is added by
    // hand, so that account refreshes its chat list too.
    std::set<std::string> told = accounts_of(*chat);
    told.insert(call.user);
    notify(told, api::CHATS, call.fault);
    notify(accounts_of(*chat), api::CHAT_CONTACTS, call.fault);
    return settle(call, ref, grpc::Status::OK);
}

// Both membership of the new owner and the caller's ownership are required. The former owner stays
// a member in the same group as before and loses only what ownership gave.
grpc::Status Chats_Model::change_owner(Model_Call& call) {
    chats::ChangeOwnerRequest request;
    CV_PARSE_OR_REFUSE(request);
    if (auto again = replay(call, request.ref_id())) return *again;
    const std::string ref = request.ref_id();
    grpc::Status refusal;
    const std::string current = request.current_owner().identity();
    const std::string next = request.new_owner().identity();
    if (!owns(call, host_, current, refusal)) return settle(call, ref, refusal);
    Chat_State* chat = find(request.chat_id());
    if (!chat || !member(*chat, next))
        return settle(call, ref, refuse(call, grpc::StatusCode::NOT_FOUND, "no such chat or member"));
    if (!same(chat->chat.owner_identity_id(), current))
        return settle(call, ref, refuse(call, grpc::StatusCode::PERMISSION_DENIED, "not the owner"));
    *chat->chat.mutable_owner_identity_id() = id_of(next);
    member(*chat, next)->set_permission_group(api::PERMISSION_GROUP_ADMIN);
    notify(accounts_of(*chat), api::CHATS, call.fault);
    notify(accounts_of(*chat), api::CHAT_CONTACTS, call.fault);
    return settle(call, ref, grpc::Status::OK);
}

grpc::Status Chats_Model::set_permission_group(Model_Call& call) {
    chats::SetPermissionGroupRequest request;
    CV_PARSE_OR_REFUSE(request);
    if (auto again = replay(call, request.ref_id())) return *again;
    const std::string ref = request.ref_id();
    grpc::Status refusal;
    const std::string actor = request.identity_id().identity();
    const std::string target = request.target_identity_id().identity();
    if (!owns(call, host_, actor, refusal)) return settle(call, ref, refusal);
    // 0 is allowed and takes the member out of any group. Negative values are kept out, and
    // add_history reads them as no group to report.
    if (request.permission_group() < 0)
        return settle(call, ref, refuse(call, grpc::StatusCode::INVALID_ARGUMENT, "negative group"));
    Chat_State* chat = find(request.chat_id());
    if (!chat || !member(*chat, actor) || !member(*chat, target))
        return settle(call, ref, refuse(call, grpc::StatusCode::NOT_FOUND, "no such chat or member"));
    if (!may_set_group(*chat, actor, target, request.permission_group()))
        return settle(call, ref, refuse(call, grpc::StatusCode::PERMISSION_DENIED, "may not set that group"));
    member(*chat, target)->set_permission_group(request.permission_group());
    add_history(*chat, chats::CHAT_CONTACTS_HISTORY_ACTION_TYPE_PERMISSION_GROUP_CHANGED, id_of(target),
                id_of(actor), request.permission_group());
    notify(accounts_of(*chat), api::CHAT_CONTACTS, call.fault);
    return settle(call, ref, grpc::Status::OK);
}

// These two commands do not use replay or settle: they overwrite one value, so repeating them ends
// in the same state, and refusals are returned with no error notification.
grpc::Status Chats_Model::set_chat_setting(const std::string& method, Model_Call& call) {
    const bool power = method == "setRequiredChatPower";
    chats::SetDefaultPermissionGroupRequest defaults;
    chats::SetRequiredChatPowerRequest required;
    if (power ? !required.ParseFromString(call.body) : !defaults.ParseFromString(call.body))
        return refuse(call, grpc::StatusCode::INVALID_ARGUMENT, "unreadable request");
    grpc::Status refusal;
    const std::string actor = (power ? required.identity_id() : defaults.identity_id()).identity();
    if (!owns(call, host_, actor, refusal)) return refusal;
    Chat_State* chat = find(power ? required.chat_id() : defaults.chat_id());
    if (!chat || !member(*chat, actor)) return refuse(call, grpc::StatusCode::NOT_FOUND, "no such chat or not a member");
    // Each setting has its own right, chosen here as a pointer to the getter that may will call.
    // In the built groups both come from the same settings flag, so only admins and the owner
    // pass.
    if (!may(*chat, actor, power ? &Group::can_change_required_chat_power : &Group::can_change_default_permissions))
        return refuse(call, grpc::StatusCode::PERMISSION_DENIED, "may not change the chat's settings");
    if (power)
        chat->chat.set_required_chat_power(required.required_chat_power());
    else
        chat->chat.set_default_permission_group(defaults.default_permission_group());
    notify(accounts_of(*chat), api::CHATS, call.fault);
    return grpc::Status::OK;
}

// The meta data is replaced as a whole, not merged, so a field that the request leaves out is lost
// from the chat.
grpc::Status Chats_Model::set_meta_data(Model_Call& call) {
    chats::SetMetaDataRequest request;
    CV_PARSE_OR_REFUSE(request);
    if (auto again = replay(call, request.ref_id())) return *again;
    const std::string ref = request.ref_id();
    grpc::Status refusal;
    const std::string actor = request.identity_id().identity();
    if (!owns(call, host_, actor, refusal)) return settle(call, ref, refusal);
    Chat_State* chat = find(request.chat_id());
    if (!chat || !member(*chat, actor))
        return settle(call, ref, refuse(call, grpc::StatusCode::NOT_FOUND, "no such chat or not a member"));
    if (!may(*chat, actor, &Group::can_set_metadata))
        return settle(call, ref, refuse(call, grpc::StatusCode::PERMISSION_DENIED, "may not set meta data"));
    if (request.meta_data().topic().size() > kMaxTopicBytes)
        return settle(call, ref, refuse(call, grpc::StatusCode::INVALID_ARGUMENT, "topic too long"));
    *chat->chat.mutable_meta_data() = request.meta_data();
    notify(accounts_of(*chat), api::CHATS, call.fault);
    return settle(call, ref, grpc::Status::OK);
}

// The model stores no messages, so deleting means checking the right and then telling each member
// through a system message. Like the chat settings, this runs without replay, and a repeat sends
// the messages again.
grpc::Status Chats_Model::delete_messages(const std::string& method, Model_Call& call) {
    const bool all = method == "deleteAllMessages";
    chats::DeleteMessagesRequest some;
    chats::DeleteAllMessagesRequest every;
    if (all ? !every.ParseFromString(call.body) : !some.ParseFromString(call.body))
        return refuse(call, grpc::StatusCode::INVALID_ARGUMENT, "unreadable request");
    grpc::Status refusal;
    const std::string actor = (all ? every.identity_id() : some.identity_id()).identity();
    if (!owns(call, host_, actor, refusal)) return refusal;
    Chat_State* chat = find(all ? every.chat_id() : some.chat_id());
    if (!chat || !member(*chat, actor)) return refuse(call, grpc::StatusCode::NOT_FOUND, "no such chat or not a member");
    // Emptying the whole chat, or deleting a message someone else sent, needs the right; the
    // sender of each message is known from its sendMessage call (an id never filed names nothing).
    const bool right = may(*chat, actor, &Group::can_delete_messages);
    if (all && !right) return refuse(call, grpc::StatusCode::PERMISSION_DENIED, "may not delete messages");
    // Without the right, a member may still delete their own messages. All ids are checked before
    // anything is sent, so a single message by someone else refuses the whole list. An id without
    // a known author does not block it.
    if (!all && !right)
        for (const api::MessageId& id : some.message_ids()) {
            const std::string author = host_.author_of(id.message_id());
            if (!author.empty() && author != actor)
                return refuse(call, grpc::StatusCode::PERMISSION_DENIED, "may not delete another's message");
        }
    // Every member hears of it from the system identity.
    const std::string system = host_.system_identity();
    // With no system identity there is no sender for the messages, so the command succeeds without
    // telling anyone.
    if (system.empty()) return grpc::Status::OK;
    api::ChatMessagesDeletedExtraContent extra;
    // The content has two forms: the whole chat with a timestamp, or the list of message ids. It
    // is built once and packed into each member's message.
    if (all) {
        *extra.mutable_chat()->mutable_chat_id() = chat->chat.chat_id();
        extra.mutable_chat()->set_timestamp(host_.next_timestamp());
    } else {
        *extra.mutable_messages()->mutable_message_ids() = some.message_ids();
    }
    // One message per member identity, not per account, because each is addressed to that identity
    // and goes with its own public keys. The content is moved away at the end of each round, so it
    // has to be built anew inside the loop.
    for (const auto& m : chat->members) {
        api::MessageContent content;
        auto* envelope = content.mutable_envelope();
        envelope->mutable_from()->set_identity(system);
        // The system identity takes the recipient's datacenter, so it differs from one member's
        // copy to the next.
        envelope->mutable_from()->set_datacenter(m.contact_identity_id().datacenter());
        *envelope->mutable_to() = m.contact_identity_id();
        *envelope->mutable_chat() = chat->chat.chat_id();
        content.mutable_extra_content()->PackFrom(extra);
        std::vector<std::string> keys;
        for (const auto& key : m.public_keys()) keys.push_back(key.SerializeAsString());
        host_.send_system_message(std::move(content), keys, call.fault);
    }
    return grpc::Status::OK;
}

// ---- reads ----

grpc::Status Chats_Model::get(const std::string& method, Model_Call& call) {
    google::protobuf::RepeatedPtrField<api::IdentityId> ids;
    google::protobuf::RepeatedPtrField<api::ChatId> chat_ids;
    int parts = 0;  // bit 1 chats, 2 members, 4 invitations
    bool parsed = false;
    if (method == "getChats") {
        chats::GetChatsRequest r;
        parsed = r.ParseFromString(call.body);
        ids = r.identity_ids(), chat_ids = r.chat_ids(), parts = 1;
    } else if (method == "getChatContacts") {
        chats::GetChatContactsRequest r;
        parsed = r.ParseFromString(call.body);
        ids = r.identity_ids(), chat_ids = r.chat_ids(), parts = 2;
    } else if (method == "getChatInvites") {
        chats::GetChatInvitesRequest r;
        parsed = r.ParseFromString(call.body);
        ids = r.identity_ids(), parts = 4;
    } else {
        chats::GetChatsCombinedRequest r;
        parsed = r.ParseFromString(call.body);
        ids = r.identity_ids();
        // Any combination other than chats alone or contacts alone gives 7, which is 1 + 2 + 4:
        // chats, contacts and invitations.
        parts = r.request_combination() == chats::CHATS_COMBINED_REQUEST_CHATS           ? 1
                : r.request_combination() == chats::CHATS_COMBINED_REQUEST_CHAT_CONTACTS ? 2
                                                                                          : 7;
    }
    if (!parsed) return refuse(call, grpc::StatusCode::INVALID_ARGUMENT, "unreadable request");
    std::vector<std::string> wanted;
    grpc::Status refusal;
    // Ownership is checked before anything is collected, so from here on wanted holds only
    // identities of the caller and can decide what is visible.
    if (!wanted_identities(call, ids, wanted, refusal)) return refusal;
    auto in_wanted = [&](const api::IdentityId& id) {
        return std::find(wanted.begin(), wanted.end(), id.identity()) != wanted.end();
    };
    // An empty list of chat ids means no filter. That is also the state for the invitation and
    // combined reads, which do not fill it.
    auto listed = [&](const std::string& chat) {
        return chat_ids.empty() || std::any_of(chat_ids.begin(), chat_ids.end(),
                                               [&](const api::ChatId& c) { return c.id() == chat; });
    };

    chats::GetChatsCombinedReturn combined;
    for (auto& [id, chat] : chats_) {
        const bool belongs = std::any_of(chat.members.begin(), chat.members.end(),
                                         [&](const auto& m) { return in_wanted(m.contact_identity_id()); });
        // A chat is shown only if one of the wanted identities is a member; naming its id is not
        // enough. The filter by id applies to chats and contacts, not to the invitations below.
        if (belongs && listed(id)) {
            if (parts & 1) *combined.mutable_chats()->add_chats() = chat.chat;
            if (parts & 2) {
                for (const auto& m : chat.members) *combined.mutable_chat_contacts()->add_chat_contacts() = m;
                auto* history = combined.mutable_chat_contacts()->add_chat_contacts_history();
                *history->mutable_chat_id() = chat.chat.chat_id();
                for (const auto& action : chat.history) *history->add_actions() = action;
            }
        }
        // Members see the invitations still open in their chats; invitees see their own.
        if (parts & 4)
            for (const auto& i : chat.invites)
                if (belongs || in_wanted(i.invitee_identity_id()))
                    *combined.mutable_chat_invites()->add_chat_invites() = i;
    }
    // A chat asked for by id that the caller cannot see answers as an error entry.
    if (parts & 1)
        for (const api::ChatId& asked : chat_ids) {
            auto found = chats_.find(asked.id());
            // A chat that does not exist and one without a wanted member get the same error entry,
            // so the answer does not tell the caller which it was.
            const bool seen = found != chats_.end() &&
                              std::any_of(found->second.members.begin(), found->second.members.end(),
                                          [&](const auto& m) { return in_wanted(m.contact_identity_id()); });
            if (seen) continue;
            auto* missing = combined.mutable_chats()->add_chats();
            missing->set_request_state(chats::CHAT_REQUEST_STATE_ERROR);
            *missing->mutable_chat_id() = asked;
        }
    // Set for each method, even when no chats were asked for. In a combined answer the chats part
    // is therefore present with this stamp even if it lists no chat.
    combined.mutable_chats()->set_global_permission_definition_timestamp(global_stamp_);

    if (method == "getChats")
        call.reply = combined.chats().SerializeAsString();
    else if (method == "getChatContacts")
        call.reply = combined.chat_contacts().SerializeAsString();
    else if (method == "getChatInvites")
        call.reply = combined.chat_invites().SerializeAsString();
    else
        call.reply = combined.SerializeAsString();
    return grpc::Status::OK;
}

// Returns the groups with the global stamp, then one stamp for each asked chat in which the caller
// has a member. Chats that are unknown or not the caller's are left out silently, unlike in get,
// which adds an error entry.
grpc::Status Chats_Model::permission_definitions(Model_Call& call) {
    chats::GetPermissionDefinitionsRequest request;
    CV_PARSE_OR_REFUSE(request);
    chats::GetPermissionDefinitionsReply answer;
    auto* definitions = answer.mutable_permission_groups();
    for (const auto& g : groups_) *definitions->add_permission_groups() = g;
    auto* global = definitions->add_timestamps();
    global->mutable_chat_id();  // the global definitions belong to the empty chat id
    global->set_timestamp(global_stamp_);
    const std::vector<std::string> mine = host_.identities_of(call.user);
    for (const api::ChatId& asked : request.chat_ids()) {
        Chat_State* chat = find(asked);
        if (!chat) continue;
        // Any identity of the account will do. member returns a pointer, and non-null counts as
        // true.
        const bool belongs = std::any_of(mine.begin(), mine.end(), [&](const std::string& i) { return member(*chat, i); });
        if (!belongs) continue;
        auto* entry = definitions->add_timestamps();
        *entry->mutable_chat_id() = chat->chat.chat_id();
        entry->set_timestamp(chat->permission_stamp);
    }
    call.reply = answer.SerializeAsString();
    return grpc::Status::OK;
}

#undef CV_PARSE_OR_REFUSE


using cvtest::snapshot::kept_bytes;
using cvtest::snapshot::kept_message;

// Turns the whole changeable state into JSON. The names used here are read back by load, so the
// two must change together. The permission groups are left out because the constructor makes them.
nlohmann::json Chats_Model::save() const {
    nlohmann::json chats = nlohmann::json::object();
    for (const auto& [id, state] : chats_) {
        nlohmann::json members = nlohmann::json::array(), invites = nlohmann::json::array(),
                       history = nlohmann::json::array();
        for (const auto& m : state.members) members.push_back(kept_bytes(m));
        for (const auto& i : state.invites) invites.push_back(kept_bytes(i));
        for (const auto& h : state.history) history.push_back(kept_bytes(h));
        chats[id] = {{"chat", kept_bytes(state.chat)}, {"members", members}, {"invites", invites},
                     {"history", history}, {"permission_stamp", state.permission_stamp}};
    }
    nlohmann::json settled = nlohmann::json::array();
    // A row is account, ref id and answer, in that order. The answer is a serialized protobuf,
    // whose bytes need not be valid UTF-8 as a JSON string must be, so it is kept as base64.
    for (const auto& [key, reply] : settled_)
        settled.push_back({key.first, key.second, cvtest::snapshot::to_base64(reply)});
    return {{"chats", chats}, {"settled", settled}, {"global_stamp", global_stamp_}, {"next_chat", next_chat_}};
}

// Replaces the state rather than adding to it. Chats and settled answers are read into local maps
// first, so a missing key or an unreadable answer throws while chats_ and settled_ are still as
// they were.
void Chats_Model::load(const nlohmann::json& kept) {
    namespace chats_api = com::corvelant::messenger::api::chats;
    std::map<std::string, Chat_State> chats;
    for (const auto& [id, row] : kept.at("chats").items()) {
        Chat_State& state = chats[id];
        state.chat = kept_message<chats_api::Chat>(row.at("chat"));
        for (const auto& m : row.at("members")) state.members.push_back(kept_message<chats_api::ChatContact>(m));
        for (const auto& i : row.at("invites")) state.invites.push_back(kept_message<chats_api::ChatInvite>(i));
        for (const auto& h : row.at("history"))
            state.history.push_back(kept_message<chats_api::ChatContactsHistoryAction>(h));
        state.permission_stamp = row.at("permission_stamp").get<int64_t>();
    }
    std::map<std::pair<std::string, std::string>, std::string> settled;
    for (const auto& row : kept.at("settled")) {
        auto reply = cvtest::snapshot::from_base64(row.at(2).get<std::string>());
        // An answer that does not decode stops the load. Dropping the row instead would let a
        // repeated command run a second time.
        if (!reply) throw std::runtime_error("a kept answer does not read");
        settled[{row.at(0).get<std::string>(), row.at(1).get<std::string>()}] = std::move(*reply);
    }
    global_stamp_ = kept.at("global_stamp").get<int64_t>();
    // Restored along with the chats so that the next created chat gets a number after theirs; an
    // older counter would make create write into a chat that is already there.
    next_chat_ = kept.at("next_chat").get<uint64_t>();
    chats_ = std::move(chats);
    settled_ = std::move(settled);
}

}  // namespace messenger_peer
