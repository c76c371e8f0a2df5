// The receiving side of the chats service: opened inbox messages (chat and file messages, receipts
// for own messages, deletions), the back end's error notices, and the two reads of received events.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "messenger_client_lib/src/lib/account/Account_Manager.h"
#include "chats/Chats_Messages.h"
#include "chats/Chats_Service.h"
#include "contacts/Contacts_Service.h"
#include "messenger_client_lib/src/lib/errors/Client_Error_Category.h"
#include "outgoing/Outgoing_Messages.h"
#include "messenger_client_lib/src/lib/presence/Presence_Service.h"
#include "root/Client_Root.h"
#include "root/Services.h"
#include "client_errors.pb.h"

namespace com::corvelant::messenger::lib::chats {
namespace {

int32_t send_state_of(const Chat_Event& event) {
    if (const auto* text = std::get_if<Chat_Message_Content>(&event.content)) return text->send_state;
    if (const auto* file = std::get_if<File_Message_Content>(&event.content)) return file->send_state;
    return SEND_STATE_DEFAULT;
}

}  // namespace

bool Chats_Service::place_server_message(const Server_Message& message) {
    switch (message.message_type()) {
    case lib::CHAT_MESSAGE:
    case lib::FILE_CHAT_MESSAGE:
        return handle_chat_message(static_cast<const Server_Message_Chat_Message&>(message));
    case lib::RECEIVE_CONFIRMATION:
    case lib::READ_CONFIRMATION:
        handle_confirmation_message(static_cast<const Server_Message_Chat_Confirmation&>(message));
        return true;
    case lib::CHAT_MESSAGES_DELETED:
        handle_chat_messages_deleted(static_cast<const Server_Message_Chat_Messages_Deleted&>(message));
        return true;
    default:
        return true;
    }
}

bool Chats_Service::handle_chat_message(const Server_Message_Chat_Message& message) {
    // Only a member's message of a stored chat is placed; any other waits for a refresh.
    auto [chat_error, stored] = dao_->get_chat(message.chat);
    if (chat_error || !(stored.chat_id == message.chat)) return false;
    if (!permissions_.is_member_of_chat(message.chat, message.from)) return false;

    Chat_Event event;
    event.chat_id = message.chat;
    event.from_identity = message.from;
    event.to_identity = message.to;
    event.message_order = message.timestamp;
    event.message_id = {message.message_id};
    event.receive_state = message.receive_state;
    message.fill_chat_event(event);

    int64_t index = -1;
    const bool own_copy = message.from == message.to;
    // The own copy of a message sent from here finds it stored: it brings only the back end's
    // order. Any other message is stored; one stored before is a repeated delivery.
    std::optional<Chat_Event> stored_own;
    if (own_copy) {
        auto [stored_error, stored_event] = dao_->get_event(event.message_id);
        if (!stored_error) stored_own = std::move(stored_event);
    }
    if (!stored_own) {
        if (auto error = dao_->store_received_message(event, index)) {
            if (error != make_client_error_code(client_errors::ILLEGAL_STATE)) return true;
            if (!own_copy) return true;
            auto [stored_error, stored_event] = dao_->get_event(event.message_id);
            if (stored_error) {
                Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING) << "Own copy naming a message of another chat ignored";
                return true;
            }
            stored_own = std::move(stored_event);
        }
    }
    if (stored_own) {
        // The own copy moves only its own chat's message: an id stored in another chat stays put.
        if (!(stored_own->chat_id == message.chat)) {
            Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING) << "Own copy naming a message of another chat ignored";
            return true;
        }
        awaiting_own_copy_.erase(event.message_id.id);
        std::vector<message::Id> still_local;
        for (const auto& [id, chat] : awaiting_own_copy_)
            if (chat == message.chat) still_local.push_back(message::Id{id});
        auto [order_error, own_index] =
            dao_->update_message_order(message.chat, event.message_id, message.timestamp, still_local);
        if (order_error) {
            Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
                << "Failed to update message timestamp: " << order_error.value();
            return true;
        }
        // As stored, with the order just set; the index the page knew it by.
        event = std::move(*stored_own);
        event.message_order = message.timestamp;
        index = own_index;
    }
    event.message_index = index;
    root_.emit_ui_event("chat_new_event", std::make_shared<External_Message_UI_Chat_New_Event>(event));

    auto& presence = dynamic_cast<presence::Presence_Service&>(root_.get_service(Service_Kind::PRESENCE));
    if (!own_copy && message.receive_state == message::NOT_RECEIVED && presence.is_visible(message.to)) {
        send_message_received_confirmation(message.to, message.chat, event.message_id, [this](std::error_code e) {
            if (!e) return;
            Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
                << "Failed to send received message confirmation: " << e.value();
        });
    }
    return true;
}

