// What the cloud services' tests share: an account double behind IAccount_Interface, a fixed
// seconds clock, a bounded wait, and the account-service peer with a cloud client on it.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "account_service/cloud_client_support.h"
#include "account_service/cloud_services.h"
#include "interfaces/account_interface.h"
#include "mycorvelant_integration_common.pb.h"
#include "values/values.h"

namespace com::corvelant::common {
class Payload {
 public:
  explicit Payload(int id) : id(id) {}
  int id;
};
}  // namespace com::corvelant::common

namespace svc_test {

namespace account = com::corvelant::account;
namespace pb_integration = com::corvelant::mycorvelant::proto::integration;

// Bounds a hang only.
inline bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The manager as the services see it. `lock` stands for the manager lock: every "locked"
// operation takes it, as the manager does.
class Fake_Account final : public account::IAccount_Interface {
 public:
  Fake_Account() { uuid_.generate(); }
  std::mutex lock;

  void set_session(std::string s) {
    std::lock_guard g(lock);
    session_ = std::move(s);
  }
  void set_status(account::Account_Status s) {
    std::lock_guard g(lock);
    status_ = s;
  }
  void new_generation() {
    std::lock_guard g(lock);
    uuid_.generate();
  }
  int cache_reads() const { return cache_reads_.load(); }
  std::vector<std::string> stored_ids() {
    std::lock_guard g(cache_mutex_);
    return stored_ids_;
  }
  void set_cache(const Response_List& list) {
    std::lock_guard g(cache_mutex_);
    cache_ = list;
  }

  com::corvelant::sync::UUID get_service_uuid() override {
    std::lock_guard g(lock);
    return uuid_;
  }
  std::string get_session() override {
    std::lock_guard g(lock);
    return session_;
  }
  account::Account_Status get_account_status_locked() override {
    std::lock_guard g(lock);
    return status_;
  }
  void get_integration_cache(const Integration_Info&, const std::vector<std::string>&, Response_List& out) override {
    ++cache_reads_;
    std::lock_guard g(cache_mutex_);
    out = cache_;
  }
  void store_integration_cache(const Response_List& list, const std::vector<std::string>& ids) override {
    std::lock_guard g(cache_mutex_);
    cache_ = list;
    stored_ids_ = ids;
  }
  void check_account_id_data() override {}

 private:
  com::corvelant::sync::UUID uuid_;
  std::string session_ = "session-1";
  account::Account_Status status_ = account::Account_Status::connected;
  std::atomic<int> cache_reads_{0};
  std::mutex cache_mutex_;
  Response_List cache_;
  std::vector<std::string> stored_ids_;
};

// The seconds clock stands still at `now` while a test runs.
class Fixed_Clock {
 public:
  static constexpr int64_t kStart = 1'700'000'000;
  Fixed_Clock() {
    previous_ = com::corvelant::sync::set_time_source([this] { return now.load(); });
  }
  ~Fixed_Clock() { com::corvelant::sync::set_time_source(previous_); }
  std::atomic<int64_t> now{kStart};

 private:
  std::function<int64_t()> previous_;
};

// The peer with the services installed and a cloud client whose calls complete on `io`.
struct Cloud_Fixture {
  Cloud_Fixture() {
    services.install(peer);
    cloud = std::make_shared<com::corvelant::mycorvelant::sync::Cloud_Sync_Impl>(
        io.io, cvtest::account::endpoints_at(peer), 5, cvtest::account::test_options());
  }
  ~Cloud_Fixture() { cloud->shutdown(); }

  // Runs on `io` after everything posted to it before.
  void drain() {
    std::promise<void> done;
    boost::asio::post(io.io, [&] { done.set_value(); });
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  }

  cvtest::account::AccountServicePeer peer;
  cvtest::account::CloudServicesPeer services;
  cvtest::account::IoThread io;
  std::shared_ptr<com::corvelant::mycorvelant::sync::Cloud_Sync_Impl> cloud;
  Fake_Account account;
};

}  // namespace svc_test
