/*
 * Maps the packed type of an opened message's extra content to a kind, builds the matching server
 * message and passes it to the chats service within the same call. The constructor fills the table
 * from type name to kind, and dispatching only reads it. Ids, state and timestamp come from the
 * inbox update, while chat, sender and recipient come from the envelope. The error code steers the
 * inbox processing: success clears the stored entry, NOT_FOUND holds it, and other errors roll it
 * back and leave it pending.
 */
#include "incoming/Incoming_Message_Dispatch.h"

#include <exception>
#include <memory>

#include "chats/Chats_Service.h"
#include "messenger_client_lib/src/lib/errors/Client_Error_Category.h"
#include "root/Client_Root.h"
#include "client_errors.pb.h"

namespace com::corvelant::messenger::lib::incoming {
namespace {

// UnpackTo also fails when the packed type is not Message. Clear matters because a failed parse
// can leave some fields already filled.
template <typename Message>
Message unpacked(const api::MessageContent& content) {
    Message message;
    // A payload that does not parse leaves the fields empty; the object is handed on all the same.
    if (!content.extra_content().UnpackTo(&message)) message.Clear();
    return message;
}

}  // namespace

Incoming_Message_Dispatch::Incoming_Message_Dispatch(Client_Root& root)
    : root_(&root), logger_("Incoming_Message_Dispatch") {
    // The keys are the descriptors' full names, so they must match what type_name_of cuts from a
    // type URL. A new kind needs an entry here and a case in the switch below.
    types_[api::ChatMessageExtraContent::descriptor()->full_name()] = CHAT_MESSAGE;
    types_[api::FileMessageExtraContent::descriptor()->full_name()] = FILE_CHAT_MESSAGE;
    types_[api::NotifyRcvExtraContent::descriptor()->full_name()] = RECEIVE_CONFIRMATION;
    types_[api::NotifyReadExtraContent::descriptor()->full_name()] = READ_CONFIRMATION;
    types_[api::ChatMessagesDeletedExtraContent::descriptor()->full_name()] = CHAT_MESSAGES_DELETED;
}

// For example, "type.googleapis.com/a.b.C" gives "a.b.C", and a text ending in "/" gives an empty
// name.
std::string Incoming_Message_Dispatch::type_name_of(const std::string& type_url) {
    const auto slash = type_url.rfind('/');
    return slash == std::string::npos ? type_url : type_url.substr(slash + 1);
}

std::tuple<std::error_code, Incoming_Message_Dispatch_Type> Incoming_Message_Dispatch::dispatch_incoming_message(
    const api::InboxUpdate& update, const api::Envelope& envelope, const api::MessageContent& content) {
    const auto found = types_.find(type_name_of(content.extra_content().type_url()));
    // Content without extra content has an empty type URL and ends here too. Reporting success
    // lets the inbox processing clear the entry instead of retrying it on each run.
    if (found == types_.end()) return {std::error_code(), UNKNOWN_MESSAGE};
    const Incoming_Message_Dispatch_Type type = found->second;
    try {
        const std::string id = update.id().message_id();
        const chat::Id chat{envelope.chat().id(), envelope.chat().datacenter()};
        const identity::Id from{envelope.from().identity(), envelope.from().datacenter()};
        const identity::Id to{envelope.to().identity(), envelope.to().datacenter()};
        const int32_t state = update.receive_state();
        const int64_t timestamp = update.timestamp();
        std::unique_ptr<Server_Message> message;
        switch (type) {
        case CHAT_MESSAGE: {
            auto chat_message = std::make_unique<chats::Server_Message_Chat_Message>(id, chat, from, to, state, timestamp);
            chat_message->message_text = unpacked<api::ChatMessageExtraContent>(content).message_text();
            message = std::move(chat_message);
            break;
        }
        case FILE_CHAT_MESSAGE: {
            auto file = std::make_unique<chats::Server_Message_File_Chat_Message>(id, chat, from, to, state, timestamp);
            // Unpacked once and kept, since eight fields are read from it.
            const auto extra = unpacked<api::FileMessageExtraContent>(content);
            file->file_text = extra.message_text();
            file->download = extra.download();
            file->content_type = extra.content_type();
            file->thumbnail = extra.thumbnail();
            file->content_extra = extra.content_extra();
            file->content_size = extra.content_size();
            file->content_width = extra.content_width();
            file->content_height = extra.content_height();
            message = std::move(file);
            break;
        }
        case RECEIVE_CONFIRMATION: {
            auto receipt =
                std::make_unique<chats::Server_Message_Chat_Receive_Confirmation>(id, chat, from, to, state, timestamp);
            // If the payload does not parse, the subject id is empty and the receipt is still
            // handed on.
            receipt->subject_message_id = unpacked<api::NotifyRcvExtraContent>(content).subject_message_id().message_id();
            message = std::move(receipt);
            break;
        }
        case READ_CONFIRMATION: {
            auto receipt =
                std::make_unique<chats::Server_Message_Chat_Read_Confirmation>(id, chat, from, to, state, timestamp);
            receipt->subject_message_id = unpacked<api::NotifyReadExtraContent>(content).subject_message_id().message_id();
            message = std::move(receipt);
            break;
        }
        case CHAT_MESSAGES_DELETED: {
            auto deleted =
                std::make_unique<chats::Server_Message_Chat_Messages_Deleted>(id, chat, from, to, state, timestamp);
            const auto extra = unpacked<api::ChatMessagesDeletedExtraContent>(content);
            // A list of messages takes precedence over a whole chat. With neither set, the kind
            // stays as constructed and the object is still handed on.
            if (extra.has_messages()) {
                deleted->kind = chats::Server_Message_Chat_Messages_Deleted::MESSAGES;
                for (const auto& ids : extra.messages().message_ids()) deleted->message_ids.push_back(ids.message_id());
            } else if (extra.has_chat()) {
                deleted->kind = chats::Server_Message_Chat_Messages_Deleted::CHAT;
                deleted->deleted_timestamp = extra.chat().timestamp();
                deleted->deleted_chat = {extra.chat().chat_id().id(), extra.chat().chat_id().datacenter()};
            }
            message = std::move(deleted);
            break;
        }
        default:
            return {std::error_code(), UNKNOWN_MESSAGE};
        }
        // The message is passed by reference and destroyed on return. On NOT_FOUND the inbox
        // processing still commits the entry's savepoint, but records no nonce, so the later retry
        // is not taken for a replay.
        if (!root_->get_chats_service().place_server_message(*message)) {
            return {make_client_error_code(client_errors::NOT_FOUND), type};
        }
        return {std::error_code(), type};
    } catch (const std::exception& e) {
        Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING) << "exception during dispatch_incoming_message for message id: "
                                                           << update.id().message_id() << " " << e.what();
        // The kind says nothing here, so callers must check the error before reading it.
        return {make_client_error_code(client_errors::ILLEGAL_STATE), UNKNOWN_MESSAGE};
    }
}

}  // namespace com::corvelant::messenger::lib::incoming
