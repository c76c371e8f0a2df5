#include "chats/Chats_Service.h"

#include <algorithm>
#include <set>
#include <tuple>
#include <unordered_set>

#include "messenger_client_lib/src/lib/account/Account_Manager.h"
#include "messenger_client_lib/src/lib/account/Device.h"
#include "chats/Chat_Queries.h"
#include "chats/Chats_Messages.h"
#include "chats/Chats_Reply_Parser.h"
#include "crypto/Key_Conversions.h"
#include "database/Database.h"
#include "database/Database_Row.h"
#include "messenger_client_lib/src/lib/errors/Client_Error_Category.h"
#include "root/Call_Rpc.h"
#include "root/Client_Root.h"
#include "root/Services.h"

#include "chats.pb.h"
#include "chats_common.pb.h"
#include "messages_common.pb.h"
#include "client_errors.pb.h"

namespace com::corvelant::messenger::lib::chats {
namespace {

constexpr int kChatsBit = 2;
constexpr int kInvitesBit = 4;
constexpr int kContactsBit = 8;
constexpr size_t kMaxChatName = 150;
constexpr size_t kMaxTopic = 64;

std::error_code client_error(int value) { return make_client_error_code(value); }

std::string text_of(const chat::Id& id) { return id.id + "@" + id.datacenter; }

void fill(api::IdentityId& out, const identity::Id& id) {
    out.set_identity(id.id);
    out.set_datacenter(id.datacenter);
}
void fill(api::ChatId& out, const chat::Id& id) {
    out.set_id(id.id);
    out.set_datacenter(id.datacenter);
}

// The common end of a command: the call's error reaches the callback, the reply is not read.
template <typename Reply>
IRpc::Reply_Callback<Reply> forward_error(Done_Callback callback) {
    return [callback = std::move(callback)](const std::error_code& error, std::shared_ptr<Reply>) { callback(error); };
}

}  // namespace

Chats_Service::Chats_Service(Client_Root& root)
    : Internal_Service(root),
      dao_(std::make_unique<Chats_Dao>(root.database_manager()->database())),
      permissions_(*dao_),
      logger_("Chats_Service") {
    Log_Line(logger_, __FILE__, __LINE__, LOG_INFO) << "ctor";
}

Chats_Service::~Chats_Service() { Log_Line(logger_, __FILE__, __LINE__, LOG_INFO) << "dtor"; }

void Chats_Service::create_tables() { dao_->create_tables(); }
void Chats_Service::migrate_tables(int stored_version) { dao_->migrate_tables(stored_version); }

bool Chats_Service::is_own(const identity::Id& identity) {
    return root_.account_manager().is_private_identity(identity);
}

std::vector<identity::Id> Chats_Service::own_identities() {
    auto [error, ids] = root_.account_manager().get_private_identity_ids();
    return error ? std::vector<identity::Id>{} : ids;
}

void Chats_Service::report_fetch(int bit, Done_Callback completion) {
    auto& incoming = dynamic_cast<incoming::Incoming_Service&>(root_.get_service(Service_Kind::INCOMING));
    incoming.on_fetch_event_completed(bit, std::move(completion));
}

// ---------------------------------------------------------------------------------------------
// Start-up and the combined fetch

std::error_code Chats_Service::mark_message_sent(const std::string& message_id) {
    return dao_->update_send_state(message::Id{message_id}, SEND_BY_USER);
}

void Chats_Service::on_client_init(Done_Callback done) {
    register_handlers_once([this] { register_external_messages(); });
    auto completion = [this, done](std::error_code error) {
        if (error) {
            Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
                << "Failed to update chat combined in client init: " << error.value();
        }
        done({});
    };
    auto [error, ids] = root_.account_manager().get_private_identity_ids();
    if (error) return completion(error);
    for (auto& gate : gates_) gate.running = true;
    request_chats_all(ids, [this, completion](std::error_code outcome) {
        completion(outcome);
        for (Kind kind : {CHATS, CONTACTS, INVITES}) finish_refresh(kind);
    });
}

void Chats_Service::request_chats_all(const std::vector<identity::Id>& identities, Done_Callback done) {
    auto request = std::make_unique<api::chats::GetChatsCombinedRequest>();
    for (const auto& id : identities) fill(*request->add_identity_ids(), id);
    request->set_request_combination(kRequestAllChatParts);
    std::vector<chat::Id> known = get_chat_ids(*dao_);
    call_rpc<api::chats::GetChatsCombinedRequest, api::chats::GetChatsCombinedReturn>(
        root_, &IRpc::get_chats_combined, std::move(request),
        [this, done, known](const std::error_code& e, std::shared_ptr<api::chats::GetChatsCombinedReturn> reply) {
            handle_chats_combined_reply(e, *reply, known, done);
        });
}

void Chats_Service::handle_chats_combined_reply(const std::error_code& e,
                                                const api::chats::GetChatsCombinedReturn& reply,
                                                const std::vector<chat::Id>& known, Done_Callback done) {
    Log_Line(logger_, __FILE__, __LINE__, LOG_INFO) << "Updating chats combined, ec = " << e.value();
    const auto finish = [this, done](std::error_code outcome) {
        report_fetch(kChatsBit, [](std::error_code) {});
        report_fetch(kInvitesBit, [](std::error_code) {});
        report_fetch(kContactsBit, [done, outcome](std::error_code) { done(outcome); });
    };
    if (e) return finish(e);
    auto chats = parse_chats(reply.chats(), logger_);
    auto contacts = parse_chat_contacts(reply.chat_contacts(), logger_);
    auto invites = parse_chat_invites(reply.chat_invites(), logger_);
    const int skipped = chats.skipped + contacts.skipped + invites.skipped;
    if (skipped > 0) {
        Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING) << "Records skipped in chats combined: " << skipped;
    }
    validate_public_keys(contacts.members, logger_);
    check_permission_groups_timestamp(chat::Id{}, chats.permission_stamp);
    if (auto s = dao_->replace_chats(chats.chats)) return finish(s);
    // Only after the new list is stored: a chat missing from a reply that could not be stored is
    // still in the store, and its events and keys stay with it.
    collect_removed_chats(chats.chats, known);
    auto [events, saved] = save_chat_contacts(contacts.members, contacts.history);
    if (saved) return finish(saved);
    finish(dao_->replace_chat_invites(invites.invites));
}

