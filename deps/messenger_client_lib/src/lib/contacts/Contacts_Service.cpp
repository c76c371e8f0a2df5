#include "contacts/Contacts_Service.h"

#include <algorithm>
#include <set>
#include <tuple>
#include <typeinfo>

#include "messenger_client_lib/src/lib/account/Account_Manager.h"
#include "chats/Chats_Reply_Parser.h"
#include "contacts/Contact_List.h"
#include "contacts/Contacts_Messages.h"
#include "crypto/Key_Conversions.h"
#include "database/Database.h"
#include "database/Database_Row.h"
#include "messenger_client_lib/src/lib/errors/Client_Error_Category.h"
#include "root/Call_Rpc.h"
#include "root/Client_Root.h"
#include "root/Services.h"
#include "messenger_client_lib/src/lib/rpc/ILookup_Rpc.h"

#include "contact_lookup.pb.h"
#include "contacts.pb.h"
#include "messages_common.pb.h"
#include "client_errors.pb.h"

namespace com::corvelant::messenger::lib::contacts {
namespace {

constexpr int kContactListBit = 1;
constexpr size_t kMaxDisplayName = 32;

std::error_code client_error(int value) { return make_client_error_code(value); }

void fill(api::IdentityId& out, const identity::Id& id) {
    out.set_identity(id.id);
    out.set_datacenter(id.datacenter);
}

identity::Id to_identity_id(const api::IdentityId& id) { return {id.identity(), id.datacenter()}; }

std::string error_text(const std::error_code& error) {
    return std::string(error.category().name()) + ":" + std::to_string(error.value());
}

IRpc::Reply_Callback<api::SuccessReply> forward_error(Done_Callback callback) {
    return [callback = std::move(callback)](const std::error_code& error, std::shared_ptr<api::SuccessReply>) {
        callback(error);
    };
}

void add_keys(google::protobuf::RepeatedPtrField<api::PublicKey>& out,
              const std::vector<messenger::keys::Public_Key>& keys) {
    for (auto& key : messenger::keys::to_api_public_keys(keys)) *out.Add() = std::move(key);
}

// The first key of each usage, in list order.
std::vector<messenger::keys::Public_Key> first_per_usage(const std::vector<messenger::keys::Public_Key>& keys) {
    std::vector<messenger::keys::Public_Key> out;
    for (const auto& key : keys) {
        const bool seen = std::any_of(out.begin(), out.end(), [&](const auto& kept) { return kept.key_usage == key.key_usage; });
        if (!seen) out.push_back(key);
    }
    return out;
}

}  // namespace

Contacts_Service::Contacts_Service(Client_Root& root, std::string system_identity_id)
    : Internal_Service(root),
      dao_(std::make_unique<Contacts_Dao>(root.database_manager()->database())),
      logger_("Contacts_Service"),
      system_identity_id_(std::move(system_identity_id)) {
    Log_Line(logger_, __FILE__, __LINE__, LOG_INFO) << "ctor";
}

Contacts_Service::~Contacts_Service() { Log_Line(logger_, __FILE__, __LINE__, LOG_INFO) << "dtor"; }

void Contacts_Service::create_tables() { dao_->create_tables(); }
void Contacts_Service::migrate_tables(int stored_version) { dao_->migrate_tables(stored_version); }

identity::Id Contacts_Service::get_system_identity() {
    auto [error, datacenter] = root_.account_manager().get_datacenter();
    if (error) return {};
    return {system_identity_id_, datacenter};
}

void Contacts_Service::report_fetch(Done_Callback completion) {
    auto& incoming = dynamic_cast<incoming::Incoming_Service&>(root_.get_service(Service_Kind::INCOMING));
    incoming.on_fetch_event_completed(kContactListBit, std::move(completion));
}

// ---------------------------------------------------------------------------------------------
// Command routing

namespace {

// Runs a command with a reply of class Return; a missing sibling service answers ILLEGAL_STATE.
template <typename Return, typename Command, typename Operation>
Message_Handler command_handler(Operation operation) {
    return [operation](Message_Ptr message, Reply_Callback reply) {
        try {
            const auto& command = dynamic_cast<const Command&>(*message);
            operation(command, [reply](std::error_code error) { reply(std::make_shared<Return>(error)); });
        } catch (const std::bad_cast&) {
            reply(std::make_shared<Return>(make_client_error_code(client_errors::ILLEGAL_STATE)));
        }
    };
}

}  // namespace

void Contacts_Service::register_external_messages() {
    root_.register_message_handler(58, [this](Message_Ptr message, Reply_Callback reply) {
        const auto* command = dynamic_cast<const External_Message_Contacts_Get_Contact_List*>(message.get());
        if (command == nullptr) {
            reply(std::make_shared<External_Message_Contacts_Get_Contact_List_Return>(client_error(client_errors::ILLEGAL_STATE),
                                                                                     std::vector<Contact>{}));
            return;
        }
        auto [error, list] = dao_->get_contact_list(command->identity_ids);
        if (error) list.clear();
        reply(std::make_shared<External_Message_Contacts_Get_Contact_List_Return>(error, std::move(list)));
    });
    root_.register_message_handler(
        60, command_handler<External_Message_Contacts_Invite_Contact_Return, External_Message_Contacts_Invite_Contact>(
                [this](const auto& c, Done_Callback done) { invite_contact(c.identity, c.target, std::move(done)); }));
    root_.register_message_handler(
        62, command_handler<External_Message_Contacts_Accept_Contact_Return, External_Message_Contacts_Accept_Contact>(
                [this](const auto& c, Done_Callback done) { accept_contact(c.identity, c.contact_identity, std::move(done)); }));
    root_.register_message_handler(
        64, command_handler<External_Message_Contacts_Reject_Contact_Return, External_Message_Contacts_Reject_Contact>(
                [this](const auto& c, Done_Callback done) { reject_contact(c.identity, c.contact_identity, std::move(done)); }));
    root_.register_message_handler(
        66, command_handler<External_Message_Contacts_Cancel_Invitation_Return,
                            External_Message_Contacts_Cancel_Invitation>([this](const auto& c, Done_Callback done) {
                cancel_invitation(c.identity, c.contact_identity, std::move(done));
            }));
    root_.register_message_handler(
        68, command_handler<External_Message_Contacts_Remove_Contact_Return, External_Message_Contacts_Remove_Contact>(
                [this](const auto& c, Done_Callback done) { remove_contact(c.identity, c.contact_identity, std::move(done)); }));
    root_.register_message_handler(
        70, command_handler<External_Message_Contacts_Update_Contact_Return, External_Message_Contacts_Update_Contact>(
                [this](const auto& c, Done_Callback done) {
                    update_contact(c.identity, c.contact_identity, c.new_display_name, std::move(done));
                }));
}

// ---------------------------------------------------------------------------------------------
// The contact list

void Contacts_Service::on_client_init(Done_Callback done) {
    register_handlers_once([this] { register_external_messages(); });
    update_contact_list([this, done](std::error_code error) {
        if (error) {
            Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
                << "Failed to update contact list in client init: " << error.value();
        }
        done({});
    });
}

void Contacts_Service::update_contact_list(Done_Callback done) {
    if (updating_) {
        waiting_.push_back(std::move(done));
        return;
    }
    start_update(std::move(done));
}

void Contacts_Service::finish_update() {
    updating_ = false;
    if (waiting_.empty()) return;
    auto waiting = std::move(waiting_);
    waiting_.clear();
    start_update([waiting](std::error_code outcome) {
        for (const auto& done : waiting) done(outcome);
    });
}

void Contacts_Service::start_update(Done_Callback caller_done) {
    updating_ = true;
    Done_Callback done = [this, caller_done](std::error_code outcome) {
        caller_done(outcome);
        finish_update();
    };
    auto [ids_error, identities] = root_.account_manager().get_private_identities();
    if (ids_error) {
        return report_fetch([done, ids_error = ids_error](std::error_code) { done(ids_error); });
    }
    auto [old_error, old_list] = dao_->get_contact_list(identities);
    if (old_error) {
        Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
            << "Failed to get old contacts before update: " << old_error.value();
        old_list.clear();
    }
    auto request = std::make_unique<api::contacts::GetContactListRequest>();
    for (const auto& id : identities) fill(*request->add_identitiy_ids(), id);
    call_rpc<api::contacts::GetContactListRequest, api::contacts::GetContactListReturn>(
        root_, &IRpc::get_contact_list, std::move(request),
        [this, done, old_list = std::move(old_list)](const std::error_code& e,
                                                     std::shared_ptr<api::contacts::GetContactListReturn> reply) {
            handle_contact_list_reply(e, *reply, old_list, done);
        });
}

void Contacts_Service::handle_contact_list_reply(const std::error_code& e,
                                                 const api::contacts::GetContactListReturn& reply,
                                                 const std::vector<Contact>& old_list, Done_Callback done) {
    if (e) return report_fetch([done, e](std::error_code) { done(e); });
    std::vector<Contact_PublicKeys> fresh;
    fresh.reserve(reply.contacts_size());
    std::set<std::tuple<std::string, std::string, std::string, std::string>> seen;
    for (const auto& entry : reply.contacts()) {
        Contact_PublicKeys contact;
        contact.identity_id = to_identity_id(entry.identity_id());
        contact.contact_identity_id = to_identity_id(entry.contact_identity_id());
        // The list shown is the list stored: entries the store would drop are dropped here.
        if (!database::is_storable_id(contact.identity_id.id, contact.identity_id.datacenter) ||
            !database::is_storable_id(contact.contact_identity_id.id, contact.contact_identity_id.datacenter) ||
            !seen.emplace(contact.identity_id.id, contact.identity_id.datacenter, contact.contact_identity_id.id,
                          contact.contact_identity_id.datacenter)
                 .second) {
            Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
                << "Skipped a repeated contact or one whose ids cannot be stored";
            continue;
        }
        contact.state = entry.state();
        contact.display_name = entry.display_name();
        contact.alias = entry.alias();
        contact.mycv_id = entry.mycorvelant_id();
        if (!chats::server_time_to_time_point(entry.add_time().seconds(), entry.add_time().nanos(),
                                              contact.add_time)) {
            Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
                << "Received contact add time out of range: " << entry.add_time().seconds() << " s";
            contact.add_time = Time_Point{};
        }
        contact.invitation_ids.assign(entry.invitation_ids().begin(), entry.invitation_ids().end());
        for (const auto& key : entry.public_keys()) {
            const int usage = key.key_usage();
            if (usage < 1 || usage > 6) {
                Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
                    << "Dropped a contact public key of unknown usage " << usage
                    << ": contact_identity_id=" << contact.contact_identity_id.id;
                continue;
            }
            messenger::keys::Public_Key record;
            record.public_key.assign(key.public_key().begin(), key.public_key().end());
            record.key_usage = static_cast<crypto::Key_Usage>(usage);
            contact.public_keys.push_back(std::move(record));
        }
        if (contact.state == ACCEPTED && contact.public_keys.size() != 2) {
            Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
                << "Received contact with key size != 2: contact_identity_id=" << contact.contact_identity_id.id
                << " alias=" << contact.alias;
        }
        fresh.push_back(std::move(contact));
    }
    const std::error_code stored = store_contacts(fresh);
    if (!stored) {
        const Contact_Diff diff = diff_contacts(old_list, fresh);
        auto event = std::make_shared<External_Message_UI_Contacts_Updated>();
        event->contacts.assign(fresh.begin(), fresh.end());
        event->added_contacts = diff.added_contacts;
        event->removed_contacts = diff.removed_contacts;
        root_.emit_ui_event("contacts_updated", event);
    } else {
        Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING) << "Failed to store contacts: " << stored.value();
    }
    report_fetch([done, stored](std::error_code) { done(stored); });
}

