// The library's UI events to page events: one callback per library event name, registered on
// each new client at login. An error thrown while an event is converted drops that event with a
// WARNING; the library's worker thread never sees it.
#include <stdexcept>

#include "messenger_client_lib/src/lib/account/Account_Messages.h"
#include "app/Conversions.h"
#include "app/Notifications.h"
#include "app/Program_Callbacks.h"
#include "app/WebFunctions.h"
#include "app/Web_Requests.h"
#include "chats/Chats_Messages.h"
#include "contacts/Contacts_Messages.h"
#include "filestorage/File_Storage_Messages.h"
#include "outgoing/Outgoing_Messages.h"
#include "messenger_client_lib/src/lib/presence/Presence_Messages.h"
#include "web_api.pb.h"
#include "web_api_kept_files.pb.h"

namespace messenger::web {

namespace {

// Adapts a body written for one event type to the general message callback. A null message or one
// of another type fails the cast and is skipped without a log line. The cast pointer keeps the
// event alive while the body runs, but the body gets only a reference, so it must copy whatever it
// needs later.
template <typename Event, typename Body>
auto typed(Body body) {
    return [body = std::move(body)](const lib::Message_Ptr& message) {
        if (auto event = std::dynamic_pointer_cast<Event>(message)) body(*event);
    };
}

}  // namespace

// Shared entry point for the event registrations, and the place where their errors are caught.
// Bodies capture `this`, so the client must not call them after this object is gone.
void WebFunctions::register_callback(const std::string& event_name,
                                     std::function<void(const lib::Message_Ptr&)> body) {
    // Without a current client the registration is silently skipped and not remembered, so the
    // client has to be in place before the configure methods run.
    auto client = get_client();
    if (!client) return;
    // The name and body are held by value because the client calls this long after
    // register_callback has returned. The handler catches std::exception, so bodies should throw
    // only types derived from it.
    client->register_ui_callback(event_name, [event_name, body = std::move(body)](lib::Message_Ptr message) {
        try {
            body(message);
        } catch (const std::exception& e) {
            lib::Log_Line(web_log(), __FILE__, __LINE__, lib::LOG_WARNING)
                << "event \"" << event_name << "\" dropped: " << e.what();
        }
    });
}

// Registers events about the connection and the account as a whole. As in the other groups, a body
// fills its page message first and queues it last, so an error during conversion leaves no
// half-filled event behind.
void WebFunctions::_configure_general_ui_callbacks() {
    register_callback("network_state", typed<lib::External_Message_Network_State>([this](const auto& event) {
        wpb::OnNetworkStateChangedReturn page;
        page.set_network_state(event.online ? wpb::NETWORK_AVAILABLE : wpb::NETWORK_NOT_AVAILABLE);
        callbacks_->queue_callback("on_network_state_changed", page);
    }));
    // The page is told first, then the client is shut down from a separate worker after a wait of
    // one second. Shutting down right here would hold up the client's own callback, since
    // deregistering waits up to five seconds for a reply. With keep_registration false, that
    // deregistration is sent.
    register_callback("outdated_state", typed<lib::External_Message_Outdated_State>([this](const auto&) {
        wpb::OnLogoutReturn page;
        page.set_error(client_errors::CLIENT_VERSION_OUTDATED);
        callbacks_->queue_callback("on_logout", page);
        schedule_client_shutdown(/*keep_registration=*/false);
    }));
    // Here keep_registration is true, so the shutdown skips the deregistration and only stops the
    // push stream and releases the client. While an unjoined shutdown worker exists, a second
    // request is ignored, so the first one's choice stands.
    register_callback("loggedout_state", typed<lib::External_Message_Logged_Out_State>([this](const auto& event) {
        const int32_t code = event.error.value();
        // Stored before the event is queued, so code reacting to on_logout already finds the
        // reason.
        logged_out_reason_.exchange(code);
        wpb::OnLogoutReturn page;
        page.set_error(code);
        callbacks_->queue_callback("on_logout", page);
        schedule_client_shutdown(/*keep_registration=*/true);
    }));
    // The seconds are passed on once and not counted down here: an event with 30 gives the page
    // 30.
    register_callback("antiflood_state", typed<lib::External_Message_Anti_Flood_State>([this](const auto& event) {
        wpb::OnAntiFloodStateChangedReturn page;
        page.set_retry_seconds(event.seconds);
        callbacks_->queue_callback("on_anti_flood_state_changed", page);
    }));
    register_callback("unsent_messages_not_carried",
                      typed<lib::External_Message_Unsent_Messages_Not_Carried>([this](const auto& event) {
                          wpb::OnUnsentMessagesNotCarriedReturn page;
                          page.set_kept_file(event.kept_file);
                          page.set_tried_again(event.tried_again);
                          callbacks_->queue_callback("on_unsent_messages_not_carried", page);
                      }));
    register_callback("private_identities_updated",
                      typed<lib::External_Message_Private_Identities_Updated>([this](const auto& event) {
                          // An empty list is not forwarded, unlike in chats_updated, where empty
                          // lists still produce a page event.
                          if (event.identities.empty()) return;
                          wpb::OnPrivateIdentitiesUpdatedReturn page;
                          for (const auto& id : event.identities) to_web_identity(id, page.add_identities());
                          callbacks_->queue_callback("on_private_identities_updated", page);
                      }));
}

// Registers the events about chats, their messages and permission groups. Library and page event
// names are plain strings that no compiler check ties together, and they differ in places, such as
// "message_send_state_update" and "on_chat_message_sent_state_changed".
void WebFunctions::_configure_chats_ui_callbacks() {
    // Changed chats and the ids of removed ones travel in one page event, so the page can apply
    // both together.
    register_callback("chats_updated", typed<lib::External_Message_UI_Chats_Updated>([this](const auto& event) {
        wpb::OnChatsChangedReturn page;
        for (const auto& chat : event.chats) to_web_chat(chat, page.add_chats());
        for (const auto& id : event.removed_chats) to_api_chat_id(id, page.add_removed_chats());
        callbacks_->queue_callback("on_chats_changed", page);
    }));
    register_callback("chat_invites_updated",
                      typed<lib::External_Message_UI_Chat_Invites_Updated>([this](const auto& event) {
                          wpb::OnChatInvitesChangedReturn page;
                          for (const auto& invite : event.invites) to_web_invite(invite, page.add_pending_chat_invites());
                          callbacks_->queue_callback("on_chat_invites_changed", page);
                          // A second record for the same library event: the invite list is queued
                          // first, then the alert.
                          callbacks_->queue_callback(
                              "on_notification",
                              make_notification(static_cast<int>(Notification_Kind::chat_invite_in), true));
                      }));
    // Queues up to two records. With receive_state 1, a message from A to B gives
    // on_chat_new_event and then an alert of kind 1; from A to A the alert is kind 2. With
    // receive_state 0, only on_chat_new_event is queued.
    register_callback("chat_new_event", typed<lib::External_Message_UI_Chat_New_Event>([this](const auto& event) {
        wpb::OnChatNewEventReturn page;
        to_api_chat_id(event.event.chat_id, page.mutable_chat_id());
        // An event that cannot be converted is dropped whole, so no alert sounds for something the
        // page was never shown.
        if (!to_web_event(event.event, page.mutable_event())) return;
        callbacks_->queue_callback("on_chat_new_event", page);
        if (event.event.receive_state != 1) return;
        // Equal sender and recipient identities select the outgoing sound.
        const auto kind = event.event.from_identity == event.event.to_identity ? Notification_Kind::chat_message_out
                                                                                : Notification_Kind::chat_message_in;
        callbacks_->queue_callback("on_notification", make_notification(static_cast<int>(kind), true));
    }));
    register_callback("message_send_state_update",
                      typed<lib::External_Message_UI_Chat_Message_Send_State_Update>([this](const auto& event) {
                          wpb::OnChatMessageSendStateChanged page;
                          to_api_chat_id(event.chat, page.mutable_chat_id());
                          page.mutable_subject_message()->set_message_id(event.message_id);
                          page.set_new_state(to_web_send_state(event.send_state));
                          callbacks_->queue_callback("on_chat_message_sent_state_changed", page);
                      }));
    register_callback("chat_event_deleted", typed<lib::External_Message_UI_Chat_Event_Deleted>([this](const auto& event) {
        wpb::OnChatEventDeletedReturn page;
        to_api_chat_id(event.chat_id, page.mutable_chat_id());
        page.mutable_message_id()->set_message_id(event.message_id);
        callbacks_->queue_callback("on_chat_event_deleted", page);
    }));
    // Carries only the chat id: one event stands for the whole chat instead of one
    // chat_event_deleted per message.
    register_callback("chat_all_chat_events_deleted",
                      typed<lib::External_Message_UI_Chat_All_Chat_Events_Deleted>([this](const auto& event) {
                          wpb::OnAllChatEventsDeletedReturn page;
                          to_api_chat_id(event.chat_id, page.mutable_chat_id());
                          callbacks_->queue_callback("on_all_chat_events_deleted", page);
                      }));
    // Defined in a source file of its own, but it has to be called here to be registered on each
    // new client with the rest.
    configure_removed_from_chat_callback();
    register_callback("permission_groups_updated",
                      typed<lib::External_Message_UI_Permission_Groups_Updated>([this](const auto& event) {
                          wpb::OnPermissionGroupsUpdatedReturn page;
                          // If converting one group throws, the whole update is dropped, not just
                          // that group, because queueing comes after the loop.
                          for (const auto& bytes : event.permission_groups) {
                              to_api_permission_group(bytes, page.add_permission_groups());
                          }
                          callbacks_->queue_callback("on_permission_groups_updated", page);
                      }));
}

void WebFunctions::_configure_contacts_ui_callbacks() {
    register_callback("contact_state_changed", [](const lib::Message_Ptr&) {
        throw std::logic_error("Callback is not yet implemented");
    });
    register_callback("contacts_updated", typed<lib::External_Message_UI_Contacts_Updated>([this](const auto& event) {
        wpb::OnContactsChangedReturn page;
        // The return value counts the contacts left out. With three contacts, one of them in an
        // unknown state, the log says 1 and the page still gets the other two.
        if (const int skipped = add_web_contacts(event.contacts, page.mutable_contacts())) {
            lib::Log_Line(web_log(), __FILE__, __LINE__, lib::LOG_WARNING)
                << "Contacts with an unknown state left out: " << skipped;
        }
        // These ids are copied from the event as they are, so an added id can name a contact that
        // was left out above.
        for (const auto& id : event.added_contacts) to_api_identity_id(id, page.add_added_contacts());
        for (const auto& id : event.removed_contacts) to_api_identity_id(id, page.add_removed_contacts());
        callbacks_->queue_callback("on_contacts_changed", page);
    }));
}

void WebFunctions::_configure_filestorage_ui_callbacks() {
    // Also reports failed uploads: the error number and the file id are sent together, so the page
    // can match the outcome to its upload.
    register_callback("upload_completed", typed<lib::External_Message_UI_Upload_Completed>([this](const auto& event) {
        wpb::OnUploadCompletedReturn page;
        page.set_error(event.error.value());
        page.mutable_file_id()->set_id(event.file_id.id());
        callbacks_->queue_callback("on_upload_completed", page);
    }));
    // Sends the two raw byte counts, for example 512 of 2048, and leaves any percentage, and the
    // case of a zero total, to the page.
    register_callback("upload_progress_updated",
                      typed<lib::External_Message_UI_Upload_Progress_Updated>([this](const auto& event) {
                          wpb::OnUploadProgressUpdatedReturn page;
                          page.mutable_file_id()->set_id(event.file_id.id());
                          page.set_bytes_uploaded(event.bytes_uploaded);
                          page.set_bytes_total(event.bytes_total);
                          callbacks_->queue_callback("on_upload_progress_updated", page);
                      }));
}

void WebFunctions::_configure_presence_ui_callbacks() {
    register_callback("presence_updated", typed<lib::External_Message_Ui_Presence_Changed>([this](const auto& event) {
        wpb::OnPresenceChangedReturn page;
        apb::ContactPresence presence;
        // Parsed into a local first, so a failed parse cannot leave partial data in the page
        // message. The event is queued either way, then without contact_presence.
        if (presence.ParseFromString(event.bytes)) *page.mutable_contact_presence() = presence;
        callbacks_->queue_callback("on_presence_changed", page);
    }));
}

}  // namespace messenger::web