std::tuple<std::vector<Chat_Event>, std::error_code> Chats_Service::save_chat_contacts(
    const std::vector<Chat_Contact_PublicKeys>& members, const Events_By_Chat& history) {
    auto& key_service = root_.get_keys_service();
    database::Scoped_Transaction transaction(*root_.database_manager()->database());
    if (auto error = transaction.status()) return {std::vector<Chat_Event>{}, error};
    std::vector<identity::Id> ids;
    std::set<std::pair<std::string, std::string>> seen;
    for (const auto& member : members) {
        if (seen.emplace(member.contact_identity_id.id, member.contact_identity_id.datacenter).second) {
            ids.push_back(member.contact_identity_id);
        }
    }
    if (auto error = key_service.delete_chat_public_keys_of_identities(ids)) return {std::vector<Chat_Event>{}, error};
    std::vector<keys::Chat_Member_Public_Keys> entries;
    entries.reserve(members.size());
    for (const auto& member : members) entries.push_back({member.chat_id, member.contact_identity_id, member.public_keys});
    if (auto error = key_service.store_chat_public_keys(entries)) return {std::vector<Chat_Event>{}, error};
    if (auto error = dao_->replace_chat_contacts(members)) return {std::vector<Chat_Event>{}, error};
    auto [stored_error, events] = dao_->store_contacts_history_events(history);
    if (stored_error) return {std::vector<Chat_Event>{}, stored_error};
    if (auto error = transaction.commit()) return {std::vector<Chat_Event>{}, error};
    return {std::move(events), {}};
}

