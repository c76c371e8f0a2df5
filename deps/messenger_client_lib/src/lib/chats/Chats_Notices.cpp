// Push notices of the back end that carry no sealed message: the removal of an own identity from
// a chat. Also the schema form of a message id that receipts use.
#include "chats/Chats_Messages.h"
#include "chats/Chats_Service.h"
#include "messenger_client_lib/src/lib/errors/Client_Error_Category.h"
#include "root/Client_Root.h"

#include "messages.pb.h"
#include "messages_common.pb.h"
#include "client_errors.pb.h"

namespace com::corvelant::messenger::lib::chats {
api::MessageId to_api_message_id(const std::string& message_id) {
    api::MessageId id;
    id.set_message_id(message_id);
    return id;
}

void Chats_Service::handle_removed_from_chat(const google::protobuf::Any& extra_content, Done_Callback done) {
    Log_Line(logger_, __FILE__, __LINE__, LOG_INFO) << "Removed from chat";
    api::NotifyRemovedFromChatExtraContent notice;
    if (!extra_content.Is<api::NotifyRemovedFromChatExtraContent>() || !extra_content.UnpackTo(&notice)) {
        Log_Line(logger_, __FILE__, __LINE__, LOG_INFO) << "Invalid extra content in handle_removed_from_chat";
        return done(make_client_error_code(client_errors::ILLEGAL_STATE));
    }
    // The chat, its members and events stay until the next chats update says otherwise.
    root_.emit_ui_event("removed_from_chat",
                        std::make_shared<External_Message_UI_Removed_From_Chat>(
                            chat::Id{notice.chat_id().id(), notice.chat_id().datacenter()}, notice.chat_name(),
                            identity::Id{notice.remover_identity_id().identity(), notice.remover_identity_id().datacenter()},
                            notice.remover_name()));
    done({});
}

}  // namespace com::corvelant::messenger::lib::chats
