// The remote operations of ICloud_Sync in slot order, as
// X(operation, stub member, service method, request type, response type). Slot 20 (the bucket
// upload) sits between the two lists.
#pragma once

#define CV_CLOUD_RPC_OPERATIONS_BEFORE_UPLOAD(X)                                                          \
  X(login, login_stub_, login, proto::LoginData, proto::LoginSession)                                     \
  X(session, login_stub_, session, proto::Session, proto::LoginStatus)                                    \
  X(delete_session, login_stub_, deleteSession, proto::Session, proto::LoginStatus)                       \
  X(request_server_items, sync_stub_, requestServerItems, proto::synchronization::Sync_Request_ItemClasses, \
    proto::synchronization::Sync_Reply_ItemClasses)                                                        \
  X(synchronize_items, sync_stub_, synchronizeItems, proto::synchronization::Sync_Request_ItemClasses,    \
    proto::synchronization::Sync_Reply_ItemClasses)                                                        \
  X(add_user, user_stub_, addUser, proto::user::UserData, proto::user::ReturnCode)                         \
  X(update_user, user_stub_, updateUser, proto::user::UserData, proto::user::ReturnCode)                   \
  X(get_backup_key, user_stub_, getBackupKey, proto::user::UserLogin, proto::user::BackupKeyData)          \
  X(request_download, addon_stub_, requestDownload, proto::addon::GetDownload, proto::addon::Download)     \
  X(get_badges, user_stub_, getBadges, proto::user::Session, proto::user::UserBadgesList)                  \
  X(get_signed_badges, user_stub_, getSignedBadges, proto::user::Session, proto::user::UserBadgesSignedResponse) \
  X(redeem_badge_code, user_stub_, redeemBadgeCode, proto::user::BadgeCode, proto::user::RedeemBadgeCodeResponse) \
  X(set_new_user_public_key, user_stub_, setNewUserPublicKey, proto::user::NewUserPublicKeyData,           \
    proto::user::NewUserPublicKeyDataResponse)                                                             \
  X(get_integration_user_status, integration_stub_, getIntegrationUserStatus,                             \
    proto::integration::RequestIntegrationUserStatus, proto::integration::IntegrationStatusUserResponse)   \
  X(request_bind_integration, integration_stub_, requestBindIntegration, proto::integration::RequestBindData, \
    proto::integration::RequestBindResponse)                                                               \
  X(request_unbind_integration, integration_stub_, requestUnbindIntegration,                               \
    proto::integration::RequestUnbindData, proto::integration::RequestBindResponse)                        \
  X(get_user_integration_subscription_info, integration_stub_, getUserIntegrationSubscriptionInfo,         \
    proto::integration::UserIntegrationSubscriptionInfoRequest,                                            \
    proto::integration::UserIntegrationSubscriptionInfoResponse)                                           \
  X(request_contacts_avatar, user_stub_, requestContactsAvatar, proto::user::RequestContactsAvatarInfoRequest, \
    proto::user::RequestContactsAvatarInfoResponse)                                                        \
  X(request_create_messenger_account, messenger_stub_, requestCreateMessengerAccount,                      \
    proto::messengerconnector::RequestCreateMessengerAccountRequest,                                       \
    proto::messengerconnector::RequestCreateMessengerAccountReply)                                         \
  X(request_avatar_signed_url, user_stub_, requestAvatarSignedUrl, proto::user::AvatarSignedUrlRequest,    \
    proto::user::AvatarSignedUrlResponse)

#define CV_CLOUD_RPC_OPERATIONS_AFTER_UPLOAD(X)                                                           \
  X(request_upload_avatar, user_stub_, requestUploadAvatar, proto::user::RequestUploadAvatarRequest,       \
    proto::user::RequestUploadAvatarResponse)                                                              \
  X(request_delete_avatar, user_stub_, requestDeleteAvatar, proto::user::RequestDeleteAvatarInfoRequest,   \
    proto::user::ReturnCode)                                                                               \
  X(report_avatar, user_stub_, reportAvatar, proto::user::ReportAvatarRequest, proto::user::ReturnCode)    \
  X(request_voice_server, user_stub_, requestVoiceServer, proto::user::SpawnVoiceServerRequest,            \
    proto::user::SpawnVoiceServerResponse)                                                                 \
  X(request_voice_server_location, user_stub_, requestVoiceServerLocation,                                 \
    proto::user::SpawnVoiceServerLocationRequest, proto::user::SpawnVoiceServerLocationResponse)           \
  X(delete_spawned_voice_server, user_stub_, deleteSpawnedVoiceServer,                                     \
    proto::user::DeleteSpawnedVoiceServerRequest, proto::user::ReturnCode)
