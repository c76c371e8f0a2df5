// The datacenter client's interface: the engine's operations, login and create-account, the 44
// service operations (Rpc_Operations.h) and the five hook setters, in this order. Message types
// are only declared here so that callers do not pull in the generated headers.
//
// Every service callback runs exactly once, on the messenger I/O context, with a success code or
// a "Messenger_Client_Error" code and a reply that is never null (default fields after an error).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "messenger_client_lib/src/lib/account/Account_Dao.h"
#include "messenger_client_lib/src/lib/rpc/Rpc_Operations.h"

namespace google::protobuf {
class Empty;
}

namespace com::corvelant::messenger::api {
namespace protobuf = ::google::protobuf;
class LoginRequest;
class LoginReply;
class CreateAccountRequest;
class CreateAccountReply;
class SendMessageRequest;
class SendMessageReply;
class SuccessReply;
class GetInboxUpatesRequest;
class GetInboxUpdatesReply;
class ClearInboxRequest;
class UpdateInboxReceiveStatesRequest;
class BeatIn;
class BeatOut;
class UpdatedUserKeys;
class GetUpdatedContactKeysRequest;
class GetFileListRequest;
class GetFileListReply;
class UploadFileRequest;
class UploadFileReply;
class DeleteFileRequest;
class DeleteFileReply;
class PrivateDataContainer;
class SetPrivateDataRequest;
class PrivateDataUploadCount;
class GetIdentitiesReply;
class UpdatePushMessageInfoRequest;
class DeviceId;
class GetPushTokenReply;
class DeviceValidityInfoReply;
class GetPresenceOfAllContactsRequest;
class GetPresenceOfAllContactsReply;
class UpdatePresenceRequest;
class UpdatePresenceReply;
class PresenceAliveRequest;
class PresenceAliveReply;
class LookupContactRequest;
class LookupContactReply;
class LookupUserRequest;
class LookupUserReply;
class ReserveAccountRequest;
class ReserveAccountReply;
namespace chats {
class GetChatsRequest;
class GetChatsReturn;
class GetChatContactsRequest;
class GetChatContactsReturn;
class GetChatInvitesRequest;
class GetChatInvitesReturn;
class GetChatsCombinedRequest;
class GetChatsCombinedReturn;
class CreateChatRequest;
class CreateChatReply;
class LeaveChatRequest;
class InviteToChatRequest;
class CancelChatInviteRequest;
class AcceptChatInviteRequest;
class RejectChatInviteRequest;
class RemoveFromChatRequest;
class SetPermissionGroupRequest;
class GetPermissionDefinitionsRequest;
class GetPermissionDefinitionsReply;
class DeleteMessagesRequest;
class DeleteAllMessagesRequest;
class SetMetaDataRequest;
}  // namespace chats
namespace contacts {
class GetContactListRequest;
class GetContactListReturn;
class InviteContactRequest;
class AcceptContactRequest;
class RejectContactRequest;
class CancelInvitationRequest;
class RemoveContactRequest;
class UpdateContactRequest;
}  // namespace contacts
}  // namespace com::corvelant::messenger::api

namespace com::corvelant::messenger::lib {

namespace account {
struct Credentials {
    std::string username;
    std::string password_hash;
};
}  // namespace account

class IRpc {
public:
    using Done = std::function<void(const std::error_code&)>;
    template <typename Reply>
    using Reply_Callback = std::function<void(const std::error_code&, std::shared_ptr<Reply>)>;

    virtual ~IRpc() = default;
    virtual std::error_code setup_channel(const account::Credentials& credentials,
                                          const account::Auth_Data& auth_data,
                                          int64_t client_version) = 0;
    virtual std::error_code shutdown_channel(Done completion) = 0;
    virtual account::Auth_Data get_auth_data() = 0;
    // {server version, minimal client version} of the last login reply.
    virtual std::pair<int64_t, int64_t> get_server_information() = 0;
    virtual void reset_network_state() = 0;
    virtual void login(const Done& callback) = 0;
    virtual void create_account(std::unique_ptr<api::CreateAccountRequest>&& request,
                                const Reply_Callback<api::CreateAccountReply>& callback) = 0;

#define CV_RPC_DECLARE_PURE(OP, STUB, METHOD, REQUEST, REPLY)              \
    virtual void OP(std::unique_ptr<api::REQUEST>&& request,               \
                    const Reply_Callback<api::REPLY>& callback) = 0;
    CV_RPC_SERVICE_OPERATIONS(CV_RPC_DECLARE_PURE)
#undef CV_RPC_DECLARE_PURE

    // sendMessage whose callback also gets the gRPC status code the back end answered that very
    // call with; -1 when the call ended without one (the queue failed at shut-down or at a failed
    // login, or the completion failed as an event).
    using Send_Message_Status_Callback =
        std::function<void(const std::error_code&, int grpc_status, std::shared_ptr<api::SendMessageReply>)>;
    virtual void send_message_with_status(std::unique_ptr<api::SendMessageRequest>&& request,
                                          Send_Message_Status_Callback callback) {
        send_message(std::move(request),
                     [callback = std::move(callback)](const std::error_code& error,
                                                      std::shared_ptr<api::SendMessageReply> reply) {
                         callback(error, -1, std::move(reply));
                     });
    }

    virtual void set_network_state_callback(std::function<void(bool)> hook) = 0;
    virtual void set_server_information_callback(std::function<void()> hook) = 0;
    virtual void set_invalid_credentials_callback(std::function<void()> hook) = 0;
    virtual void set_antiflood_state_callback(std::function<void(int)> hook) = 0;
    virtual void set_antiflood_wait_callback(std::function<void(int)> hook) = 0;
};

}  // namespace com::corvelant::messenger::lib