std::error_code Contacts_Service::store_contacts(const std::vector<Contact_PublicKeys>& list) {
    auto& key_service = root_.get_keys_service();
    const std::vector<messenger::keys::Public_Key> builtin{key_service.get_builtin_encryption_key(),
                                                           key_service.get_builtin_signing_key()};
    int dropped = 0;
    auto error = lib::contacts::store_contacts(*root_.database_manager()->database(), *dao_, key_service.dao(),
                                               get_system_identity(), builtin, list, &dropped);
    if (dropped > 0) Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING) << "Contacts not stored: " << dropped;
    return error;
}

// ---------------------------------------------------------------------------------------------
// Commands

void Contacts_Service::accept_contact(const identity::Id& identity, const identity::Id& contact,
                                      Done_Callback callback) {
    auto& account = root_.account_manager();
    if (!account.is_private_identity(identity)) return callback(client_error(client_errors::ILLEGAL_STATE));
    auto [id_error, mycv_id] = account.get_mycorvelant_id();
    if (id_error) return callback(id_error);
    auto& key_service = root_.get_keys_service();
    auto [own_error, own_keys] = key_service.get_private_keys_for_identities({identity});
    if (own_error) return callback(own_error);
    auto [stored_error, stored] = dao_->get_contact(identity, contact);
    if (stored_error) return callback(stored_error);
    auto [public_error, public_keys] = key_service.get_public_keys({contact}, keys::ALL);
    if (public_error) return callback(public_error);
    auto entry = std::find_if(public_keys.begin(), public_keys.end(),
                              [&](const keys::Identity_Public_Keys& keys_of) { return keys_of.identity == contact; });
    if (entry == public_keys.end()) return callback(client_error(client_errors::NOT_FOUND));

    auto request = std::make_unique<api::contacts::AcceptContactRequest>();
    fill(*request->mutable_from_identity_id(), identity);
    fill(*request->mutable_to_contact_identity_id(), contact);
    for (const auto& id : stored.invitation_ids) request->add_invitation_ids(id);
    request->set_from_mycorvelant_id(mycv_id);
    std::vector<messenger::keys::Public_Private_Key_Pair> pairs;
    for (const auto& own : own_keys) {
        if (own.identity == identity) pairs.insert(pairs.end(), own.key_pairs.begin(), own.key_pairs.end());
    }
    add_keys(*request->mutable_from_public_keys(), first_key_per_usage(pairs));
    add_keys(*request->mutable_to_public_keys(), first_per_usage(entry->public_keys));
    call_rpc(root_, &IRpc::accept_contact, std::move(request), forward_error(std::move(callback)));
}

