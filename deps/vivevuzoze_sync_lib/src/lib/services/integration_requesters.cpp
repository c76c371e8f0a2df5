/*
 * Builds protobuf requests around the account's session, sends them through the cloud client and
 * turns the answers into plain numbers or serialized text; a separate requester fetches a static
 * list over HTTP. Checks made before sending end in false or in a log entry, while later failures
 * reach the reply as an error number or an empty string. The RPC completions capture the response
 * message but not the requester itself, so they do not depend on its members.
 */
#include "services/integration_requesters.h"

#include "cloud/cloud_sync.h"
#include "corvelog/log.h"
#include "interfaces/account_interface.h"
#include "mycorvelant_integration_static_info.pb.h"
#include "mycorvelant_integration_user.pb.h"
#include "services/max_age.h"
#include "values/values.h"

namespace com::corvelant::integration {

namespace pb = mycorvelant::proto::integration;

namespace {
void log_info(const std::string& text) { writeLogEntry(text, LogLevel_INFO, "", 0); }
}  // namespace

std::string integration_error_name(Integration_Error error) {
  // Checked first because protobuf's name function gives an empty string for a number the enum
  // does not know.
  if (!pb::IntegrationError_IsValid(error)) return "invalid integration error string";
  return pb::IntegrationError_Name(static_cast<pb::IntegrationError>(error));
}

// ---- user status ----------------------------------------------------------------------------

Integration_Service_Requester_Protobuf_Rpc::Integration_Service_Requester_Protobuf_Rpc(
    std::shared_ptr<mycorvelant::sync::ICloud_Sync> cloud, account::IAccount_Interface* account)
    : cloud_(std::move(cloud)), account_(account) {}

// The reply is not called at all without a session, or when the service uuid has changed by the
// time the answer comes, so a caller must not wait for it unconditionally.
void Integration_Service_Requester_Protobuf_Rpc::request(Reply reply) {
  const std::string session = account_->get_session();
  if (session.empty()) {
    log_info("tried to request user integration info without valid session");
    return;
  }
  auto request = std::make_shared<pb::RequestIntegrationUserStatus>();
  request->set_session(session);
  auto response = std::make_shared<pb::IntegrationStatusUserResponse>();
  // Taken before the call and compared in the completion, which tells an answer for an earlier
  // connection from a current one. The completion uses the raw account pointer for this, so the
  // account has to outlive pending calls.
  const sync::UUID captured = account_->get_service_uuid();
  cloud_->get_integration_user_status(
      request, response,
      [account = account_, response, captured, reply = std::move(reply)](uint32_t, const std::string&) {
        if (!account->get_service_uuid().equals(captured)) {
          log_info("connection version for integration service not equal - abort");
          return;
        }
        // A failed call leaves the answer empty: its error reads INTEGRATION_ERROR_INVALID.
        if (response->error() == pb::INTEGRATION_ERROR_OK) {
          // Data with no field set also serializes to an empty string, so the receiver cannot tell
          // it from a failure.
          reply(response->data().SerializeAsString());
        } else {
          log_info("failed to get user integration list from server");
          reply(std::string());
        }
      });
}

// ---- actions --------------------------------------------------------------------------------

Integration_Action_Requester_Protobuf_Rpc::Integration_Action_Requester_Protobuf_Rpc(
    std::shared_ptr<mycorvelant::sync::ICloud_Sync> cloud, account::IAccount_Interface* account)
    : cloud_(std::move(cloud)), account_(account) {}

// Shared body of bind and unbind. Request needs a session and a data message, and bind selects the
// RPC. True means the request was handed over and the result will come through done; on false,
// done is destroyed uncalled.
template <class Request, bool bind>
bool Integration_Action_Requester_Protobuf_Rpc::bind_unbind_helper(const std::string& serialized, Error_Reply done) {
  const std::string session = account_->get_session();
  if (session.empty()) {
    log_info("tried to bind integration without valid session");
    return false;
  }
  auto request = std::make_shared<Request>();
  request->set_session(session);
  // The caller's bytes are parsed straight into the data part of the request, so the session set
  // above stays separate from them.
  if (!request->mutable_data()->ParseFromString(serialized)) {
    log_info("tried to bind integration without valid data");
    return false;
  }
  auto response = std::make_shared<pb::RequestBindResponse>();
  auto completion = [response, done = std::move(done)](uint32_t code, const std::string& text) {
    Integration_Error result = response->error();
    // A non-zero code takes precedence over the response, which may never have been filled in.
    // Code 14, for instance, yields INTEGRATION_ERROR_SERVER_NOT_REACHABLE whatever the response's
    // error field reads.
    if (code != 0) {
      log_info("http error integration bind: " + text);
      result = pb::INTEGRATION_ERROR_SERVER_NOT_REACHABLE;
    } else if (result != pb::INTEGRATION_ERROR_OK) {
      log_info("error integration bind: " + integration_error_name(result));
    }
    done(result);
  };
  // The branch not chosen is discarded at compile time, so each request type has to fit only its
  // own RPC.
  if constexpr (bind)
    cloud_->request_bind_integration(request, response, std::move(completion));
  else
    cloud_->request_unbind_integration(request, response, std::move(completion));
  return true;
}

bool Integration_Action_Requester_Protobuf_Rpc::bind_integration(const std::string& serialized, Error_Reply done) {
  return bind_unbind_helper<pb::RequestBindData, true>(serialized, std::move(done));
}

bool Integration_Action_Requester_Protobuf_Rpc::unbind_integration(const std::string& serialized, Error_Reply done) {
  return bind_unbind_helper<pb::RequestUnbindData, false>(serialized, std::move(done));
}

bool Integration_Action_Requester_Protobuf_Rpc::request_subscription_state(const Request_Data& data,
                                                                           Text_Reply done) {
  // Only the signature is checked here. Unlike in bind_unbind_helper, an empty session does not
  // stop the request.
  if (data.signature().empty()) return false;
  auto request = std::make_shared<pb::UserIntegrationSubscriptionInfoRequest>();
  request->set_session_id(account_->get_session());
  *request->mutable_data() = data;
  auto response = std::make_shared<pb::UserIntegrationSubscriptionInfoResponse>();
  cloud_->get_user_integration_subscription_info(
      request, response, [response, done = std::move(done)](uint32_t code, const std::string& text) {
        if (code != 0) {
          log_info("request integration subscription state connection error: " + text);
          done(std::string());
          return;
        }
        // An error answered by the service is logged, yet the whole response still goes to done,
        // so the receiver can read the error from it. An empty string is what a connection failure
        // gives.
        if (response->error() != pb::INTEGRATION_ERROR_OK)
          log_info("request integration error: " + integration_error_name(response->error()));
        done(response->SerializeAsString());
      });
  return true;
}

// ---- static list ----------------------------------------------------------------------------

Integration_Service_Requester_Http::Integration_Service_Requester_Http(boost::asio::io_context& io,
                                                                       std::string address,
                                                                       native_http::Http_Client::Headers headers,
                                                                       const native_http::Client_Settings& settings)
    : client_(native_http::Http_Client::make(io, {}, 10, settings)),
      address_(std::move(address)),
      headers_(std::move(headers)) {}

// The reply gets an empty body and 0 when the transfer, the status, the body or the header check
// fails. A body with expiry 0 means that the list is usable but its lifetime could not be read.
void Integration_Service_Requester_Http::request(Reply reply) {
  (void)client_.get(address_, headers_, [reply = std::move(reply)](const native_http::Http_Reply& r) {
    if (!r.ok() || r.status() != 200) return reply(std::string(), 0);
    std::string body = r.body();
    pb::StaticIntegrationInformationList list;
    // Parsing serves only as a validity check: the parsed list is discarded and the bytes are
    // passed on as received.
    if (body.empty() || !list.ParseFromString(body)) return reply(std::string(), 0);
    const auto values = cloud_services::cache_control_values(r);
    // Exactly one non-empty value is required, so two "cache-control" values discard even a valid
    // list.
    if (values.size() != 1 || values.front().empty()) return reply(std::string(), 0);
    const auto max_age = cloud_services::parse_max_age(values.front());
    if (!max_age) return reply(std::move(body), 0);
    reply(std::move(body), cloud_services::expiry_from(sync::current_time_seconds(), *max_age));
  });
}

// The client belongs to this requester alone, so the cancellation does not touch the RPC
// requesters.
void Integration_Service_Requester_Http::cancel() { client_.cancel_all(); }

}  // namespace com::corvelant::integration