std::vector<chat::Id> Chats_Service::collect_removed_chats(const std::vector<Chat>& chats,
                                                           const std::vector<chat::Id>& known) {
    std::unordered_set<chat::Id, chat::Id_Hasher> listed;
    for (const auto& chat : chats) listed.insert(chat.chat_id);
    std::vector<chat::Id> removed;
    for (const auto& id : known) {
        if (listed.count(id) == 0) removed.push_back(id);
    }
    if (removed.empty()) return removed;
    if (auto error = dao_->delete_events_of_chats(removed)) {
        Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
            << "Failed to remove chat events from removed chats: " << error.value();
    }
    if (auto error = root_.get_keys_service().delete_public_keys_of_chats(removed)) {
        Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
            << "Failed to remove public keys from removed chats: " << error.value();
    }
    return removed;
}

// ---------------------------------------------------------------------------------------------
// Permission definitions

void Chats_Service::check_permission_groups_timestamp(const chat::Id& chat, int64_t stamp) {
    if (stamp <= 0) return;
    auto [error, stored] = dao_->get_permission_group_timestamp(chat);
    if (!error && stored >= stamp) {
        Log_Line(logger_, __FILE__, __LINE__, LOG_INFO) << "No need to update permission groups for " << text_of(chat);
        return;
    }
    Log_Line(logger_, __FILE__, __LINE__, LOG_INFO) << "Need to update permission groups for " << text_of(chat);
    request_permission_definitions({}, [this](std::error_code outcome) {
        if (outcome) {
            Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
                << "Failed to request permission definitions: " << outcome.value();
        }
    });
}

void Chats_Service::request_permission_definitions(const std::vector<chat::Id>& chats, Done_Callback done) {
    auto request = std::make_unique<api::chats::GetPermissionDefinitionsRequest>();
    for (const auto& chat : chats) fill(*request->add_chat_ids(), chat);
    call_rpc<api::chats::GetPermissionDefinitionsRequest, api::chats::GetPermissionDefinitionsReply>(
        root_, &IRpc::get_permission_definitions, std::move(request),
        [this, done](const std::error_code& e, std::shared_ptr<api::chats::GetPermissionDefinitionsReply> reply) {
            Log_Line(logger_, __FILE__, __LINE__, LOG_INFO) << "Updating permission definitions, ec = " << e.value();
            if (e) return done(e);
            std::vector<Permission_Group_Row> groups;
            std::vector<std::vector<uint8_t>> serialized_groups;
            std::set<std::tuple<int32_t, std::string, std::string>> seen;
            for (const auto& group : reply->permission_groups().permission_groups()) {
                Log_Line(logger_, __FILE__, __LINE__, LOG_INFO) << "Permission group: " << group.id() << " " << group.name();
                const chat::Id chat{group.chat_id().id(), group.chat_id().datacenter()};
                if (!database::is_storable_id(chat.id, chat.datacenter) ||
                    !seen.emplace(group.id(), chat.id, chat.datacenter).second) {
                    Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING) << "Skipped a repeated or unstorable permission group";
                    continue;
                }
                std::string bytes;
                if (!group.SerializeToString(&bytes)) {
                    Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING) << "Failed to serialize permission group";
                    continue;
                }
                std::vector<uint8_t> data(bytes.begin(), bytes.end());
                groups.emplace_back(group.id(), chat, data);
                serialized_groups.push_back(std::move(data));
            }
            std::vector<Permission_Timestamp_Row> stamps;
            std::set<std::pair<std::string, std::string>> stamped;
            for (const auto& stamp : reply->permission_groups().timestamps()) {
                Log_Line(logger_, __FILE__, __LINE__, LOG_INFO)
                    << "Timestamp: " << stamp.chat_id().id() << " " << stamp.timestamp();
                const chat::Id chat{stamp.chat_id().id(), stamp.chat_id().datacenter()};
                if (!database::is_storable_id(chat.id, chat.datacenter) ||
                    !stamped.emplace(chat.id, chat.datacenter).second) {
                    continue;
                }
                stamps.emplace_back(chat, stamp.timestamp());
            }
            if (auto s = dao_->replace_permission_groups(groups, stamps)) {
                Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING) << "Failed to store permission groups";
                return done(s);
            }
            root_.emit_ui_event("permission_groups_updated",
                                std::make_shared<External_Message_UI_Permission_Groups_Updated>(std::move(serialized_groups)));
            done({});
        });
}

