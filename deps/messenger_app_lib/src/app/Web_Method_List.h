// The page's web methods in table order: X(method name, Params message, Return message). The 37th,
// request_add_contact_by_mycvid, belongs to WebFunctions_MyCv_Interface and is not listed here.
#pragma once

#define CV_WEB_FUNCTIONS(X)                                                                        \
    X(login_predefined_credentials, LoginPredefCredParams, LoginPredefCredReturn)                  \
    X(logout, LogoutParams, LogoutReturn)                                                          \
    X(get_contact_list_for_identity, GetContactListForIdentityParams, GetContactListForIdentityReturn) \
    X(get_chat, GetChatParams, GetChatReturn)                                                      \
    X(get_pending_invite_list, GetPendingInviteListParams, GetPendingInviteListReturn)             \
    X(get_permission_groups, GetPermissionGroupsRequest, GetPermissionGroupsReturn)                \
    X(get_chat_events, GetChatEventsParams, GetChatEventsReturn)                                   \
    X(get_unread_messages, GetUnreadMessagesParams, GetUnreadMessagesReturn)                       \
    X(create_new_chat, CreateNewChatParams, CreateNewChatReturn)                                   \
    X(leave_chat, LeaveChatParams, LeaveChatReturn)                                                \
    X(upload_file, UploadFileParams, UploadFileReturn)                                             \
    X(delete_file, DeleteFileParams, DeleteFileReturn)                                             \
    X(get_file_list, GetFileListParams, GetFileListReturn)                                         \
    X(send_upload_message, SendUploadMessageParams, SendUploadMessageReturn)                       \
    X(send_message, SendMessageParams, SendMessageReturn)                                          \
    X(add_contacts_to_chat, AddContactsToChatParams, AddContactsToChatReturn)                      \
    X(add_contact_to_chats, AddContactToChatsParams, AddContactToChatsReturn)                      \
    X(remove_contacts_from_chat, RemoveContactsFromChatParams, RemoveContactFromChatReturn)        \
    X(respond_to_chat_invite, RespondChatInviteParams, RespondChatInviteReturn)                    \
    X(cancel_chat_invite, CancelChatInviteParams, CancelChatInviteReturn)                          \
    X(mark_all_messages_as_read, MarkAllMessagesAsReadParams, MarkAllMessagesAsReadReturn)         \
    X(set_permission_group, SetPermissionGroupParams, SetPermissionGroupReturn)                    \
    X(delete_messages, DeleteMessagesParams, DeleteMessagesReturn)                                 \
    X(delete_all_messages, DeleteAllMessagesParams, DeleteAllMessagesReturn)                       \
    X(delete_all_local_messages, DeleteAllLocalMessagesParams, DeleteAllLocalMessagesReturn)       \
    X(set_meta_data, SetMetaDataParams, SetMetaDataReturn)                                         \
    X(update_presence, UpdatePresenceParams, UpdatePresenceReturn)                                 \
    X(get_presence_of_all_contacts, GetPresenceOfAllContactsParams, GetPresenceOfAllContactsReturn) \
    X(request_add_contact, RequestAddContactParams, RequestAddContactReturn)                       \
    X(respond_to_contact_invite, RespondToContactInviteParams, RespondToContactInviteReturn)       \
    X(cancel_contact_invite, CancelContactInviteParams, CancelContactInviteReturn)                 \
    X(remove_contact, RemoveContactParams, RemoveContactReturn)                                    \
    X(update_contact, UpdateContactParams, UpdateContactReturn)                                    \
    X(ui_loaded, UiLoadedParams, UiLoadedReturn)                                                   \
    X(get_kept_files, GetKeptFilesParams, GetKeptFilesReturn)                                      \
    X(remove_kept_file, RemoveKeptFileParams, RemoveKeptFileReturn)
