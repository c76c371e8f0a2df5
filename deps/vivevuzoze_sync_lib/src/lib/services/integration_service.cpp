#include "services/integration_service.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "accountcallbacks/hideous_callbacks.h"
#include "corvelog/log.h"
#include "interfaces/account_interface.h"
#include "mycorvelant_integration_common.pb.h"
#include "mycorvelant_integration_static_info.pb.h"
#include "mycorvelant_integration_user.pb.h"
#include "services/max_age.h"

namespace com::corvelant::integration {

namespace pb = mycorvelant::proto::integration;
using Registry = com::corvelant3::cv_common::Hideous_Callbacks_Registry;

namespace {
void log_info(const std::string& text) { writeLogEntry(text, LogLevel_INFO, "", 0); }
}  // namespace

// The voice library's way in. The registry owns it; `installed` tells the service when the
// registry has deleted it, so that a later object at the same address is never taken for it.
class Integration_Service::Callbacks final : public interfaces::IHideous_Callbacks_Integration {
 public:
  Callbacks(Integration_Service* service, std::shared_ptr<std::atomic<bool>> installed)
      : service_(service), installed_(std::move(installed)) {}
  ~Callbacks() override { installed_->store(false); }
  void request_user_subscription_info(const std::string& request_data, Subscription_Reply reply) override {
    service_->request_user_subscription_info(request_data, std::move(reply));
  }
  void get_serialized_user_integration_types(Types_Reply reply) override {
    service_->get_serialized_client_integrations(
        [reply = std::move(reply)](const std::string& types) { reply(types); });
  }

