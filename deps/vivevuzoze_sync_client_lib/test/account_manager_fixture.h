// What the account manager's tests share: the account-service peer with seeded accounts signed
// under one test root, a recorder of the owner's events, a relogin timer the test fires by hand,
// a revocation view the test fills, and the manager built on all of them.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "vivevuzoze_sync_client_lib/src/lib/account/account_manager.h"
#include "vivevuzoze_sync_client_lib/src/lib/account/revoke_list_connector.h"
#include "account_data/account_data.h"
#include "account_service/cloud_client_support.h"
#include "account_service/login_service.h"
#include "chain_issuer/chain_issuer.h"
#include "vivevuzoze_sync_client_lib/src/lib/encryption/encryption.h"
#include "interfaces/std_wrappers.h"
#include "vivevuzoze_sync_lib/src/lib/push/push_wrapper.h"

namespace com::corvelant::common {
class Payload {
 public:
  explicit Payload(int id) : id(id) {}
  int id;
};
}  // namespace com::corvelant::common

namespace account_test {

namespace ca = com::corvelant::account;
namespace ci = com::corvelant::interfaces;
using namespace std::chrono_literals;

inline ci::Std_Wrapper_Const_String<const std::string> text(std::string s) {
  return ci::Std_Wrapper_Const_String<const std::string>(std::move(s));
}

// Every event the owner receives, as short texts in arrival order.
class Events final : public ca::IAccount_Manager_Func_Ptr {
 public:
  void on_common_result(ca::Error_Common e, ca::Payload_Ptr p) override {
    add("common:" + std::to_string(static_cast<int>(e)) + (p ? "@" + std::to_string(p->id) : ""));
  }
  void on_status_changed(ca::Account_Status s) override { add("status:" + std::to_string(static_cast<int>(s))); }
  void on_management_result(ca::Management_Error e, ca::Payload_Ptr p) override {
    {
      std::lock_guard lock(mutex_);
      management_.emplace_back(static_cast<int>(e), p ? p->id : -1);
    }
    add("mgmt:" + std::to_string(static_cast<int>(e)));
  }
  // (value, payload id or -1) of every on_management_result, in arrival order.
  std::vector<std::pair<int, int>> management() const {
    std::lock_guard lock(mutex_);
    return management_;
  }
  void on_management_text_result(ca::Management_Error e, const ci::IConst_String& t, ca::Payload_Ptr) override {
    {
      std::lock_guard lock(mutex_);
      texts_.emplace_back(t.data(), t.size());
    }
    add("text:" + std::to_string(static_cast<int>(e)));
  }
  void on_client_update_request(ca::Client_Update_Request r) override {
    add("update:" + std::to_string(static_cast<int>(r)));
  }
  void on_password_required() override { add("password"); }
  void on_management_string_result(ca::Management_Error e, std::string t, ca::Payload_Ptr) override {
    {
      std::lock_guard lock(mutex_);
      strings_.push_back(std::move(t));
    }
    add("string:" + std::to_string(static_cast<int>(e)));
  }
  std::vector<std::string> strings() const {
    std::lock_guard lock(mutex_);
    return strings_;
  }

  std::vector<std::string> all() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Only the events starting with `prefix`.
  std::vector<std::string> of(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& e : all())
      if (e.rfind(prefix, 0) == 0) out.push_back(e);
    return out;
  }
  std::vector<std::string> texts() const {
    std::lock_guard lock(mutex_);
    return texts_;
  }
  // Waits (bounding a hang only) until `event` has arrived `count` times.
  bool wait(const std::string& event, size_t count = 1) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, 120s, [&] { return std::count(events_.begin(), events_.end(), event) >= long(count); });
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
    management_.clear();
  }
  void clear_strings() {
    std::lock_guard lock(mutex_);
    strings_.clear();
  }

 private:
  void add(std::string e) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(e));
    cv_.notify_all();
  }
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> events_;
  std::vector<std::string> texts_;
  std::vector<std::string> strings_;
  std::vector<std::pair<int, int>> management_;
};

// The relogin timer's waits, fired by the test.
struct Timer_State {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<int64_t> waits;
  std::function<void()> fire;
  boost::asio::io_context* io = nullptr;

  bool wait_count(size_t n) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, 20s, [&] { return waits.size() >= n; });
  }
  std::vector<int64_t> all() {
    std::lock_guard lock(mutex);
    return waits;
  }
  // Fires on the manager's worker, as the steady timer does.
  void fire_now() {
    std::function<void()> f;
    {
      std::lock_guard lock(mutex);
      f = fire;
    }
    boost::asio::post(*io, f);
  }
};

