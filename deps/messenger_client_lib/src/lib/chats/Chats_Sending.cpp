// Sending chat messages and the receipts of received ones: one sealed copy per recipient identity,
// handed to the outbox as one request.
#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <google/protobuf/any.pb.h>

#include "messenger_client_lib/src/lib/account/Account_Manager.h"
#include "messenger_client_lib/src/lib/account/Device.h"
#include "chats/Chat_Queries.h"
#include "chats/Chats_Messages.h"
#include "chats/Chats_Service.h"
#include "messenger_client_lib/src/lib/errors/Client_Error_Category.h"
#include "keys/Keys_Service.h"
#include "messages/Message_Sealing.h"
#include "outgoing/Outgoing_Dao.h"
#include "outgoing/Outgoing_Service.h"
#include "root/Client_Root.h"
#include "root/Services.h"

#include "messages.pb.h"
#include "outgoing.pb.h"
#include "client_errors.pb.h"

namespace com::corvelant::messenger::lib::chats {
namespace {

std::error_code client_error(int value) { return make_client_error_code(value); }

std::string identity_text(const identity::Id& id) { return id.id + "@" + id.datacenter; }

// What a recipient's id can change in a sealed copy's size beyond its own bytes: the length
// prefixes around it in the sealed content.
constexpr size_t kIdSlackBytes = 16;

bool is_message(const Chat_Event& event) {
    return std::holds_alternative<Chat_Message_Content>(event.content) ||
           std::holds_alternative<File_Message_Content>(event.content);
}

outgoing::Outgoing_Service& outbox_of(Client_Root& root) {
    return dynamic_cast<outgoing::Outgoing_Service&>(root.get_service(Service_Kind::OUTGOING));
}

// Each identity's first entry of a key lookup's result: its first key, null when it has none.
using Key_Index = std::unordered_map<identity::Id, const messenger::keys::Public_Key*, identity::Id_Hasher>;
Key_Index first_keys(const std::vector<keys::Identity_Public_Keys>& entries) {
    Key_Index index;
    for (const auto& entry : entries) {
        index.emplace(entry.identity, entry.public_keys.empty() ? nullptr : &entry.public_keys.front());
    }
    return index;
}

// The first key of `identity`, or null.
const messenger::keys::Public_Key* first_key_of(const Key_Index& index, const identity::Id& identity) {
    const auto found = index.find(identity);
    return found == index.end() ? nullptr : found->second;
}

// Whether a request of `so_far` content bytes stays within the outbox's cap with `copies` more
// copies of at least `each_bytes`.
bool within_request_cap(size_t so_far, size_t copies, size_t each_bytes) {
    if (so_far > outgoing::kMaxRequestContent) return false;
    return each_bytes == 0 || copies <= (outgoing::kMaxRequestContent - so_far) / each_bytes;
}

}  // namespace

api::MessageId make_new_message_id() {
    api::MessageId id;
    id.set_message_id(account::make_random_uuid_string());
    return id;
}

std::tuple<std::error_code, messenger::keys::Public_Private_Key_Pair> Chats_Service::sign_key_of(
    const identity::Id& identity) {
    return get_identity_sign_key(identity, root_.get_keys_service().get_private_keys_for_identities({identity}));
}

void Chats_Service::send_message(const identity::Id& sender, const chat::Id& chat, const std::string& text,
                                 const google::protobuf::Message& extra_content, Done_Callback done) {
    if (!is_own(sender)) return done(client_error(client_errors::ILLEGAL_STATE));
    auto [chat_error, stored] = dao_->get_chat(chat);
    if (chat_error) return done(chat_error);
    if (!(stored.chat_id == chat)) return done(client_error(client_errors::ILLEGAL_STATE));
    auto [contacts_error, contacts] = dao_->get_chat_contacts({chat});
    if (contacts_error) return done(contacts_error);
    const bool member = std::any_of(contacts.begin(), contacts.end(),
                                    [&](const Chat_Contact& contact) { return contact.contact_identity_id == sender; });
    if (!member) return done(client_error(client_errors::ILLEGAL_STATE));
    auto [sign_error, sign_key] = sign_key_of(sender);
    if (sign_error) {
        Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
            << "Failed to find own sign key when sending message: " << sign_error.value();
        return done(sign_error);
    }

    std::vector<identity::Id> recipients;
    std::unordered_set<identity::Id, identity::Id_Hasher> listed;
    for (const auto& contact : contacts) {
        if (listed.insert(contact.contact_identity_id).second) recipients.push_back(contact.contact_identity_id);
    }
    auto [keys_error, keys] = root_.get_keys_service().get_public_keys(recipients, keys::ENCRYPTION);
    if (keys_error) return done(keys_error);
    const Key_Index key_of = first_keys(keys);
    size_t copies_left = 0;
    for (const auto& recipient : recipients) copies_left += first_key_of(key_of, recipient) != nullptr;

    api::SendMessageRequest request;
    const api::MessageId id = make_new_message_id();
    const std::string device = root_.account_manager().current_device_id();
    std::vector<identity::Id> confirmations;
    bool with_own_copy = false;
    size_t content_bytes = 0;
    for (const auto& recipient : recipients) {
        const bool own_copy = recipient == sender;
        api::Message copy = messages::make_outgoing_message(id, chat, sender, recipient, device, own_copy,
                                                            messages::kNotifyMessage);
        api::MessageContent content = messages::make_message_content(copy, messages::kChatMessageDescription);
        content.mutable_extra_content()->PackFrom(extra_content);
        const auto* key = first_key_of(key_of, recipient);
        if (key == nullptr) {
            Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
                << "Encrypt keys for identity not found: " << identity_text(recipient);
            continue;
        }
        --copies_left;
        auto [sealed, seal_error] = messages::seal_message_content(content, sign_key, *key);
        if (seal_error) {
            Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
                << "Failed to create serialized crypto container: " << seal_error.value();
            continue;
        }
        // The outbox takes at most kMaxRequestContent content bytes per request. A copy differs
        // from another only by its recipient's id, so one sealed copy tells whether all of them
        // can fit: a chat too large to write to is refused before the rest are sealed.
        const size_t recipient_bytes = recipient.id.size() + recipient.datacenter.size();
        const size_t others_at_least = sealed.size() > recipient_bytes + kIdSlackBytes
                                           ? sealed.size() - recipient_bytes - kIdSlackBytes
                                           : 0;
        content_bytes += sealed.size();
        if (!within_request_cap(content_bytes, copies_left, others_at_least)) {
            Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
                << "The chat is too large to write to: " << recipients.size() << " members' copies exceed "
                << outgoing::kMaxRequestContent << " bytes";
            return done(client_error(client_errors::MESSAGE_SIZE_EXCEEDED));
        }
        copy.set_content(std::move(sealed));
        *request.add_message() = std::move(copy);
        if (!own_copy) confirmations.push_back(recipient);
        with_own_copy = with_own_copy || own_copy;
    }

    Chat_Event event =
        Chats_Dao::make_outgoing_event(sender, chat, id.message_id(), text, extra_content, now_in_ticks());
    int64_t index = -1;
    // The outbox row, the confirmation rows and the own event in one commit: all or none.
    const std::error_code written = [&]() -> std::error_code {
        database::Scoped_Transaction transaction(*root_.database_manager()->database());
        if (auto error = transaction.status()) return error;
        // An empty request would only be refused again and again; the own event stays unsent.
        if (request.message_size() > 0) {
            if (auto error = outbox_of(root_).queue_message(request)) return error;
        }
        if (!confirmations.empty()) {
            if (auto error = dao_->store_message_confirmations(message::Id{id.message_id()}, confirmations)) {
                return error;
            }
        }
        if (auto error = dao_->store_outgoing_event(event, index)) return error;
        return transaction.commit();
    }();
    if (written) return done(written);
    if (with_own_copy) awaiting_own_copy_.emplace(id.message_id(), chat);
    event.message_index = index;
    root_.emit_ui_event("chat_new_event", std::make_shared<External_Message_UI_Chat_New_Event>(event));
    done({});
}

// ---------------------------------------------------------------------------------------------
// Receipts

namespace {

// One receipt of `event` from `identity`, sealed for the author's key.
std::tuple<api::Message, std::error_code> seal_receipt(const identity::Id& identity, const Chat_Event& event,
                                                       const std::string& device,
                                                       const messenger::keys::Public_Private_Key_Pair& sign_key,
                                                       const messenger::keys::Public_Key& key, bool read) {
    api::Message receipt = messages::make_outgoing_message(make_new_message_id(), event.chat_id, identity,
                                                           event.from_identity, device, true,
                                                           messages::kNotifyMessage);
    api::MessageContent content = messages::make_message_content(receipt, messages::kReceiveConfirmationDescription);
    if (read) {
        api::NotifyReadExtraContent extra;
        *extra.mutable_subject_message_id() = to_api_message_id(event.message_id.id);
        content.mutable_extra_content()->PackFrom(extra);
    } else {
        api::NotifyRcvExtraContent extra;
        *extra.mutable_subject_message_id() = to_api_message_id(event.message_id.id);
        content.mutable_extra_content()->PackFrom(extra);
    }
    auto [sealed, error] = messages::seal_message_content(content, sign_key, key);
    if (error) return {api::Message(), error};
    receipt.set_content(std::move(sealed));
    return {std::move(receipt), std::error_code()};
}

}  // namespace

void Chats_Service::send_message_received_confirmation(const identity::Id& identity, const chat::Id& chat,
                                                       const message::Id& message, Done_Callback done) {
    if (!is_own(identity)) return done(client_error(client_errors::ILLEGAL_STATE));
    auto [chat_error, stored] = dao_->get_chat(chat);
    if (chat_error) return done(chat_error);
    if (!(stored.chat_id == chat) || !permissions_.is_member_of_chat(chat, identity)) {
        return done(client_error(client_errors::ILLEGAL_STATE));
    }
    auto [event_error, event] = dao_->get_event(message);
    if (event_error) {
        if (event_error != client_error(client_errors::NOT_FOUND)) {
            Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
                << "Error getting chat event for marking message read: " << event_error.value();
        }
        return done(client_error(client_errors::ILLEGAL_STATE));
    }
    if (!is_message(event)) {
        Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
            << "Mark message read for an event that is not a message: " << message.id;
        return done(client_error(client_errors::ILLEGAL_STATE));
    }
    if (event.from_identity == identity) {
        Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING) << "Cannot mark message from self as read: " << message.id;
        return done(client_error(client_errors::ILLEGAL_STATE));
    }
    if (event.receive_state == message::RECEIVED) {
        Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING) << "Message already marked as received: " << message.id;
        return done(client_error(client_errors::ILLEGAL_STATE));
    }
    auto [sign_error, sign_key] = sign_key_of(identity);
    if (sign_error) {
        Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
            << "Failed to find own sign key when sending message: " << sign_error.value();
        return done(sign_error);
    }
    auto [keys_error, keys] = root_.get_keys_service().get_public_keys({event.from_identity}, keys::ENCRYPTION);
    if (keys_error) return done(keys_error);
    const auto* key = first_key_of(first_keys(keys), event.from_identity);
    if (key == nullptr) {
        Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
            << "Encrypt keys for identity not found: " << identity_text(event.from_identity);
        return done(client_error(client_errors::NOT_FOUND));
    }
    auto [receipt, seal_error] =
        seal_receipt(identity, event, root_.account_manager().current_device_id(), sign_key, *key, false);
    if (seal_error) {
        Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
            << "Failed to create serialzed crypto container: " << seal_error.value();
        return done(seal_error);
    }
    api::SendMessageRequest request;
    *request.add_message() = std::move(receipt);
    // The receipt to send and the event's new state in one commit.
    const std::error_code written = [&]() -> std::error_code {
        database::Scoped_Transaction transaction(*root_.database_manager()->database());
        if (auto error = transaction.status()) return error;
        if (auto error = outbox_of(root_).queue_message(request)) return error;
        if (auto error = dao_->update_receive_state(message, message::RECEIVED)) {
            Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
                << "Failed to update chat event receive state: " << error.value();
            return error;
        }
        return transaction.commit();
    }();
    done(written);
}