void Contacts_Service::reject_contact(const identity::Id& identity, const identity::Id& contact,
                                      Done_Callback callback) {
    if (!root_.account_manager().is_private_identity(identity)) return callback(client_error(client_errors::ILLEGAL_STATE));
    auto [error, stored] = dao_->get_contact(identity, contact);
    if (error) return callback(error);
    auto request = std::make_unique<api::contacts::RejectContactRequest>();
    fill(*request->mutable_from_identity_id(), identity);
    fill(*request->mutable_to_contact_identity_id(), contact);
    for (const auto& id : stored.invitation_ids) request->add_invitation_ids(id);
    call_rpc(root_, &IRpc::reject_contact, std::move(request), forward_error(std::move(callback)));
}

void Contacts_Service::cancel_invitation(const identity::Id& identity, const identity::Id& contact,
                                         Done_Callback callback) {
    if (!root_.account_manager().is_private_identity(identity)) return callback(client_error(client_errors::ILLEGAL_STATE));
    auto request = std::make_unique<api::contacts::CancelInvitationRequest>();
    fill(*request->mutable_from_identity_id(), identity);
    request->set_invitation_id(contact.id);
    request->set_to_contact_datacenter(contact.datacenter);
    call_rpc(root_, &IRpc::cancel_invitation, std::move(request), forward_error(std::move(callback)));
}

