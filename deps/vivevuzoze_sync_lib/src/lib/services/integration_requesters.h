// The integration service's three ways out: the user's integration status and the actions (bind,
// unbind, subscription state) over the cloud RPC client, and the static integration list over
// plain HTTP. They hold no lock of their own; the service owns them.
#pragma once

#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "corvehttp/native_http.h"

namespace com::corvelant::mycorvelant::sync {
class ICloud_Sync;
}
namespace com::corvelant::mycorvelant::proto::integration {
class UserIntegrationSubscriptionInfoRequestData;
}
namespace com::corvelant::account {
class IAccount_Interface;
}

namespace com::corvelant::integration {

// The IntegrationError of the wire, as its number.
using Integration_Error = int32_t;
// "INTEGRATION_ERROR_INVALID" .. "INTEGRATION_ERROR_INVALID_TIMESTAMP"; "invalid integration
// error string" for a number outside the enum.
std::string integration_error_name(Integration_Error error);

// One requester per reply shape: request() calls the reply at most once.
template <class... Reply_Args>
class IIntegration_Service_Requester {
 public:
  using Reply = std::function<void(Reply_Args...)>;
  virtual ~IIntegration_Service_Requester() = default;
  virtual void request(Reply reply) = 0;
  virtual void cancel() = 0;
};
// The serialized IntegrationUserData (empty on failure).
using User_Status_Requester = IIntegration_Service_Requester<std::string>;
// The static list's body and its expiry in seconds since 1970.
using Static_List_Requester = IIntegration_Service_Requester<std::string, uint64_t>;

class IIntegration_Action_Requester {
 public:
  using Error_Reply = std::function<void(Integration_Error)>;
  using Text_Reply = std::function<void(std::string)>;
  using Request_Data = mycorvelant::proto::integration::UserIntegrationSubscriptionInfoRequestData;
  virtual ~IIntegration_Action_Requester() = default;
  // False (the reply is dropped uncalled) without a session or when the text is no RequestBind.
  virtual bool bind_integration(const std::string& serialized_request, Error_Reply done) = 0;
  virtual bool unbind_integration(const std::string& serialized_request, Error_Reply done) = 0;
  // False (the reply is dropped uncalled) when the request data carries no signature.
  virtual bool request_subscription_state(const Request_Data& data, Text_Reply done) = 0;
  virtual void cancel() {}
};

class Integration_Service_Requester_Protobuf_Rpc final : public User_Status_Requester {
 public:
  Integration_Service_Requester_Protobuf_Rpc(std::shared_ptr<mycorvelant::sync::ICloud_Sync> cloud,
                                             account::IAccount_Interface* account);
  void request(Reply reply) override;
  void cancel() override {}

 private:
  std::shared_ptr<mycorvelant::sync::ICloud_Sync> cloud_;
  account::IAccount_Interface* account_;
};

class Integration_Action_Requester_Protobuf_Rpc final : public IIntegration_Action_Requester {
 public:
  Integration_Action_Requester_Protobuf_Rpc(std::shared_ptr<mycorvelant::sync::ICloud_Sync> cloud,
                                            account::IAccount_Interface* account);
  bool bind_integration(const std::string& serialized_request, Error_Reply done) override;
  bool unbind_integration(const std::string& serialized_request, Error_Reply done) override;
  bool request_subscription_state(const Request_Data& data, Text_Reply done) override;

 private:
  template <class Request, bool bind>
  bool bind_unbind_helper(const std::string& serialized_request, Error_Reply done);

  std::shared_ptr<mycorvelant::sync::ICloud_Sync> cloud_;
  account::IAccount_Interface* account_;
};

// GETs the static list with a client of its own (10 s per request).
class Integration_Service_Requester_Http final : public Static_List_Requester {
 public:
  Integration_Service_Requester_Http(boost::asio::io_context& io, std::string address,
                                     native_http::Http_Client::Headers headers,
                                     const native_http::Client_Settings& settings = {});
  void request(Reply reply) override;
  void cancel() override;

 private:
  native_http::Http_Client client_;
  std::string address_;
  native_http::Http_Client::Headers headers_;
};

}  // namespace com::corvelant::integration