void Chats_Service::handle_confirmation_message(const Server_Message_Chat_Confirmation& message) {
    const int32_t confirmed = message.confirmed_receive_state();
    if (confirmed != message::RECEIVED && confirmed != message::READ) return;
    const message::Id subject{message.subject_message_id};
    auto [rows_error, rows] = dao_->get_message_confirmations(subject);
    if (rows_error) {
        Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING) << "Failed to update message confirmation: " << rows_error.value();
        return;
    }
    // A receipt counts only from a recipient the message still waits for.
    auto own_row = std::find_if(rows.begin(), rows.end(), [&](const auto& row) { return row.first == message.from; });
    if (own_row == rows.end()) return;
    if (auto error = dao_->update_confirmation_receive_state(subject, message.from, confirmed)) {
        if (error != make_client_error_code(client_errors::NOT_FOUND)) {
            Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING) << "Failed to update message confirmation: " << error.value();
            return;
        }
    }
    own_row->second = std::max(own_row->second, confirmed);
    int32_t lowest = message::READ;
    for (const auto& row : rows) lowest = std::min(lowest, row.second);
    const int32_t reached = lowest == message::READ       ? READ_BY_ALL_RECIPIENTS
                            : lowest == message::RECEIVED ? RECEIVED_BY_ALL_RECIPIENTS
                                                          : SEND_STATE_DEFAULT;
    if (reached == SEND_STATE_DEFAULT) return;

    auto [event_error, event] = dao_->get_event(subject);
    if (event_error) return;
    const int32_t before = send_state_of(event);
    if (auto error = dao_->update_send_state(subject, reached)) {
        Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING) << "Failed to update chat event send state: " << error.value();
        return;
    }
    if (reached == READ_BY_ALL_RECIPIENTS) {
        if (auto error = dao_->delete_message_confirmations(subject);
            error && error != make_client_error_code(client_errors::NOT_FOUND)) {
            Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
                << "Failed to delete message confirmations: " << error.value();
        }
    }
    if (reached > before) {
        root_.emit_ui_event("message_send_state_update",
                            std::make_shared<External_Message_UI_Chat_Message_Send_State_Update>(
                                event.chat_id, subject.id, reached));
    }
}

