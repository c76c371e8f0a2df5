// The one object through which the account manager, the cloud services and the sync client
// reach the account service: one operation per remote call, each carried by the RPC channel of
// its service's endpoint list, plus a plain HTTP client for signed-bucket uploads and GETs.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "cloud/cloud_rpc_operations.h"
#include "corvehttp/native_http.h"

namespace boost::asio {
class io_context;
}
namespace com::corvelant::rpc {
class Channel;
class RpcController;
}

namespace com::corvelant::mycorvelant {
namespace proto {
namespace login {
class LoginService_Stub;
}
class LoginData;
class LoginSession;
class Session;
class LoginStatus;
namespace synchronization {
class Sync_Request_ItemClasses;
class Sync_Reply_ItemClasses;
class SynchronizationService_Stub;
}  // namespace synchronization
namespace user {
class UserData;
class ReturnCode;
class UserLogin;
class BackupKeyData;
class Session;
class UserBadgesList;
class UserBadgesSignedResponse;
class BadgeCode;
class RedeemBadgeCodeResponse;
class NewUserPublicKeyData;
class NewUserPublicKeyDataResponse;
class RequestContactsAvatarInfoRequest;
class RequestContactsAvatarInfoResponse;
class AvatarSignedUrlRequest;
class AvatarSignedUrlResponse;
class RequestUploadAvatarRequest;
class RequestUploadAvatarResponse;
class RequestDeleteAvatarInfoRequest;
class ReportAvatarRequest;
class SpawnVoiceServerRequest;
class SpawnVoiceServerResponse;
class SpawnVoiceServerLocationRequest;
class SpawnVoiceServerLocationResponse;
class DeleteSpawnedVoiceServerRequest;
class UserAccountService_Stub;
}  // namespace user
namespace addon {
class GetDownload;
class Download;
class UserAddonService_Stub;
}  // namespace addon
namespace integration {
class RequestIntegrationUserStatus;
class IntegrationStatusUserResponse;
class RequestBindData;
class RequestBindResponse;
class RequestUnbindData;
class UserIntegrationSubscriptionInfoRequest;
class UserIntegrationSubscriptionInfoResponse;
class IntegrationUserService_Stub;
}  // namespace integration
namespace messengerconnector {
class RequestCreateMessengerAccountRequest;
class RequestCreateMessengerAccountReply;
class MessengerConnectorClientService_Stub;
}  // namespace messengerconnector
}  // namespace proto

namespace sync {

// (code, text): 0 and "" on success, the RPC channel's codes otherwise, (3, "terminated") after
// shutdown.
using Rpc_Callback = std::function<void(uint32_t error_code, const std::string& error_text)>;
using Upload_Callback = std::function<void(bool all_succeeded)>;

// Each list may hold several equivalent servers; the client uses the first seven.
struct Cloud_Endpoints {
  std::vector<std::string> authentication;
  std::vector<std::string> session;
  std::vector<std::string> synchronization;
  std::vector<std::string> user;
  std::vector<std::string> addon;
  std::vector<std::string> integration;
  std::vector<std::string> messenger;
  std::vector<std::string> static_integration_info;
  std::vector<std::string> push;
  // The global badge list's address; empty: the badge service's built-in one. Apart from the nine
  // lists: it is never checked with them nor replaced by their defaults.
  std::string badge_list;
};

#define CV_CLOUD_DECLARE_PURE(op, stub, method, Req, Resp) \
  virtual void op(std::shared_ptr<Req> request, std::shared_ptr<Resp> response, Rpc_Callback callback) = 0;
#define CV_CLOUD_DECLARE_OVERRIDE(op, stub, method, Req, Resp) \
  void op(std::shared_ptr<Req> request, std::shared_ptr<Resp> response, Rpc_Callback callback) override;

class ICloud_Sync {
 public:
  CV_CLOUD_RPC_OPERATIONS_BEFORE_UPLOAD(CV_CLOUD_DECLARE_PURE)
  virtual void upload_avatar_to_intermediate_bucket(std::vector<std::pair<std::string, std::string>> uploads,
                                                    Upload_Callback callback) = 0;
  CV_CLOUD_RPC_OPERATIONS_AFTER_UPLOAD(CV_CLOUD_DECLARE_PURE)
  virtual void shutdown() = 0;
  virtual native_http::Http_Client& http_client() = 0;
  virtual ~ICloud_Sync() = default;
};

struct Cloud_Sync_Options {
  native_http::Client_Settings http;  // extra trusted roots; a time-out in milliseconds for tests
  std::chrono::milliseconds block_unit{1000};  // length of one second of a channel's block
  std::optional<uint32_t> shuffle_seed;  // of every channel's server order; empty: random
};

class Cloud_Sync_Impl final : public ICloud_Sync {
 public:
  // Runs the protobuf library's own version check first. No list of the first seven may be
  // empty. Must not be destroyed on the I/O context's thread (the channels drain there).
  Cloud_Sync_Impl(boost::asio::io_context& io, const Cloud_Endpoints& endpoints, int timeout_seconds,
                  Cloud_Sync_Options options = {});
  ~Cloud_Sync_Impl() override;

  CV_CLOUD_RPC_OPERATIONS_BEFORE_UPLOAD(CV_CLOUD_DECLARE_OVERRIDE)
  // PUTs each (URL, data) pair; the callback runs exactly once: true when every PUT got 200.
  void upload_avatar_to_intermediate_bucket(std::vector<std::pair<std::string, std::string>> uploads,
                                            Upload_Callback callback) override;
  CV_CLOUD_RPC_OPERATIONS_AFTER_UPLOAD(CV_CLOUD_DECLARE_OVERRIDE)
  // Drains and destroys every channel, then cancels the plain HTTP client's requests. Calls that
  // race it complete with (3, "terminated") or are drained with 2. Not on the I/O thread.
  void shutdown() override;
  native_http::Http_Client& http_client() override { return plain_http_; }

  // 429: (10, "Too many requests", 61 s); 502: (11, "Bad gateway", 31 s); otherwise false.
  static std::function<bool(int, int&, std::string&, unsigned int&)> create_custom_status_code_check();

 private:
  template <class Stub, class Req, class Resp, class Call>
  void call(std::unique_ptr<Stub>& stub, std::shared_ptr<Req> request, std::shared_ptr<Resp> response,
            Rpc_Callback callback, Call method);

  // Guards the stub members against shutdown: a call holds it shared while it hands its request
  // to the channel; shutdown takes each stub out under it exclusively.
  std::shared_mutex stubs_mutex_;
  std::unique_ptr<proto::login::LoginService_Stub> login_stub_;
  std::unique_ptr<proto::login::LoginService_Stub> session_stub_;
  std::unique_ptr<proto::synchronization::SynchronizationService_Stub> sync_stub_;
  std::unique_ptr<proto::user::UserAccountService_Stub> user_stub_;
  std::unique_ptr<proto::addon::UserAddonService_Stub> addon_stub_;
  std::unique_ptr<proto::integration::IntegrationUserService_Stub> integration_stub_;
  std::unique_ptr<proto::messengerconnector::MessengerConnectorClientService_Stub> messenger_stub_;
  std::unique_ptr<rpc::RpcController> controller_;
  native_http::Http_Client plain_http_;
};

}  // namespace sync
}  // namespace com::corvelant::mycorvelant