void Contacts_Service::remove_contact(const identity::Id& identity, const identity::Id& contact,
                                      Done_Callback callback) {
    if (!root_.account_manager().is_private_identity(identity)) return callback(client_error(client_errors::ILLEGAL_STATE));
    if (auto error = std::get<0>(dao_->get_contact(identity, contact))) return callback(error);
    auto request = std::make_unique<api::contacts::RemoveContactRequest>();
    fill(*request->mutable_from_identity_id(), identity);
    fill(*request->mutable_to_contact_identity_id(), contact);
    call_rpc(root_, &IRpc::remove_contact, std::move(request), forward_error(std::move(callback)));
}

void Contacts_Service::update_contact(const identity::Id& identity, const identity::Id& contact,
                                      const std::string& new_display_name, Done_Callback callback) {
    if (!root_.account_manager().is_private_identity(identity)) return callback(client_error(client_errors::ILLEGAL_STATE));
    if (auto error = std::get<0>(dao_->get_contact(identity, contact))) return callback(error);
    if (new_display_name.empty() || new_display_name.size() > kMaxDisplayName) {
        return callback(client_error(client_errors::ILLEGAL_STATE));
    }
    auto request = std::make_unique<api::contacts::UpdateContactRequest>();
    fill(*request->mutable_from_identity_id(), identity);
    fill(*request->mutable_to_contact_identity_id(), contact);
    request->set_new_display_name(new_display_name);
    call_rpc(root_, &IRpc::update_contact, std::move(request), forward_error(std::move(callback)));
}

// ---------------------------------------------------------------------------------------------
// Invitations

void Contacts_Service::invite_contact(const identity::Id& identity, const contact::Invite_Command_Target& target,
                                      Done_Callback callback) {
    if (guard_.is_repeated_invitation(target)) return callback(client_error(client_errors::CANCELLED));
    if (!root_.account_manager().is_private_identity(identity)) return callback(client_error(client_errors::ILLEGAL_STATE));
    guard_.record(target);
    if (const auto* lookup = std::get_if<contact::Lookup_Contact>(&target)) {
        invite_contact_by_alias(identity, *lookup, std::move(callback));
    } else {
        invite_contact_by_mycvid(identity, std::get<contact::My_Corvelant_ID_Name_Domain>(target), std::move(callback));
    }
}