void Chats_Service::on_user_did_become_visible() {
    auto [error, events] = dao_->get_not_received_events();
    if (error) {
        Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
            << "Failed to fetch message pending recieve reciepts" << error.value();
        return;
    }
    for (const auto& event : events) {
        // The own copy of a sent message is never confirmed.
        if (event.from_identity == event.to_identity) continue;
        send_message_received_confirmation(event.to_identity, event.chat_id, event.message_id,
                                           [this](std::error_code outcome) {
                                               if (!outcome) return;
                                               Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
                                                   << "Failed to send received message confirmation: "
                                                   << outcome.value();
                                           });
    }
}

void Chats_Service::mark_all_messages_read(const identity::Id& identity, const chat::Id& chat, Done_Callback done) {
    if (!is_own(identity)) return done(client_error(client_errors::ILLEGAL_STATE));
    auto [chat_error, stored] = dao_->get_chat(chat);
    if (chat_error) return done(chat_error);
    if (!(stored.chat_id == chat)) return done(client_error(client_errors::ILLEGAL_STATE));
    if (!permissions_.is_member_of_chat(chat, identity)) {
        Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
            << "Not marking messages as read, because we're not a member of the chat!";
        return done(client_error(client_errors::ILLEGAL_STATE));
    }
    auto [sign_error, sign_key] = sign_key_of(identity);
    if (sign_error) {
        Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
            << "Failed to find own sign key when sending message confirmation: " << sign_error.value();
        return done(sign_error);
    }
    auto [unread_error, unread] = dao_->get_unread_events_of_chat(chat, identity);
    if (unread_error) {
        Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING) << "Failed to get unread messages: " << unread_error.value();
        return done(unread_error);
    }
    // The identity's own messages are never confirmed nor marked.
    unread.erase(std::remove_if(unread.begin(), unread.end(),
                                [&](const Chat_Event& event) { return event.from_identity == identity; }),
                 unread.end());
    if (unread.empty()) return done({});

    const std::string device = root_.account_manager().current_device_id();
    api::SendMessageRequest request;
    for (const auto& event : unread) {
        if (!is_message(event)) {
            Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
                << "Mark message read for an event that is not a message: " << event.message_id.id;
            continue;
        }
        if (event.receive_state == message::READ) {
            Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
                << "Message already marked: " << event.message_id.id << ", requested READ";
            continue;
        }
        auto [keys_error, keys] = root_.get_keys_service().get_public_keys({event.from_identity}, keys::ENCRYPTION);
        if (keys_error) {
            Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
                << "Error getting public keys: " << identity_text(event.from_identity);
            continue;
        }
        const auto* key = first_key_of(first_keys(keys), event.from_identity);
        if (key == nullptr) {
            Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
                << "Encrypt keys for identity not found: " << identity_text(event.from_identity);
            continue;
        }
        auto [receipt, seal_error] = seal_receipt(identity, event, device, sign_key, *key, true);
        if (seal_error) {
            Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
                << "Failed to create serialzed crypto container: " << seal_error.value();
            continue;
        }
        *request.add_message() = std::move(receipt);
    }
    // The receipts, the events' new states and the states to report in one commit; the events
    // are shown once it is committed.
    auto* database = root_.database_manager()->database();
    const std::error_code written = [&, &unread_events = unread]() -> std::error_code {
        Ui_Event_Hold shown(root_);
        database::Scoped_Transaction transaction(*database);
        if (auto error = transaction.status()) return error;
        if (request.message_size() > 0) {
            if (auto error = outbox_of(root_).queue_message(request)) {
                Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
                    << "Failed to enqueue send message request: " << error.value();
                return error;
            }
        }
        for (auto& event : unread_events) {
            if (!is_message(event) || event.receive_state == message::READ) continue;
            // An event is marked only together with the state that reports it.
            database::Scoped_Transaction marked(*database);
            if (auto error = marked.status()) return error;
            if (auto error = dao_->update_receive_state(event.message_id, message::READ)) {
                Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
                    << "Failed to update chat event receive state: " << error.value();
                continue;
            }
            api::ReceiveStateUpdate update;
            update.mutable_id()->set_message_id(event.message_id.id);
            update.set_new_receive_state(api::READ);
            update.set_timestamp(event.message_order);
            if (auto error = outbox_of(root_).queue_receive_state_update(update)) {
                Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
                    << "Failed to queue outgoing receive state update to READ: " << error.value();
                continue;
            }
            if (auto error = marked.commit()) return error;
            event.receive_state = message::READ;
            root_.emit_ui_event("chat_new_event", std::make_shared<External_Message_UI_Chat_New_Event>(event));
        }
        if (auto error = transaction.commit()) return error;
        shown.deliver();
        return {};
    }();
    done(written);
}

}  // namespace com::corvelant::messenger::lib::chats
