#include "account_service/cloud_services.h"

#include "mycorvelant_addon.pb.h"
#include "mycorvelant_integration_user.pb.h"
#include "mycorvelant_user.pb.h"

namespace cvtest::account {

namespace user = com::corvelant::mycorvelant::proto::user;
namespace addon = com::corvelant::mycorvelant::proto::addon;
namespace integ = com::corvelant::mycorvelant::proto::integration;
using cvtest::http::ReceivedRequest;
using cvtest::http::Reply;

struct CloudServicesPeer::State {
  std::mutex mutex;
  std::map<std::string, List_Reply> lists;  // by path
  std::map<std::string, size_t> gets;
  std::string session = "session-1";
  std::function<bool(const std::string&)> session_check;
  std::map<std::string, std::string> addons;
  std::string signed_badges;
  std::map<std::string, Redeemable_Code> codes;
  int user_status_error = integ::INTEGRATION_ERROR_OK;
  std::string user_data;
  int bind_error = integ::INTEGRATION_ERROR_OK;
  std::string subscription;
  int spawn_error = 0;
  std::string spawn_address, spawn_token;
  bool locations_success = true;
  std::vector<Spawn_Location> locations;
  int delete_error = 0;

  bool accepts(const std::string& given) const { return session_check ? session_check(given) : given == session; }
};

CloudServicesPeer::CloudServicesPeer() : state_(std::make_shared<State>()) {
  lists_ = std::make_unique<cvtest::http::HttpServer>([state = state_](const ReceivedRequest& r) {
    List_Reply reply;
    {
      std::lock_guard lock(state->mutex);
      ++state->gets[r.target];
      auto it = state->lists.find(r.target);
      if (it == state->lists.end()) return Reply::send(cvtest::http::response(404, "", {}, "Not Found"));
      reply = it->second;
    }
    if (reply.silent) return Reply::silence();
    return Reply::send(cvtest::http::response(reply.status, reply.body, reply.headers, reply.status == 200 ? "OK" : "Error"));
  });
}

CloudServicesPeer::~CloudServicesPeer() { lists_->stop(); }

std::string CloudServicesPeer::list_url() const { return lists_->url("/list"); }
std::string CloudServicesPeer::static_info_url() const { return lists_->url("/static_integration_info"); }

void CloudServicesPeer::set_list_reply(List_Reply reply) {
  std::lock_guard lock(state_->mutex);
  state_->lists["/list"] = std::move(reply);
}
void CloudServicesPeer::set_static_info_reply(List_Reply reply) {
  std::lock_guard lock(state_->mutex);
  state_->lists["/static_integration_info"] = std::move(reply);
}
size_t CloudServicesPeer::gets(const std::string& path) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->gets.find(path);
  return it == state_->gets.end() ? 0 : it->second;
}

void CloudServicesPeer::set_session(const std::string& session) {
  std::lock_guard lock(state_->mutex);
  state_->session = session;
}
void CloudServicesPeer::set_session_check(std::function<bool(const std::string&)> check) {
  std::lock_guard lock(state_->mutex);
  state_->session_check = std::move(check);
}
void CloudServicesPeer::add_addon(const std::string& uuid, const std::string& serialized) {
  std::lock_guard lock(state_->mutex);
  state_->addons[uuid] = serialized;
}
void CloudServicesPeer::set_signed_badges(const std::string& serialized) {
  std::lock_guard lock(state_->mutex);
  state_->signed_badges = serialized;
}
void CloudServicesPeer::add_code(const std::string& code, Redeemable_Code result) {
  std::lock_guard lock(state_->mutex);
  state_->codes[code] = std::move(result);
}
void CloudServicesPeer::set_user_status(int error, const std::string& data) {
  std::lock_guard lock(state_->mutex);
  state_->user_status_error = error;
  state_->user_data = data;
}
void CloudServicesPeer::set_bind_error(int error) {
  std::lock_guard lock(state_->mutex);
  state_->bind_error = error;
}
void CloudServicesPeer::set_subscription_response(const std::string& serialized) {
  std::lock_guard lock(state_->mutex);
  state_->subscription = serialized;
}
void CloudServicesPeer::set_spawn(int error_code, const std::string& address, const std::string& token) {
  std::lock_guard lock(state_->mutex);
  state_->spawn_error = error_code;
  state_->spawn_address = address;
  state_->spawn_token = token;
}
void CloudServicesPeer::set_locations(bool success, std::vector<Spawn_Location> locations) {
  std::lock_guard lock(state_->mutex);
  state_->locations_success = success;
  state_->locations = std::move(locations);
}
void CloudServicesPeer::set_delete_error(int error_code) {
  std::lock_guard lock(state_->mutex);
  state_->delete_error = error_code;
}