// ---------------------------------------------------------------------------------------------
// Refreshes

void Chats_Service::on_chats_changed(Done_Callback done) { run_refresh(CHATS, std::move(done)); }
void Chats_Service::on_chat_contacts_changed(Done_Callback done) { run_refresh(CONTACTS, std::move(done)); }
void Chats_Service::on_chat_invites_changed(Done_Callback done) { run_refresh(INVITES, std::move(done)); }

void Chats_Service::run_refresh(Kind kind, Done_Callback done) {
    if (gates_[kind].running) {
        gates_[kind].waiting.push_back(std::move(done));
        return;
    }
    start_refresh(kind, std::move(done));
}

void Chats_Service::start_refresh(Kind kind, Done_Callback done) {
    gates_[kind].running = true;
    auto finish = [this, kind, done](std::error_code outcome) {
        done(outcome);
        finish_refresh(kind);
    };
    auto [error, ids] = root_.account_manager().get_private_identity_ids();
    if (error) return finish(error);
    switch (kind) {
        case CHATS: return request_chats(ids, {}, finish);
        case CONTACTS: return request_chat_contacts(ids, {}, finish);
        case INVITES: return request_chat_invites(ids, finish);
    }
}

void Chats_Service::finish_refresh(Kind kind) {
    Gate& gate = gates_[kind];
    gate.running = false;
    if (gate.waiting.empty()) return;
    auto waiting = std::move(gate.waiting);
    gate.waiting.clear();
    start_refresh(kind, [waiting](std::error_code outcome) {
        for (const auto& done : waiting) done(outcome);
    });
}

void Chats_Service::raise_chats_updated(const std::vector<chat::Id>& chats, std::vector<chat::Id> removed) {
    auto [error, list] = get_chats_with_contacts(*dao_, own_identities(), chats);
    if (error) return;
    root_.emit_ui_event("chats_updated", std::make_shared<External_Message_UI_Chats_Updated>(std::move(list), std::move(removed)));
}

void Chats_Service::request_chats(const std::vector<identity::Id>& identities, const std::vector<chat::Id>& chats,
                                  Done_Callback done) {
    auto request = std::make_unique<api::chats::GetChatsRequest>();
    for (const auto& id : identities) fill(*request->add_identity_ids(), id);
    for (const auto& chat : chats) fill(*request->add_chat_ids(), chat);
    std::vector<chat::Id> known = get_chat_ids(*dao_);
    call_rpc<api::chats::GetChatsRequest, api::chats::GetChatsReturn>(
        root_, &IRpc::get_chats, std::move(request),
        [this, done, chats, known](const std::error_code& e, std::shared_ptr<api::chats::GetChatsReturn> reply) {
            Log_Line(logger_, __FILE__, __LINE__, LOG_INFO) << "Updating chats, ec = " << e.value();
            if (e) return report_fetch(kChatsBit, [done, e](std::error_code) { done(e); });
            auto parsed = parse_chats(*reply, logger_);
            if (parsed.skipped > 0) {
                Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING) << "Chats skipped: " << parsed.skipped;
            }
            check_permission_groups_timestamp(chat::Id{}, parsed.permission_stamp);
            const std::error_code stored = dao_->replace_chats(parsed.chats);
            std::vector<chat::Id> removed;
            if (!stored) {
                removed = collect_removed_chats(parsed.chats, known);
            } else {
                Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING) << "Failed to store chats: " << stored.value();
            }
            raise_chats_updated(chats, std::move(removed));
            report_fetch(kChatsBit, [done, stored](std::error_code) { done(stored); });
        });
}

