/*
 * Registers the handler that tells the page it was removed from a chat, passing on the chat and
 * who did the removing. A message of another type is ignored, and the event is queued only after
 * all fields are converted.
 */
#include "app/Conversions.h"
#include "app/Program_Callbacks.h"
#include "app/WebFunctions.h"
#include "app/Web_Requests.h"
#include "chats/Chats_Messages.h"
#include "web_api.pb.h"

namespace messenger::web {

void WebFunctions::configure_removed_from_chat_callback() {
    register_callback("removed_from_chat", [this](const lib::Message_Ptr& message) {
        auto event = std::dynamic_pointer_cast<lib::External_Message_UI_Removed_From_Chat>(message);
        if (!event) return;
        wpb::OnRemovedFromChatReturn page;
        to_api_chat_id(event->chat_id, page.mutable_chat_id());
        page.set_chat_name(event->chat_name);
        to_api_identity_id(event->remover_identity_id, page.mutable_remover_identity_id());
        page.set_remover_name(event->remover_name);
        callbacks_->queue_callback("on_removed_from_chat", page);
    });
}

}  // namespace messenger::web