class Fake_Timer final : public ca::Relogin_Timer {
 public:
  explicit Fake_Timer(std::shared_ptr<Timer_State> state) : state_(std::move(state)) {}
  void schedule_in(int64_t seconds) override {
    std::lock_guard lock(state_->mutex);
    state_->waits.push_back(seconds);
    state_->cv.notify_all();
  }
  void cancel() override {}
  void shutdown() override {}

 private:
  std::shared_ptr<Timer_State> state_;
};

// Revocation lists as the test sets them.
class Fake_Revocation final : public com::corvelant::internal_connector::IRevoke_List_Conncector {
 public:
  using Key = com::corvelant::internal_connector::Key;
  void revoke(const std::string& key_bytes) {
    std::lock_guard lock(mutex_);
    revoked_.insert(key_bytes);
  }
  uint32_t is_id_revoked(const Key& key) const override {
    std::lock_guard lock(mutex_);
    return revoked_.count(std::string(key.key.begin(), key.key.end())) ? ci::KEY_REVOKED : ci::LIST_NOT_AVAILABLE;
  }
  ci::Revoked_Filter_Result filter_revoked_ids(const std::vector<Key>&) const override { return {}; }
  uint32_t is_certificate_key_revoked(const Key&) const override { return ci::LIST_NOT_AVAILABLE; }
  ci::Revoked_Filter_Result filter_revoked_certificate_keys(const std::vector<Key>& keys) const override {
    std::lock_guard lock(mutex_);
    ci::Revoked_Filter_Result result;
    for (const auto& k : keys)
      if (revoked_certificate_keys_.count(std::string(k.key.begin(), k.key.end()))) result.revoked.push_back(std::cref(k));
    if (!result.revoked.empty()) result.status = ci::KEY_REVOKED;
    return result;
  }
  void revoke_certificate_key(const std::string& key_bytes) {
    std::lock_guard lock(mutex_);
    revoked_certificate_keys_.insert(key_bytes);
  }

 private:
  mutable std::mutex mutex_;
  std::set<std::string> revoked_;
  std::set<std::string> revoked_certificate_keys_;
};

// The secrets of one seeded account, as the test knows them.
struct Account_Secrets {
  std::string email;
  std::string password;
  std::string login_hash;
  std::string item_key;
  std::string uuid;
  std::string key;            // wrapped account key
  std::string account_key_check_item;  // an item encrypted under the account key
  std::string backup_text;    // the backup key
  std::string backup_copy;
  std::string private_key;    // the account id's, in clear
  std::string encrypted_private_key;
  std::string public_key;
};

// Bounds a hang only.
inline bool eventually_true(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + 120s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Installs the test root once for the process (the root record is process-wide).
chain_issuer::Chain_Issuer& test_root();

class Account_Manager_Test : public ::testing::Test {
 protected:
  Account_Manager_Test();
  ~Account_Manager_Test() override;

  // A seeded account with a key of `key_version` (1 or 2), a backup copy and (unless
  // `without_id`) account-id data issued now.
  Account_Secrets seed(const std::string& email, bool without_id = false, int key_version = 2);
  // `real_revocation`: the voice library's published lists instead of the test's view.
  std::unique_ptr<ca::Account_Manager_Impl> make(uint32_t relogin_interval_seconds = 60,
                                                 std::unique_ptr<com::corvelant::push::Push_Wrapper_Base> push = {},
                                                 bool real_revocation = false);
  // Signs in and waits for the login's result.
  void sign_in(ca::Account_Manager_Impl& manager, const Account_Secrets& secrets, const std::string& result = "common:5");

  cvtest::account::LoginService service{test_root()};
  cvtest::account::AccountServicePeer peer;  // after the service: its threads stop before the service goes
  Events events;
  std::shared_ptr<Timer_State> timer = std::make_shared<Timer_State>();
  // The wait before the account-id data is asked for again.
  std::shared_ptr<Timer_State> id_timer = std::make_shared<Timer_State>();
  Fake_Revocation revocation;
  // The clock of the limit on logins that pushes force, for the managers made after it is set;
  // empty: the steady clock.
  ca::Push_Login_Gate::Clock push_login_clock;
  // The timer of the sync run that pushes ask for at a minute's end, for the managers made after
  // it is set; null: the steady timer.
  std::shared_ptr<Timer_State> push_sync_timer;
  // What the managers made after it is set remember of the keys they opened; null: their own.
  ca::Account_Key_Memory* key_memory = nullptr;
};

}  // namespace account_test