void Chats_Service::request_chat_contacts(const std::vector<identity::Id>& identities,
                                          const std::vector<chat::Id>& chats, Done_Callback done) {
    auto request = std::make_unique<api::chats::GetChatContactsRequest>();
    for (const auto& id : identities) fill(*request->add_identity_ids(), id);
    for (const auto& chat : chats) fill(*request->add_chat_ids(), chat);
    call_rpc<api::chats::GetChatContactsRequest, api::chats::GetChatContactsReturn>(
        root_, &IRpc::get_chat_contacts, std::move(request),
        [this, done, chats](const std::error_code& e, std::shared_ptr<api::chats::GetChatContactsReturn> reply) {
            Log_Line(logger_, __FILE__, __LINE__, LOG_INFO) << "Updating chat contacts, ec = " << e.value();
            if (e) return report_fetch(kContactsBit, [done, e](std::error_code) { done(e); });
            auto parsed = parse_chat_contacts(*reply, logger_);
            if (parsed.skipped > 0) {
                Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING) << "Chat contacts skipped: " << parsed.skipped;
            }
            validate_public_keys(parsed.members, logger_);
            auto [events, saved] = save_chat_contacts(parsed.members, parsed.history);
            raise_chats_updated(chats, {});
            for (const auto& event : events) {
                root_.emit_ui_event("chat_new_event", std::make_shared<External_Message_UI_Chat_New_Event>(event));
            }
            report_fetch(kContactsBit, [done, saved = saved](std::error_code) { done(saved); });
        });
}

void Chats_Service::request_chat_invites(const std::vector<identity::Id>& identities, Done_Callback done) {
    auto request = std::make_unique<api::chats::GetChatInvitesRequest>();
    for (const auto& id : identities) fill(*request->add_identity_ids(), id);
    call_rpc<api::chats::GetChatInvitesRequest, api::chats::GetChatInvitesReturn>(
        root_, &IRpc::get_chat_invites, std::move(request),
        [this, done, identities](const std::error_code& e, std::shared_ptr<api::chats::GetChatInvitesReturn> reply) {
            Log_Line(logger_, __FILE__, __LINE__, LOG_INFO) << "Updating chat invites, ec = " << e.value();
            if (e) return report_fetch(kInvitesBit, [done, e](std::error_code) { done(e); });
            auto parsed = parse_chat_invites(*reply, logger_);
            if (parsed.skipped > 0) {
                Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING) << "Chat invitations skipped: " << parsed.skipped;
            }
            const std::error_code stored = dao_->replace_chat_invites(parsed.invites);
            std::vector<Chat_Invite> pending;
            for (const auto& invite : parsed.invites) {
                if (std::find(identities.begin(), identities.end(), invite.invitee_identity_id) != identities.end()) {
                    pending.push_back(invite);
                }
            }
            root_.emit_ui_event("chat_invites_updated",
                                std::make_shared<External_Message_UI_Chat_Invites_Updated>(std::move(pending)));
            raise_chats_updated({}, {});
            report_fetch(kInvitesBit, [done, stored](std::error_code) { done(stored); });
        });
}

// ---------------------------------------------------------------------------------------------
// Commands

namespace {

// The public halves of the identity's stored key pairs, in stored order.
std::error_code read_public_keys(Client_Root& root, const identity::Id& identity,
                                 google::protobuf::RepeatedPtrField<api::PublicKey>& out) {
    auto [error, keys] = root.get_keys_service().get_private_keys_for_identities({identity});
    if (error) return error;
    for (auto& key : messenger::keys::to_api_public_keys(keys)) *out.Add() = std::move(key);
    return {};
}

}  // namespace

