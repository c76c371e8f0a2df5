// The 44 service operations of the datacenter client in their interface order:
// X(operation, stub member, method, request, reply); request and reply relative to the messenger
// API namespace, with `protobuf::Empty` for the empty message.
#pragma once

#define CV_RPC_SERVICE_OPERATIONS(X)                                                              \
    X(send_message, outgoing_stub_, sendMessage, SendMessageRequest, SendMessageReply)             \
    X(get_chats, chats_stub_, getChats, chats::GetChatsRequest, chats::GetChatsReturn)             \
    X(get_chat_contacts, chats_stub_, getChatContacts, chats::GetChatContactsRequest,              \
      chats::GetChatContactsReturn)                                                                \
    X(get_chat_invites, chats_stub_, getChatInvites, chats::GetChatInvitesRequest,                 \
      chats::GetChatInvitesReturn)                                                                 \
    X(get_chats_combined, chats_stub_, getChatsCombined, chats::GetChatsCombinedRequest,           \
      chats::GetChatsCombinedReturn)                                                               \
    X(create_chat, chats_stub_, createChat, chats::CreateChatRequest, chats::CreateChatReply)      \
    X(leave_chat, chats_stub_, leaveChat, chats::LeaveChatRequest, SuccessReply)                   \
    X(invite_to_chat, chats_stub_, inviteToChat, chats::InviteToChatRequest, SuccessReply)         \
    X(cancel_chat_invite, chats_stub_, cancelChatInvite, chats::CancelChatInviteRequest,           \
      SuccessReply)                                                                                \
    X(accept_chat_invite, chats_stub_, acceptChatInvite, chats::AcceptChatInviteRequest,           \
      SuccessReply)                                                                                \
    X(reject_chat_invite, chats_stub_, rejectChatInvite, chats::RejectChatInviteRequest,           \
      SuccessReply)                                                                                \
    X(remove_from_chat, chats_stub_, removeFromChat, chats::RemoveFromChatRequest, SuccessReply)   \
    X(set_permission_group, chats_stub_, setPermissionGroup, chats::SetPermissionGroupRequest,     \
      SuccessReply)                                                                                \
    X(get_permission_definitions, chats_stub_, getPermissionDefinitions,                           \
      chats::GetPermissionDefinitionsRequest, chats::GetPermissionDefinitionsReply)                \
    X(delete_messages, chats_stub_, deleteMessages, chats::DeleteMessagesRequest, SuccessReply)    \
    X(delete_all_messages, chats_stub_, deleteAllMessages, chats::DeleteAllMessagesRequest,        \
      SuccessReply)                                                                                \
    X(set_metadata, chats_stub_, setMetaData, chats::SetMetaDataRequest, SuccessReply)             \
    X(get_contact_list, contacts_stub_, getContactList, contacts::GetContactListRequest,           \
      contacts::GetContactListReturn)                                                              \
    X(invite_contact, contacts_stub_, inviteContact, contacts::InviteContactRequest, SuccessReply) \
    X(accept_contact, contacts_stub_, acceptContact, contacts::AcceptContactRequest, SuccessReply) \
    X(reject_contact, contacts_stub_, rejectContact, contacts::RejectContactRequest, SuccessReply) \
    X(cancel_invitation, contacts_stub_, cancelInvitation, contacts::CancelInvitationRequest,       \
      SuccessReply)                                                                                \
    X(remove_contact, contacts_stub_, removeContact, contacts::RemoveContactRequest, SuccessReply) \
    X(update_contact, contacts_stub_, updateContact, contacts::UpdateContactRequest, SuccessReply) \
    X(get_inbox_updates, incoming_stub_, getInboxUpdates, GetInboxUpatesRequest,                  \
      GetInboxUpdatesReply)                                                                        \
    X(clear_inbox, incoming_stub_, clearInbox, ClearInboxRequest, SuccessReply)                    \
    X(update_inbox_receive_states, incoming_stub_, updateInboxReceiveStates,                       \
      UpdateInboxReceiveStatesRequest, SuccessReply)                                               \
    X(heartbeat, incoming_stub_, heartBeat, BeatIn, BeatOut)                                       \
    X(update_user_keys, key_update_stub_, updateUserKeys, UpdatedUserKeys, SuccessReply)           \
    X(get_updated_contact_keys, key_update_stub_, getUpdatedContactKeys,                           \
      GetUpdatedContactKeysRequest, UpdatedUserKeys)                                               \
    X(get_file_list, file_storage_stub_, getFileList, GetFileListRequest, GetFileListReply)        \
    X(upload_file, file_storage_stub_, uploadFile, UploadFileRequest, UploadFileReply)             \
    X(delete_file, file_storage_stub_, deleteFile, DeleteFileRequest, DeleteFileReply)             \
    X(get_private_data, user_stub_, getPrivateData, protobuf::Empty, PrivateDataContainer)         \
    X(set_private_data, user_stub_, setPrivateData, SetPrivateDataRequest, SuccessReply)           \
    X(get_private_data_upload_count, user_stub_, getPrivateDataUploadCount, protobuf::Empty,       \
      PrivateDataUploadCount)                                                                      \
    X(get_identities, user_stub_, getIdentities, protobuf::Empty, GetIdentitiesReply)              \
    X(validate_current_token, user_stub_, validateCurrentToken, protobuf::Empty, SuccessReply)     \
    X(update_push_message_info, user_notification_stub_, updatePushMessageInfo,                    \
      UpdatePushMessageInfoRequest, SuccessReply)                                                  \
    X(get_push_token, user_notification_stub_, getPushToken, DeviceId, GetPushTokenReply)          \
    X(update_device_validity, user_notification_stub_, updateDeviceValidity, DeviceId,             \
      DeviceValidityInfoReply)                                                                     \
    X(get_presence_of_all_contacts, presence_stub_, getPresenceOfAllContacts,                      \
      GetPresenceOfAllContactsRequest, GetPresenceOfAllContactsReply)                              \
    X(update_presence, presence_stub_, updatePresence, UpdatePresenceRequest, UpdatePresenceReply) \
    X(presence_alive, presence_stub_, presenceAlive, PresenceAliveRequest, PresenceAliveReply)
