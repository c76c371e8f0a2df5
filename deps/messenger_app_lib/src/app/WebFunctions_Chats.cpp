// The chat web methods.
#include "app/Conversions.h"
#include "app/WebFunctions.h"
#include "app/Web_Requests.h"

namespace messenger::web {

namespace {

template <typename Ret>
void not_available(Ret* ret, const Completion& done) {
    auto state = make_completion_state(done, ret);
    state->set_error(kIllegalState);
}

}  // namespace

#define CV_CHAT_METHOD_NOT_AVAILABLE(name, Params, Return) \
    void WebFunctions::name(const wpb::Params*, wpb::Return* ret, const Completion& done) { not_available(ret, done); }
CV_CHAT_METHOD_NOT_AVAILABLE(get_chat, GetChatParams, GetChatReturn)
CV_CHAT_METHOD_NOT_AVAILABLE(get_pending_invite_list, GetPendingInviteListParams, GetPendingInviteListReturn)
CV_CHAT_METHOD_NOT_AVAILABLE(get_permission_groups, GetPermissionGroupsRequest, GetPermissionGroupsReturn)
CV_CHAT_METHOD_NOT_AVAILABLE(get_chat_events, GetChatEventsParams, GetChatEventsReturn)
CV_CHAT_METHOD_NOT_AVAILABLE(get_unread_messages, GetUnreadMessagesParams, GetUnreadMessagesReturn)
CV_CHAT_METHOD_NOT_AVAILABLE(create_new_chat, CreateNewChatParams, CreateNewChatReturn)
CV_CHAT_METHOD_NOT_AVAILABLE(leave_chat, LeaveChatParams, LeaveChatReturn)
CV_CHAT_METHOD_NOT_AVAILABLE(send_message, SendMessageParams, SendMessageReturn)
CV_CHAT_METHOD_NOT_AVAILABLE(add_contacts_to_chat, AddContactsToChatParams, AddContactsToChatReturn)
CV_CHAT_METHOD_NOT_AVAILABLE(add_contact_to_chats, AddContactToChatsParams, AddContactToChatsReturn)
CV_CHAT_METHOD_NOT_AVAILABLE(remove_contacts_from_chat, RemoveContactsFromChatParams, RemoveContactFromChatReturn)
CV_CHAT_METHOD_NOT_AVAILABLE(respond_to_chat_invite, RespondChatInviteParams, RespondChatInviteReturn)
CV_CHAT_METHOD_NOT_AVAILABLE(cancel_chat_invite, CancelChatInviteParams, CancelChatInviteReturn)
CV_CHAT_METHOD_NOT_AVAILABLE(mark_all_messages_as_read, MarkAllMessagesAsReadParams, MarkAllMessagesAsReadReturn)
CV_CHAT_METHOD_NOT_AVAILABLE(set_permission_group, SetPermissionGroupParams, SetPermissionGroupReturn)
CV_CHAT_METHOD_NOT_AVAILABLE(delete_messages, DeleteMessagesParams, DeleteMessagesReturn)
CV_CHAT_METHOD_NOT_AVAILABLE(delete_all_messages, DeleteAllMessagesParams, DeleteAllMessagesReturn)
CV_CHAT_METHOD_NOT_AVAILABLE(delete_all_local_messages, DeleteAllLocalMessagesParams, DeleteAllLocalMessagesReturn)
CV_CHAT_METHOD_NOT_AVAILABLE(set_meta_data, SetMetaDataParams, SetMetaDataReturn)
#undef CV_CHAT_METHOD_NOT_AVAILABLE

}  // namespace messenger::web