void Chats_Service::create_chat(const identity::Id& identity, const std::string& chat_name, chat::Type chat_type,
                                std::chrono::seconds message_ttl, int default_permission_group, Invitees invitees,
                                Create_Chat_Callback callback) {
    if (!is_own(identity)) return callback(client_error(client_errors::ILLEGAL_STATE), {});
    if (chat_type == chat::Type::INVALID || chat_type == chat::Type::PEER || chat_name.size() > kMaxChatName) {
        return callback(client_error(client_errors::CANCELLED), {});
    }
    auto request = std::make_unique<api::chats::CreateChatRequest>();
    if (auto error = read_public_keys(root_, identity, *request->mutable_creator_public_keys())) {
        return callback(error, {});
    }
    request->set_ref_id(account::make_random_uuid_string());
    fill(*request->mutable_identity_id(), identity);
    request->set_chat_name(chat_name);
    const bool sendable = chat_type >= chat::Type::PUBLIC && chat_type <= chat::Type::SECURED_PRIVATE;
    request->set_chat_type(sendable ? static_cast<api::ChatType>(chat_type) : api::CHAT_TYPE_INVALID);
    request->set_message_ttl(message_ttl.count());
    request->set_default_permission_group(default_permission_group);
    call_rpc<api::chats::CreateChatRequest, api::chats::CreateChatReply>(
        root_, &IRpc::create_chat, std::move(request),
        [this, callback, identity, invitees = std::move(invitees)](
            const std::error_code& e, std::shared_ptr<api::chats::CreateChatReply> reply) {
            if (e) return callback(e, {});
            const chat::Id chat{reply->chat_id().id(), reply->chat_id().datacenter()};
            invite_to_chat(identity, chat, invitees, true, [this](std::error_code error) {
                if (error) {
                    Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
                        << "Failed to send invite in create_chat: " << error.value();
                }
            });
            callback({}, chat);
        });
}

void Chats_Service::invite_to_chat(const identity::Id& identity, const chat::Id& chat, const Invitees& invitees,
                                   bool skip_checks, Done_Callback callback) {
    if (!is_own(identity)) return callback(client_error(client_errors::ILLEGAL_STATE));
    if (!skip_checks) {
        if (!permissions_.is_member_of_chat(chat, identity)) return callback(client_error(client_errors::ILLEGAL_STATE));
        if (!permissions_.can_invite(chat, identity))
            return callback(client_error(client_errors::RPC_PERMISSION_DENIED));
    }
    auto request = std::make_unique<api::chats::InviteToChatRequest>();
    request->set_ref_id(account::make_random_uuid_string());
    fill(*request->mutable_identity_id(), identity);
    fill(*request->mutable_chat_id(), chat);
    for (const auto& [invitee, name] : invitees) {
        auto* entry = request->add_invitees();
        fill(*entry->mutable_identity_id(), invitee);
        entry->set_name(name);
    }
    call_rpc(root_, &IRpc::invite_to_chat, std::move(request), forward_error<api::SuccessReply>(std::move(callback)));
}

void Chats_Service::accept_chat_invite(const identity::Id& identity, const chat::Id& chat, Done_Callback callback) {
    if (!is_own(identity) || permissions_.is_peer_chat(chat)) return callback(client_error(client_errors::ILLEGAL_STATE));
    auto request = std::make_unique<api::chats::AcceptChatInviteRequest>();
    if (auto error = read_public_keys(root_, identity, *request->mutable_public_keys())) return callback(error);
    request->set_ref_id(account::make_random_uuid_string());
    fill(*request->mutable_identity_id(), identity);
    fill(*request->mutable_chat_id(), chat);
    call_rpc(root_, &IRpc::accept_chat_invite, std::move(request), forward_error<api::SuccessReply>(std::move(callback)));
}

void Chats_Service::reject_chat_invite(const identity::Id& identity, const chat::Id& chat, Done_Callback callback) {
    if (!is_own(identity) || permissions_.is_peer_chat(chat)) return callback(client_error(client_errors::ILLEGAL_STATE));
    auto request = std::make_unique<api::chats::RejectChatInviteRequest>();
    request->set_ref_id(account::make_random_uuid_string());
    fill(*request->mutable_identity_id(), identity);
    fill(*request->mutable_chat_id(), chat);
    call_rpc(root_, &IRpc::reject_chat_invite, std::move(request), forward_error<api::SuccessReply>(std::move(callback)));
}

void Chats_Service::cancel_chat_invite(const identity::Id& identity, const chat::Id& chat, const identity::Id& invitee,
                                       Done_Callback callback) {
    if (!is_own(identity) || !permissions_.is_member_of_chat(chat, identity)) {
        return callback(client_error(client_errors::ILLEGAL_STATE));
    }
    if (!permissions_.can_invite(chat, identity)) return callback(client_error(client_errors::RPC_PERMISSION_DENIED));
    auto request = std::make_unique<api::chats::CancelChatInviteRequest>();
    request->set_ref_id(account::make_random_uuid_string());
    fill(*request->mutable_identity_id(), identity);
    fill(*request->mutable_chat_id(), chat);
    fill(*request->mutable_invitee_identity_id(), invitee);
    call_rpc(root_, &IRpc::cancel_chat_invite, std::move(request), forward_error<api::SuccessReply>(std::move(callback)));
}

