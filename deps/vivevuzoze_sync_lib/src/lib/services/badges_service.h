// Badges_Service: the global badge list (every badge that exists), downloaded over plain HTTP and
// refreshed by its "cache-control" lifetime; the user's own signed badges; the redemption of
// badge codes. Every result reaches the IBadges_Func_Ptr by a task posted to the account
// manager's I/O context, so the owner sees results on that context's thread in posting order.
//
// Threads: operations from the UI glue's thread; list replies on the HTTP client's thread; badge
// replies on the cloud client's completion thread; the expiry timer's own thread. Lock order:
// the manager's lock (through IAccount_Interface), then this service's mutex, never the reverse:
// the session is read before the mutex is taken. Callbacks never run under the mutex.
#pragma once

#include <boost/asio/io_context.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "services/expiry_timer.h"
#include "services/service_lifetime.h"
#include "values/values.h"

namespace com::corvelant::common {
class Payload;
}
namespace com::corvelant::mycorvelant::sync {
class ICloud_Sync;
}
namespace com::corvelant::native_http {
class Http_Reply;
}
namespace com::corvelant::account {
class IAccount_Interface;
}

namespace com::corvelant::cloud {

using Badge_Payload = std::shared_ptr<common::Payload>;

// Implemented by the UI glue; called on the manager's worker thread.
// on_global_badge_list status: 0 delivered (with its expiry), 1 refused by the server (status
// other than 200 or no "cache-control"), 2 empty body.
// on_redeem_badge_code result: 0 redeemed, 1 the call failed or was answered after a reset,
// 2 refused otherwise (or accepted without a badge uuid), 3 session expired, 4 invalid code,
// 5 badge already held.
class IBadges_Func_Ptr {
 public:
  virtual void on_global_badge_list(uint32_t status, const std::string& list, uint64_t expiry_seconds) = 0;
  virtual void on_user_badges(bool failed, const std::string& serialized_list) = 0;
  virtual void on_redeem_badge_code(uint32_t result, const std::string& badge_uuid, Badge_Payload payload) = 0;
  virtual ~IBadges_Func_Ptr() = default;
};

class IBadges_Service {
 public:
  virtual void init(IBadges_Func_Ptr* callback, const std::string& cached_list, uint64_t cached_expiry_seconds) = 0;
  virtual bool request_user_badges() = 0;
  virtual bool redeem_badge_code(const std::string& code, Badge_Payload payload) = 0;
  virtual bool refresh_global_badge_list() = 0;
  virtual ~IBadges_Service() = default;
};

struct Badges_Settings {
  std::string list_address = "https://badges.corvelant.com/list";
  // The length of one second for the expiry timer's wait.
  std::chrono::milliseconds second = std::chrono::seconds(1);
  // Automatic downloads keep at least this many seconds apart, whatever the list's lifetime.
  int64_t min_auto_refresh_seconds = 60;
};

class Badges_Service final : public IBadges_Service {
 public:
  // `account` and `io` outlive the service; `relogin` runs after a redeemed code.
  Badges_Service(account::IAccount_Interface* account, std::function<void()> relogin, boost::asio::io_context& io,
                 std::shared_ptr<mycorvelant::sync::ICloud_Sync> cloud, bool auto_refresh,
                 Badges_Settings settings = {});
  ~Badges_Service() override;

  void init(IBadges_Func_Ptr* callback, const std::string& cached_list, uint64_t cached_expiry_seconds) override;
  bool request_user_badges() override;
  bool redeem_badge_code(const std::string& code, Badge_Payload payload) override;
  bool refresh_global_badge_list() override;
  // A new generation (logout): user-badge answers to earlier requests are dropped, code answers
  // report 1.
  void reset();
  // A download of the global list is under way.
  bool downloading() const { return download_in_flight_.load() == 1; }

 private:
  void request_global_badge_list();
  void on_list_reply(const native_http::Http_Reply& reply);
  void arm_timer_locked(uint64_t expiry);
  void post_list(uint32_t status, std::string list, uint64_t expiry);
  void post_redeem(uint32_t result, std::string uuid, Badge_Payload payload);

  account::IAccount_Interface* account_;
  std::function<void()> relogin_;
  boost::asio::io_context& io_;
  std::shared_ptr<mycorvelant::sync::ICloud_Sync> cloud_;
  const Badges_Settings settings_;
  const bool auto_refresh_;

  std::mutex mutex_;
  IBadges_Func_Ptr* callback_ = nullptr;
  std::string global_list_;
  uint64_t global_expiry_ = 0;
  std::unique_ptr<integration::Expiry_Timer> timer_;
  sync::UUID generation_;  // all zero until the first reset
  std::atomic<int32_t> download_in_flight_{0};
  std::shared_ptr<cloud_services::Service_Lifetime> lifetime_ = cloud_services::Service_Lifetime::make();
};

}  // namespace com::corvelant::cloud