void CloudServicesPeer::install(AccountServicePeer& peer) {
  auto s = state_;
  peer.on("/addon", "requestDownload", [s](const RpcCall& c) -> std::optional<std::string> {
    auto request = c.decoded<addon::GetDownload>();
    std::lock_guard lock(s->mutex);
    auto it = s->addons.find(request.addonuuid());
    return it == s->addons.end() ? std::string() : it->second;
  });
  peer.on("/user", "getSignedBadges", [s](const RpcCall& c) -> std::optional<std::string> {
    auto request = c.decoded<user::Session>();
    user::UserBadgesSignedResponse response;
    std::lock_guard lock(s->mutex);
    if (!s->accepts(request.session()))
      response.set_error_code(user::ERROR_SESSION_EXPIRED);
    else
      (void)response.mutable_list()->ParseFromString(s->signed_badges);
    return response.SerializeAsString();
  });
  peer.on("/user", "redeemBadgeCode", [s](const RpcCall& c) -> std::optional<std::string> {
    auto request = c.decoded<user::BadgeCode>();
    user::RedeemBadgeCodeResponse response;
    std::lock_guard lock(s->mutex);
    if (!s->accepts(request.session())) {
      response.set_error_code(user::ERROR_SESSION_EXPIRED);
      return response.SerializeAsString();
    }
    auto it = s->codes.find(request.code());
    if (it == s->codes.end()) {
      response.set_error_code(user::ERROR_CODE_INVALID);
    } else {
      response.set_success(it->second.success);
      response.set_error_code(static_cast<user::ErrorReturnCode>(it->second.error_code));
      response.set_badge_uuid(it->second.badge_uuid);
    }
    return response.SerializeAsString();
  });
  peer.on("/integration", "getIntegrationUserStatus", [s](const RpcCall& c) -> std::optional<std::string> {
    auto request = c.decoded<integ::RequestIntegrationUserStatus>();
    integ::IntegrationStatusUserResponse response;
    std::lock_guard lock(s->mutex);
    if (!s->accepts(request.session())) {
      response.set_error(integ::INTEGRATION_ERROR_SESSION_EXPIRED);
    } else {
      response.set_error(static_cast<integ::IntegrationError>(s->user_status_error));
      (void)response.mutable_data()->ParseFromString(s->user_data);
    }
    return response.SerializeAsString();
  });
  auto bind = [s](const RpcCall&) -> std::optional<std::string> {
    integ::RequestBindResponse response;
    std::lock_guard lock(s->mutex);
    response.set_error(static_cast<integ::IntegrationError>(s->bind_error));
    return response.SerializeAsString();
  };
  peer.on("/integration", "requestBindIntegration", bind);
  peer.on("/integration", "requestUnbindIntegration", bind);
  peer.on("/integration", "getUserIntegrationSubscriptionInfo", [s](const RpcCall&) -> std::optional<std::string> {
    std::lock_guard lock(s->mutex);
    return s->subscription;
  });
  peer.on("/user", "requestVoiceServer", [s](const RpcCall& c) -> std::optional<std::string> {
    auto request = c.decoded<user::SpawnVoiceServerRequest>();
    user::SpawnVoiceServerResponse response;
    std::lock_guard lock(s->mutex);
    if (!s->accepts(request.session())) {
      response.mutable_return_code()->set_error_code(user::ERROR_SESSION_EXPIRED);
      return response.SerializeAsString();
    }
    response.mutable_return_code()->set_success(s->spawn_error == 0);
    response.mutable_return_code()->set_error_code(static_cast<user::ErrorReturnCode>(s->spawn_error));
    response.set_server_address(s->spawn_address);
    response.set_token(s->spawn_token);
    return response.SerializeAsString();
  });
  peer.on("/user", "requestVoiceServerLocation", [s](const RpcCall& c) -> std::optional<std::string> {
    auto request = c.decoded<user::SpawnVoiceServerLocationRequest>();
    user::SpawnVoiceServerLocationResponse response;
    std::lock_guard lock(s->mutex);
    response.mutable_return_code()->set_success(s->locations_success && s->accepts(request.session()));
    for (const auto& l : s->locations) {
      auto* out = response.add_possible_location();
      for (const auto& a : l.address) out->add_address(a);
      out->set_status(l.status);
      out->set_connected_clients(l.connected_clients);
      out->set_used_slots(l.used_slots);
      out->set_used_channels(l.used_channels);
      out->set_used_server(l.used_server);
    }
    return response.SerializeAsString();
  });
  peer.on("/user", "deleteSpawnedVoiceServer", [s](const RpcCall& c) -> std::optional<std::string> {
    auto request = c.decoded<user::DeleteSpawnedVoiceServerRequest>();
    user::ReturnCode response;
    std::lock_guard lock(s->mutex);
    const int error = s->accepts(request.session()) ? s->delete_error : user::ERROR_SESSION_EXPIRED;
    response.set_success(error == 0);
    response.set_error_code(static_cast<user::ErrorReturnCode>(error));
    return response.SerializeAsString();
  });
}

}  // namespace cvtest::account