void Chats_Service::remove_from_chat(const identity::Id& identity, const chat::Id& chat, const identity::Id& target,
                                     Done_Callback callback) {
    if (!is_own(identity) || is_own(target) || !permissions_.is_member_of_chat(chat, identity)) {
        return callback(client_error(client_errors::ILLEGAL_STATE));
    }
    if (!permissions_.can_kick(chat, identity, target))
        return callback(client_error(client_errors::RPC_PERMISSION_DENIED));
    auto request = std::make_unique<api::chats::RemoveFromChatRequest>();
    request->set_ref_id(account::make_random_uuid_string());
    fill(*request->mutable_identity_id(), identity);
    fill(*request->mutable_chat_id(), chat);
    fill(*request->mutable_target_identity_id(), target);
    call_rpc(root_, &IRpc::remove_from_chat, std::move(request), forward_error<api::SuccessReply>(std::move(callback)));
}

void Chats_Service::leave_chat(const identity::Id& identity, const chat::Id& chat, bool force_leave,
                               const identity::Id& new_owner, Done_Callback callback) {
    if (!is_own(identity)) return callback(client_error(client_errors::ILLEGAL_STATE));
    auto [error, stored] = dao_->get_chat(chat);
    if (error) {
        Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING) << "Failed to get chat before leave: " << error.value();
        return callback(error);
    }
    if (stored.chat_type == chat::Type::PEER || !permissions_.is_member_of_chat(chat, identity)) {
        return callback(client_error(client_errors::ILLEGAL_STATE));
    }
    auto request = std::make_unique<api::chats::LeaveChatRequest>();
    request->set_ref_id(account::make_random_uuid_string());
    fill(*request->mutable_identity_id(), identity);
    fill(*request->mutable_chat_id(), chat);
    if (identity == stored.owner_identity_id) {
        if (!new_owner.id.empty() || !new_owner.datacenter.empty()) {
            fill(*request->mutable_new_owner(), new_owner);
        } else if (force_leave) {
            request->set_force_leave(true);
        }
    }
    call_rpc(root_, &IRpc::leave_chat, std::move(request), forward_error<api::SuccessReply>(std::move(callback)));
}

void Chats_Service::set_meta_data(const identity::Id& identity, const chat::Id& chat, const api::MetaData& meta_data,
                                  Done_Callback callback) {
    if (!is_own(identity) || !permissions_.is_member_of_chat(chat, identity)) {
        return callback(client_error(client_errors::ILLEGAL_STATE));
    }
    if (!permissions_.can_set_meta_data(chat, identity)) {
        Log_Line(logger_, __FILE__, __LINE__, LOG_INFO) << "Denied to set meta data";
        return callback(client_error(client_errors::RPC_PERMISSION_DENIED));
    }
    if (meta_data.topic().size() > kMaxTopic) {
        Log_Line(logger_, __FILE__, __LINE__, LOG_INFO) << "Topic max length exceeded";
        return callback(client_error(client_errors::CANCELLED));
    }
    auto request = std::make_unique<api::chats::SetMetaDataRequest>();
    request->set_ref_id(account::make_random_uuid_string());
    fill(*request->mutable_identity_id(), identity);
    fill(*request->mutable_chat_id(), chat);
    *request->mutable_meta_data() = meta_data;
    call_rpc(root_, &IRpc::set_metadata, std::move(request), forward_error<api::SuccessReply>(std::move(callback)));
}

