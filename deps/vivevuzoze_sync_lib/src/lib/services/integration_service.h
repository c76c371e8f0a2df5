// Integration_Service: the user's bindings to outside services that voice servers can require.
// It keeps the static integration list (downloaded over HTTP, refreshed by its "cache-control"
// lifetime), the user's integration status (cached per login) and signed subscription
// information per voice server (cached in the account record). Results reach the UI glue through
// IIntegration_Service_Func_Ptr and the voice library through the Integration_Callbacks object
// the service installs in the voice library's registry (and removes again when it ends).
//
// Threads: the UI glue's thread, the HTTP and cloud completion threads, the expiry timer's thread
// and the voice library's threads. The reader-writer lock guards the generation, the cached user
// data and the static list. Lock order: the manager's lock (through IAccount_Interface), then
// this lock; the account status is read before it is taken. Callbacks run without it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "rwlock/rw_lock.h"
#include "services/expiry_timer.h"
#include "services/integration_requesters.h"
#include "services/service_lifetime.h"
#include "values/values.h"

namespace com::corvelant::common {
class Payload;
}
namespace com::corvelant::mycorvelant::proto::integration {
class IntegrationUserData;
class StaticIntegrationInformationList;
}  // namespace com::corvelant::mycorvelant::proto::integration
namespace com::corvelant::interfaces {
class IHideous_Callbacks_Integration;
}

namespace com::corvelant::integration {

using Integration_Payload = std::shared_ptr<common::Payload>;

// Implemented by the UI glue.
class IIntegration_Service_Func_Ptr {
 public:
  virtual ~IIntegration_Service_Func_Ptr() = default;
  virtual void on_user_integration_information(const std::string& serialized_user_data) = 0;
  virtual void on_static_integration_information(const std::string& serialized_list, uint64_t expiry_seconds) = 0;
  virtual void on_bind_integration(Integration_Error error, Integration_Payload payload) = 0;
  virtual void on_unbind_integration(Integration_Error error) = 0;
};

class IIntegration_Service {
 public:
  virtual ~IIntegration_Service() = default;
  virtual void init(IIntegration_Service_Func_Ptr* callback, const std::string& cached_list,
                    uint64_t cached_expiry_seconds) = 0;
  virtual void request_user_integration_information() = 0;
  virtual bool request_static_integration_information() = 0;
  virtual bool bind_integration(const std::string& serialized_request, Integration_Payload payload) = 0;
  virtual bool unbind_integration(const std::string& serialized_request) = 0;
};

struct Integration_Settings {
  std::chrono::milliseconds second = std::chrono::seconds(1);  // of the expiry timer's wait
  int64_t min_auto_refresh_seconds = 60;  // automatic downloads keep at least this far apart
};

class Integration_Service final : public IIntegration_Service {
 public:
  using Subscription_Reply = std::function<void(const std::string& info, uint32_t seconds_to_wait)>;
  using Types_Reply = std::function<void(const std::string& types)>;

  // `account` outlives the service. Installs the service's Integration_Callbacks in the voice
  // library's registry (replacing any earlier object).
  Integration_Service(bool auto_refresh, std::unique_ptr<User_Status_Requester> user_requester,
                      std::unique_ptr<Static_List_Requester> static_requester,
                      std::unique_ptr<IIntegration_Action_Requester> action_requester,
                      account::IAccount_Interface* account, Integration_Settings settings = {});
  // Removes its Integration_Callbacks from the registry (after a call of it that is running),
  // then cancels the requesters and stops the timer. Not under the manager's lock.
  ~Integration_Service() override;

  void init(IIntegration_Service_Func_Ptr* callback, const std::string& cached_list,
            uint64_t cached_expiry_seconds) override;
  void request_user_integration_information() override;
  bool request_static_integration_information() override;
  bool bind_integration(const std::string& serialized_request, Integration_Payload payload) override;
  bool unbind_integration(const std::string& serialized_request) override;

  // For the voice library: the subscription information for one server's request data.
  void request_user_subscription_info(const std::string& request_data, Subscription_Reply done);
  // The user's integration types as "1;100"; `done` runs only with a non-empty text.
  void get_serialized_client_integrations(Types_Reply done);
  // Logout: a new generation and no cached user data.
  void reset();
  // The account status changed to disconnected or connected.
  void clear_user_integration_information();

  // The object installed in the registry (null once the registry dropped it).
  const interfaces::IHideous_Callbacks_Integration* installed_callbacks() const;

 private:
  class Callbacks;

  void do_request_user_integration_information(std::function<void()> done);
  void on_static_list(const sync::UUID& captured, std::string body, uint64_t expiry);
  void on_user_status(const sync::UUID& captured, const std::string& text, const std::function<void()>& done);
  // Under the shared lock.
  std::string client_integration_types_locked() const;
  std::pair<std::string, uint32_t> on_subscription_response(const std::string& text);

  mutable RwLock lock_;
  sync::UUID generation_;
  const bool auto_refresh_;
  account::IAccount_Interface* account_;
  std::unique_ptr<User_Status_Requester> user_requester_;
  std::unique_ptr<Static_List_Requester> static_requester_;
  std::unique_ptr<IIntegration_Action_Requester> action_requester_;
  std::atomic<uint64_t> static_expiry_{0};
  std::unique_ptr<mycorvelant::proto::integration::IntegrationUserData> user_data_;
  std::unique_ptr<mycorvelant::proto::integration::StaticIntegrationInformationList> static_list_;
  std::atomic<IIntegration_Service_Func_Ptr*> callback_{nullptr};
  const Integration_Settings settings_;
  Expiry_Timer timer_;
  std::shared_ptr<cloud_services::Service_Lifetime> lifetime_ = cloud_services::Service_Lifetime::make();
  interfaces::IHideous_Callbacks_Integration* registered_ = nullptr;
  std::shared_ptr<std::atomic<bool>> registered_installed_ = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace com::corvelant::integration
