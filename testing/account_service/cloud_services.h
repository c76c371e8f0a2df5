// The account-service peer's add-on, badge, integration and voice-server methods, and a plain
// HTTP server for the two downloaded lists (GET "/list", a BadgeList, and GET
// "/static_integration_info", a StaticIntegrationInformationList), each answered with a
// scriptable status, "cache-control" headers (none, one or several) and body. Calls that carry
// another session than the accepted one are refused as expired. Any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "account_service/account_service_peer.h"

namespace cvtest::account {

struct List_Reply {
  int status = 200;
  std::string headers;  // header lines, each ending in CRLF (e.g. "Cache-Control: max-age=60\r\n")
  std::string body;
  bool silent = false;  // never answer
};

struct Redeemable_Code {
  bool success = true;
  int error_code = 0;  // ErrorReturnCode when refused
  std::string badge_uuid;
};

struct Spawn_Location {
  std::vector<std::string> address;
  std::string status;
  int64_t connected_clients = 0, used_slots = 0, used_channels = 0, used_server = 0;
};

class CloudServicesPeer {
 public:
  CloudServicesPeer();
  ~CloudServicesPeer();

  // Serves the methods on "/addon", "/user" and "/integration" of the peer.
  void install(AccountServicePeer& peer);
  std::string list_url() const;         // .../list
  std::string static_info_url() const;  // .../static_integration_info
  void set_list_reply(List_Reply reply);
  void set_static_info_reply(List_Reply reply);
  size_t gets(const std::string& path) const;

  void set_session(const std::string& session);
  // When set, a session is accepted when `check` says so instead of by the one above (the login
  // service's live sessions, so no call races the test's learning of a new session). Called
  // under the peer's lock: it must not call into this peer.
  void set_session_check(std::function<bool(const std::string&)> check);
  // requestDownload: a known add-on uuid answers its Download (serialized); an unknown one an
  // empty Download.
  void add_addon(const std::string& addon_uuid, const std::string& serialized_download);
  // getSignedBadges answers this UserBadgesSignedList (serialized).
  void set_signed_badges(const std::string& serialized_list);
  void add_code(const std::string& code, Redeemable_Code result);  // unknown codes: 110
  // getIntegrationUserStatus: the error (IntegrationError) and the serialized IntegrationUserData.
  void set_user_status(int error, const std::string& serialized_data);
  void set_bind_error(int error);  // requestBindIntegration and requestUnbindIntegration
  // getUserIntegrationSubscriptionInfo answers this UserIntegrationSubscriptionInfoResponse.
  void set_subscription_response(const std::string& serialized_response);
  void set_spawn(int error_code, const std::string& address, const std::string& token);
  void set_locations(bool success, std::vector<Spawn_Location> locations);
  void set_delete_error(int error_code);

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::unique_ptr<cvtest::http::HttpServer> lists_;
};

}  // namespace cvtest::account