void Chats_Service::handle_chat_messages_deleted(const Server_Message_Chat_Messages_Deleted& message) {
    // The back end speaks as the system identity and checks the deleter's rights itself; a member
    // may delete only what it wrote, unless its group (or ownership) grants the delete right.
    auto& contacts = dynamic_cast<contacts::Contacts_Service&>(root_.get_service(Service_Kind::CONTACTS));
    const identity::Id system = contacts.get_system_identity();
    const bool from_system = !system.id.empty() && message.from == system;
    if (!from_system && !permissions_.is_member_of_chat(message.chat, message.from)) {
        Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING) << "Deletion notice from a non-member ignored";
        return;
    }
    const bool may_delete_any = from_system || permissions_.can_delete_messages(message.chat, message.from);
    if (message.kind == Server_Message_Chat_Messages_Deleted::CHAT) {
        if (!(message.deleted_chat == message.chat)) {
            Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING) << "Deletion notice for another chat ignored";
            return;
        }
        if (!may_delete_any) {
            Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
                << "Deletion notice for the whole chat from a member without the delete right refused";
            return;
        }
        if (auto error = dao_->delete_messages_up_to(message.chat, message.deleted_timestamp)) {
            Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING) << "Failed to delete all messages: " << error.value();
            return;
        }
        root_.emit_ui_event("chat_all_chat_events_deleted",
                            std::make_shared<External_Message_UI_Chat_All_Chat_Events_Deleted>(message.chat));
        return;
    }
    if (message.kind != Server_Message_Chat_Messages_Deleted::MESSAGES) {
        Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING) << "Invalid data type";
        return;
    }
    auto [own_error, own] = root_.account_manager().get_private_identity_ids();
    if (own_error) return;
    std::vector<message::Id> ids;
    for (const auto& id : message.message_ids) ids.push_back({id});
    auto [before_error, before] = dao_->get_events_by_ids(ids);
    if (before_error) {
        Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
            << "Failed to get chat events before deleting messages: " << before_error.value();
        return;
    }
    before.erase(std::remove_if(before.begin(), before.end(),
                                [&](const Chat_Event& event) { return !(event.chat_id == message.chat); }),
                 before.end());  // another chat's ids are not this notice's to delete
    if (!may_delete_any && std::any_of(before.begin(), before.end(), [&](const Chat_Event& event) {
            return !(event.from_identity == message.from);
        })) {
        Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
            << "Deletion notice naming another member's message from a member without the delete right refused";
        return;
    }
    std::vector<message::Id> touched;
    std::vector<std::pair<chat::Id, std::string>> deleted;
    for (const auto& event : before) {
        touched.push_back(event.message_id);
        const bool keep_marker = std::find(own.begin(), own.end(), event.from_identity) != own.end() ||
                                 event.receive_state == message::READ;
        if (auto error =
                dao_->delete_message(event.chat_id, event.message_id,
                                     keep_marker ? BLANK_IN_PLACE : DELETE_AND_RENUMBER, event.message_order)) {
            Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING) << "Failed to delete messages: " << error.value();
            continue;
        }
        if (!keep_marker) deleted.emplace_back(event.chat_id, event.message_id.id);
    }
    auto [after_error, after] = dao_->get_events_by_ids(touched);
    if (after_error) {
        Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
            << "Failed to get chat events after deleting messages: " << after_error.value();
        return;
    }
    for (const auto& event : after) {
        root_.emit_ui_event("chat_new_event", std::make_shared<External_Message_UI_Chat_New_Event>(event));
    }
    for (const auto& [chat, id] : deleted) {
        root_.emit_ui_event("chat_event_deleted", std::make_shared<External_Message_UI_Chat_Event_Deleted>(chat, id));
    }
}

void Chats_Service::handle_notification_error(const std::string& ref_id, int error, Done_Callback done) {
    Log_Line(logger_, __FILE__, __LINE__, LOG_INFO) << "Chats notification error: ref_id=" << ref_id << " error=" << error;
    done({});
}

void Chats_Service::get_events(const chat::Id& chat, int64_t index, int64_t offset,
                               const std::function<void(std::error_code, std::vector<Chat_Event>, int64_t)>& done) {
    Log_Line(logger_, __FILE__, __LINE__, LOG_INFO) << "get chat events: index=" << index << " offset=" << offset;
    auto [error, events, highest] = dao_->get_events_of_chat(chat, index, offset);
    if (error) return done(error, {}, 0);
    done({}, std::move(events), highest);
}

void Chats_Service::get_unread_messages_counter(
    const std::function<void(std::error_code, std::unordered_map<chat::Id, uint32_t, chat::Id_Hasher>)>& done) {
    auto [own_error, own] = root_.account_manager().get_private_identity_ids();
    if (own_error) return done(own_error, {});
    auto [error, events] = dao_->get_unread_events(own);
    if (error) return done(error, {});
    std::unordered_map<chat::Id, uint32_t, chat::Id_Hasher> counts;
    for (const auto& event : events) ++counts[event.chat_id];
    done({}, std::move(counts));
}

}  // namespace com::corvelant::messenger::lib::chats