void Chats_Service::set_permission_group(const identity::Id& identity, const chat::Id& chat, const identity::Id& target,
                                         int permission_group, Done_Callback callback) {
    if (!is_own(identity)) return callback(client_error(client_errors::ILLEGAL_STATE));
    if (permission_group < 0) return callback(client_error(client_errors::RPC_FAILED_PRECONDITION));
    if (!permissions_.is_member_of_chat(chat, identity)) return callback(client_error(client_errors::ILLEGAL_STATE));
    if (!permissions_.can_set_permission(chat, identity, target, permission_group)) {
        return callback(client_error(client_errors::RPC_PERMISSION_DENIED));
    }
    auto request = std::make_unique<api::chats::SetPermissionGroupRequest>();
    request->set_ref_id(account::make_random_uuid_string());
    fill(*request->mutable_identity_id(), identity);
    fill(*request->mutable_chat_id(), chat);
    fill(*request->mutable_target_identity_id(), target);
    request->set_permission_group(permission_group);
    call_rpc(root_, &IRpc::set_permission_group, std::move(request), forward_error<api::SuccessReply>(std::move(callback)));
}

void Chats_Service::delete_messages(const identity::Id& identity, const chat::Id& chat,
                                    const std::vector<message::Id>& ids, Done_Callback callback) {
    if (ids.empty()) return callback({});
    if (!is_own(identity) || !permissions_.is_member_of_chat(chat, identity)) {
        return callback(client_error(client_errors::ILLEGAL_STATE));
    }
    if (!permissions_.can_delete_messages(chat, identity)) {
        auto [error, events] = dao_->get_events_by_ids(ids);
        // Only this chat's events count: an id of another chat proves nothing here.
        events.erase(std::remove_if(events.begin(), events.end(), [&](const Chat_Event& event) { return event.chat_id != chat; }),
                     events.end());
        if (error || events.empty()) {
            const std::error_code outcome = error ? error : client_error(client_errors::NOT_FOUND);
            Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
                << "Did not find any chat messages to delete when veryfing from: " << outcome.value();
            return callback(outcome);
        }
        if (std::any_of(events.begin(), events.end(), [&](const Chat_Event& event) { return event.from_identity != identity; })) {
            Log_Line(logger_, __FILE__, __LINE__, LOG_INFO) << "Denied to delete messages";
            return callback(client_error(client_errors::RPC_PERMISSION_DENIED));
        }
    }
    auto request = std::make_unique<api::chats::DeleteMessagesRequest>();
    fill(*request->mutable_identity_id(), identity);
    fill(*request->mutable_chat_id(), chat);
    for (const auto& id : ids) request->add_message_ids()->set_message_id(id.id);
    call_rpc(root_, &IRpc::delete_messages, std::move(request), forward_error<api::SuccessReply>(std::move(callback)));
}

void Chats_Service::delete_all_messages(const identity::Id& identity, const chat::Id& chat, Done_Callback callback) {
    if (!is_own(identity) || !permissions_.is_member_of_chat(chat, identity)) {
        return callback(client_error(client_errors::ILLEGAL_STATE));
    }
    if (!permissions_.can_delete_messages(chat, identity)) {
        Log_Line(logger_, __FILE__, __LINE__, LOG_INFO) << "Denied to delete all messages";
        return callback(client_error(client_errors::RPC_PERMISSION_DENIED));
    }
    auto request = std::make_unique<api::chats::DeleteAllMessagesRequest>();
    fill(*request->mutable_identity_id(), identity);
    fill(*request->mutable_chat_id(), chat);
    call_rpc(root_, &IRpc::delete_all_messages, std::move(request), forward_error<api::SuccessReply>(std::move(callback)));
}

void Chats_Service::delete_all_local_messages(const identity::Id& identity, const chat::Id& chat,
                                              Done_Callback callback) {
    if (!is_own(identity) || !permissions_.is_member_of_chat(chat, identity)) {
        return callback(client_error(client_errors::ILLEGAL_STATE));
    }
    if (auto error = dao_->delete_all_messages_of_chat(chat)) return callback(error);
    root_.emit_ui_event("chat_all_chat_events_deleted",
                        std::make_shared<External_Message_UI_Chat_All_Chat_Events_Deleted>(chat));
    callback({});
}

}  // namespace com::corvelant::messenger::lib::chats