 private:
  Integration_Service* service_;
  std::shared_ptr<std::atomic<bool>> installed_;
};

Integration_Service::Integration_Service(bool auto_refresh, std::unique_ptr<User_Status_Requester> user_requester,
                                         std::unique_ptr<Static_List_Requester> static_requester,
                                         std::unique_ptr<IIntegration_Action_Requester> action_requester,
                                         account::IAccount_Interface* account, Integration_Settings settings)
    : auto_refresh_(auto_refresh),
      account_(account),
      user_requester_(std::move(user_requester)),
      static_requester_(std::move(static_requester)),
      action_requester_(std::move(action_requester)),
      static_list_(std::make_unique<pb::StaticIntegrationInformationList>()),
      settings_(settings),
      timer_(
          [this](bool reached) {
            if (reached) (void)request_static_integration_information();
          },
          settings.second) {
  generation_.generate();
  auto callbacks = std::make_unique<Callbacks>(this, registered_installed_);
  registered_ = callbacks.get();
  Registry::instance().set_integration_callbacks(std::move(callbacks));
}

Integration_Service::~Integration_Service() {
  // First the registry: a call of ours that runs now ends before the removal returns.
  if (registered_ && registered_installed_->load()) (void)Registry::instance().remove_integration_callbacks(registered_);
  registered_ = nullptr;
  lifetime_->end();
  if (user_requester_) user_requester_->cancel();
  if (static_requester_) static_requester_->cancel();
  if (action_requester_) action_requester_->cancel();
  timer_.stop();
}

const interfaces::IHideous_Callbacks_Integration* Integration_Service::installed_callbacks() const {
  return registered_installed_->load() ? registered_ : nullptr;
}

void Integration_Service::init(IIntegration_Service_Func_Ptr* callback, const std::string& cached_list,
                               uint64_t cached_expiry) {
  callback_.store(callback);
  bool usable = false;
  if (!cached_list.empty()) {
    auto parsed = std::make_unique<pb::StaticIntegrationInformationList>();
    if (parsed->ParseFromString(cached_list)) {
      const int64_t now = sync::current_time_seconds();
      if (now < 0 || cached_expiry >= static_cast<uint64_t>(now)) {
        std::unique_lock lock(lock_);
        static_list_ = std::move(parsed);
        usable = true;
      }
    }
  }
  if (!usable) {
    (void)request_static_integration_information();
    return;
  }
  static_expiry_.store(cached_expiry);
  timer_.restart(cached_expiry);
  if (callback) callback->on_static_integration_information(cached_list, cached_expiry);
}

bool Integration_Service::request_static_integration_information() {
  const int64_t now = sync::current_time_seconds();
  if (now >= 0 && static_cast<uint64_t>(now) < static_expiry_.load()) return false;
  sync::UUID captured;
  {
    std::shared_lock lock(lock_);
    captured = generation_;
  }
  static_requester_->request([lifetime = lifetime_, this, captured](std::string body, uint64_t expiry) {
    lifetime->run([&] { on_static_list(captured, std::move(body), expiry); });
  });
  return true;
}

void Integration_Service::on_static_list(const sync::UUID& captured, std::string body, uint64_t expiry) {
  {
    std::shared_lock lock(lock_);
    if (!captured.equals(generation_)) return;
  }
  if (body.empty()) {
    log_info("failed to load static integration list");
    expiry = 0;
  } else {
    auto parsed = std::make_unique<pb::StaticIntegrationInformationList>();
    if (!parsed->ParseFromString(body)) {
      log_info("failed to parse static integration list");
      body.clear();
      expiry = 0;
    } else {
      {
        std::unique_lock lock(lock_);
        static_list_ = std::move(parsed);
      }
      static_expiry_.store(expiry);
      if (auto_refresh_) {
        // A lifetime that is already over (or nearly) would download back to back.
        const uint64_t earliest =
            cloud_services::expiry_from(sync::current_time_seconds(), settings_.min_auto_refresh_seconds);
        timer_.restart(std::max(expiry, earliest));
      }
    }
  }
  if (auto* cb = callback_.load()) cb->on_static_integration_information(body, expiry);
}

void Integration_Service::request_user_integration_information() {
  do_request_user_integration_information([this] {
    std::string text;
    {
      std::shared_lock lock(lock_);
      if (user_data_) text = user_data_->SerializeAsString();
    }
    if (auto* cb = callback_.load()) cb->on_user_integration_information(text);
  });
}

void Integration_Service::do_request_user_integration_information(std::function<void()> done) {
  sync::UUID captured;
  {
    std::shared_lock lock(lock_);
    captured = generation_;
  }
  user_requester_->request([lifetime = lifetime_, this, captured, done = std::move(done)](std::string text) {
    lifetime->run([&] { on_user_status(captured, text, done); });
  });
}

void Integration_Service::on_user_status(const sync::UUID& captured, const std::string& text,
                                         const std::function<void()>& done) {
  {
    std::unique_lock lock(lock_);
    if (!captured.equals(generation_)) return;
    auto parsed = std::make_unique<pb::IntegrationUserData>();
    if (!text.empty() && parsed->ParseFromString(text))
      user_data_ = std::move(parsed);
    else
      user_data_.reset();
  }
  done();
}

std::string Integration_Service::client_integration_types_locked() const {
  std::string text;
  if (!user_data_) return text;
  for (const auto& entry : user_data_->integrations()) {
    if (!text.empty()) text += ';';
    text += std::to_string(static_cast<int>(entry.type()));
  }
  return text;
}

void Integration_Service::get_serialized_client_integrations(Types_Reply done) {
  std::string text;
  bool cached = false;
  {
    std::shared_lock lock(lock_);
    cached = user_data_ != nullptr;
    if (cached) text = client_integration_types_locked();
  }
  if (cached) {
    if (!text.empty()) done(text);
    return;
  }
  do_request_user_integration_information([this, done = std::move(done)] {
    std::string types;
    {
      std::shared_lock lock(lock_);
      types = client_integration_types_locked();
    }
    if (!types.empty()) done(types);
  });
}

void Integration_Service::request_user_subscription_info(const std::string& request_data, Subscription_Reply done) {
  pb::UserIntegrationSubscriptionInfoRequestData data;
  if (!data.ParseFromString(request_data)) return;
  // The manager's lock before ours, never inside it.
  const auto status = account_->get_account_status_locked();
  if (status != account::Account_Status::connected && status != account::Account_Status::pseudo_connected) {
    done(std::string(), 0);
    return;
  }
  std::vector<std::string> ids;
  {
    std::shared_lock lock(lock_);
    if (user_data_)
      for (const auto& entry : user_data_->integrations()) ids.push_back(entry.integration_id());
  }
  pb::IntegrationResponseList cached;
  account_->get_integration_cache(data.integrations(), ids, cached);
  if (!cached.signature().empty()) {
    log_info("load integration subscription data from cache");
    done(cached.SerializeAsString(), 0);
    return;
  }
  (void)action_requester_->request_subscription_state(
      data, [lifetime = lifetime_, this, done = std::move(done)](std::string text) {
        lifetime->run([&] {
          auto [info, seconds] = on_subscription_response(text);
          done(info, seconds);
        });
      });
}

std::pair<std::string, uint32_t> Integration_Service::on_subscription_response(const std::string& text) {
  std::unique_lock lock(lock_);
  pb::UserIntegrationSubscriptionInfoResponse response;
  if (!user_data_ || !response.ParseFromString(text)) return {std::string(), 0};
  if (response.error() != pb::INTEGRATION_ERROR_OK && response.error() != pb::INTEGRATION_INFO_NOT_PRESENT_YET) {
    log_info("failed to request user subscription status: " + std::to_string(static_cast<int>(response.error())));
    return {std::string(), 0};
  }
  std::vector<std::string> ids;
  const auto& answered = response.integration_response().data().list();
  for (const auto& entry : user_data_->integrations()) {
    const bool matches = std::any_of(answered.begin(), answered.end(),
                                     [&](const pb::IntegrationResponse& r) { return r.type() == entry.type(); });
    if (matches && std::find(ids.begin(), ids.end(), entry.integration_id()) == ids.end())
      ids.push_back(entry.integration_id());
  }
  account_->store_integration_cache(response.integration_response(), ids);
  return {response.integration_response().SerializeAsString(), response.seconds_to_wait()};
}

bool Integration_Service::bind_integration(const std::string& serialized_request, Integration_Payload payload) {
  return action_requester_->bind_integration(
      serialized_request, [lifetime = lifetime_, this, payload = std::move(payload)](Integration_Error error) {
        lifetime->run([&] {
          if (auto* cb = callback_.load()) cb->on_bind_integration(error, payload);
        });
      });
}

bool Integration_Service::unbind_integration(const std::string& serialized_request) {
  return action_requester_->unbind_integration(serialized_request,
                                               [lifetime = lifetime_, this](Integration_Error error) {
                                                 lifetime->run([&] {
                                                   if (auto* cb = callback_.load()) cb->on_unbind_integration(error);
                                                 });
                                               });
}

void Integration_Service::reset() {
  std::unique_lock lock(lock_);
  generation_.generate();
  user_data_.reset();
}

void Integration_Service::clear_user_integration_information() {
  std::unique_lock lock(lock_);
  user_data_.reset();
}

}  // namespace com::corvelant::integration