void Contacts_Service::invite_contact_by_alias(const identity::Id& identity, const contact::Lookup_Contact& lookup,
                                               Done_Callback callback) {
    auto [error, existing] = dao_->get_contact_list({identity});
    if (error && error != client_error(client_errors::NOT_FOUND)) return callback(error);
    if (has_contact_with_alias(existing, lookup.name)) return callback(client_error(client_errors::CANCELLED));
    lookup_contact(lookup, [this, identity, callback](std::error_code e, contact::Lookup_Contact_Result result) {
        if (e) return callback(e);
        if (result.result != 1) return callback(client_error(client_errors::NOT_FOUND));
        contact::Invite_Contact_Target target{contact::Alias_Target{result.name, result.datacenter}, result.domain};
        send_invitation(identity, target, callback);
    });
}

void Contacts_Service::invite_contact_by_mycvid(const identity::Id& identity,
                                                const contact::My_Corvelant_ID_Name_Domain& target,
                                                Done_Callback callback) {
    auto [error, existing] = dao_->get_contact_list({identity});
    if (error && error != client_error(client_errors::NOT_FOUND)) return callback(error);
    if (has_contact_with_mycv_id(existing, target.mycv_id)) return callback(client_error(client_errors::CANCELLED));
    send_invitation(identity, contact::Invite_Contact_Target{contact::MyCV_Target{target.mycv_id, target.name}, target.domain},
                    std::move(callback));
}

void Contacts_Service::lookup_contact(const contact::Lookup_Contact& lookup,
                                      std::function<void(std::error_code, contact::Lookup_Contact_Result)> callback) {
    ILookup_Rpc* rpc = root_.lookup_rpc();
    if (rpc == nullptr) return callback(client_error(client_errors::ILLEGAL_STATE), contact::Lookup_Contact_Result{});
    api::LookupContactRequest request;
    request.mutable_request()->set_name(lookup.name);
    request.mutable_request()->set_domain(lookup.domain);
    rpc->lookup_identity(request, [callback](const std::error_code& e, const api::LookupContactReply& reply) {
        auto [outcome, result] = lookup_outcome(e, reply.reply().result(), reply.reply().name(), reply.reply().domain(),
                                                reply.reply().datacenter());
        callback(outcome, result);
    });
}

void Contacts_Service::send_invitation(const identity::Id& identity, const contact::Invite_Contact_Target& target,
                                       Done_Callback callback) {
    if (!root_.account_manager().is_private_identity(identity)) return callback(client_error(client_errors::ILLEGAL_STATE));
    auto [id_error, mycv_id] = root_.account_manager().get_mycorvelant_id();
    if (id_error) {
        Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING) << "Failed to get myCV ID: " << error_text(id_error);
        return callback(id_error);
    }
    auto request = std::make_unique<api::contacts::InviteContactRequest>();
    fill(*request->mutable_from_identity_id(), identity);
    request->set_from_mycorvelant_id(mycv_id);
    auto [keys_error, own_keys] = root_.get_keys_service().get_private_keys_for_identities({identity});
    if (keys_error) {
        Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING) << "Failed to get keys: " << error_text(keys_error)
                                                           << ", for ID: " << identity.id << "@" << identity.datacenter;
        return callback(keys_error);
    }
    std::vector<messenger::keys::Public_Private_Key_Pair> pairs;
    for (const auto& own : own_keys) pairs.insert(pairs.end(), own.key_pairs.begin(), own.key_pairs.end());
    add_keys(*request->mutable_from_public_keys(), first_key_per_usage(pairs));
    if (const auto* alias = std::get_if<contact::Alias_Target>(&target.target)) {
        request->mutable_alias_datacenter()->set_alias(alias->alias);
        request->mutable_alias_datacenter()->set_datacenter(alias->datacenter);
    } else if (const auto* mycv = std::get_if<contact::MyCV_Target>(&target.target)) {
        request->mutable_mycorvelant_id()->set_mycorvelant_id(mycv->mycv_id);
        request->mutable_mycorvelant_id()->set_name(mycv->name);
    } else {
        return callback(client_error(client_errors::NOT_IMPLEMENTED));
    }
    call_rpc(root_, &IRpc::invite_contact, std::move(request), forward_error(std::move(callback)));
}

}  // namespace com::corvelant::messenger::lib::contacts
