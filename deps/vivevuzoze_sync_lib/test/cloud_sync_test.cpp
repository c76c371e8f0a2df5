#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "account_service/cloud_client_support.h"
#include "cloud/cloud_sync.h"
#include "http/http_peers.h"
#include "mycorvelant_addon.pb.h"
#include "mycorvelant_common.pb.h"
#include "mycorvelant_integration_user.pb.h"
#include "mycorvelant_messenger_connector_client.pb.h"
#include "mycorvelant_synchronization.pb.h"
#include "mycorvelant_user.pb.h"

namespace cloud = com::corvelant::mycorvelant::sync;
namespace proto = com::corvelant::mycorvelant::proto;
using cvtest::account::AccountServicePeer;
using cvtest::account::Fault;
using cvtest::account::IoThread;
using cvtest::account::endpoints_at;
using cvtest::account::test_options;

namespace {

struct Result {
  uint32_t code;
  std::string text;
  std::thread::id thread;
};

class Results {
 public:
  cloud::Rpc_Callback callback() {
    return [this](uint32_t code, const std::string& text) { push({code, text, std::this_thread::get_id()}); };
  }
  void push(Result r) {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(r));
    cv_.notify_all();
  }
  bool wait_for(size_t n) {  // bounds a hang only
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return items_.size() >= n; });
  }
  std::vector<Result> items() {
    std::lock_guard lock(mutex_);
    return items_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Result> items_;
};

template <class Req, class Resp>
using Op = void (cloud::ICloud_Sync::*)(std::shared_ptr<Req>, std::shared_ptr<Resp>, cloud::Rpc_Callback);

template <class Req, class Resp>
std::function<void(cloud::ICloud_Sync&, cloud::Rpc_Callback)> op(Op<Req, Resp> f) {
  return [f](cloud::ICloud_Sync& c, cloud::Rpc_Callback cb) {
    (c.*f)(std::make_shared<Req>(), std::make_shared<Resp>(), std::move(cb));
  };
}

struct Slot {
  const char* path;
  const char* method;
  std::function<void(cloud::ICloud_Sync&, cloud::Rpc_Callback)> call;
};

namespace u = proto::user;
namespace i = proto::integration;
using S = cloud::ICloud_Sync;

const std::vector<Slot>& slots() {
  static const std::vector<Slot> all = {
      {"/authentication", "login", op(&S::login)},
      {"/authentication", "session", op(&S::session)},
      {"/authentication", "deleteSession", op(&S::delete_session)},
      {"/synchronization", "requestServerItems", op(&S::request_server_items)},
      {"/synchronization", "synchronizeItems", op(&S::synchronize_items)},
      {"/user", "addUser", op(&S::add_user)},
      {"/user", "updateUser", op(&S::update_user)},
      {"/user", "getBackupKey", op(&S::get_backup_key)},
      {"/addon", "requestDownload", op(&S::request_download)},
      {"/user", "getBadges", op(&S::get_badges)},
      {"/user", "getSignedBadges", op(&S::get_signed_badges)},
      {"/user", "redeemBadgeCode", op(&S::redeem_badge_code)},
      {"/user", "setNewUserPublicKey", op(&S::set_new_user_public_key)},
      {"/integration", "getIntegrationUserStatus", op(&S::get_integration_user_status)},
      {"/integration", "requestBindIntegration", op(&S::request_bind_integration)},
      {"/integration", "requestUnbindIntegration", op(&S::request_unbind_integration)},
      {"/integration", "getUserIntegrationSubscriptionInfo", op(&S::get_user_integration_subscription_info)},
      {"/user", "requestContactsAvatar", op(&S::request_contacts_avatar)},
      {"/messenger", "requestCreateMessengerAccount", op(&S::request_create_messenger_account)},
      {"/user", "requestAvatarSignedUrl", op(&S::request_avatar_signed_url)},
      {"/user", "requestUploadAvatar", op(&S::request_upload_avatar)},
      {"/user", "requestDeleteAvatar", op(&S::request_delete_avatar)},
      {"/user", "reportAvatar", op(&S::report_avatar)},
      {"/user", "requestVoiceServer", op(&S::request_voice_server)},
      {"/user", "requestVoiceServerLocation", op(&S::request_voice_server_location)},
      {"/user", "deleteSpawnedVoiceServer", op(&S::delete_spawned_voice_server)},
  };
  return all;
}

}  // namespace

TEST(CloudSync, EveryOperationReachesItsPathAndMethod) {
  IoThread io;
  AccountServicePeer peer;
  peer.answer_all(proto::LoginSession());  // empty: parses as any message
  cloud::Cloud_Sync_Impl client(io.io, endpoints_at(peer), 30, test_options());
  Results results;
  for (size_t n = 0; n < slots().size(); ++n) {
    const auto& s = slots()[n];
    SCOPED_TRACE(s.method);
    s.call(client, results.callback());
    ASSERT_TRUE(results.wait_for(n + 1));
    EXPECT_EQ(results.items()[n].code, 0u) << results.items()[n].text;
    EXPECT_EQ(results.items()[n].thread, io.id);
    auto calls = peer.calls();
    ASSERT_EQ(calls.size(), n + 1);
    EXPECT_EQ(calls[n].path, s.path);
    EXPECT_EQ(calls[n].method, s.method);
  }
}

TEST(CloudSync, AfterShutdownEveryOperationAnswersTerminatedAtOnce) {
  IoThread io;
  AccountServicePeer peer;
  peer.answer_all(proto::LoginSession());
  cloud::Cloud_Sync_Impl client(io.io, endpoints_at(peer), 30, test_options());
  client.shutdown();
  client.shutdown();
  for (const auto& s : slots()) {
    SCOPED_TRACE(s.method);
    Results results;
    s.call(client, results.callback());
    auto items = results.items();  // already there: the callback ran before the call returned
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].code, 3u);
    EXPECT_EQ(items[0].text, "terminated");
    EXPECT_EQ(items[0].thread, std::this_thread::get_id());
  }
  EXPECT_EQ(peer.call_count(), 0u);
  std::atomic<int> uploads{0};
  client.upload_avatar_to_intermediate_bucket({{peer.url("/bucket"), "x"}}, [&](bool ok) {
    EXPECT_FALSE(ok);
    ++uploads;
  });
  EXPECT_EQ(uploads.load(), 1);
}

TEST(CloudSync, StatusCheck) {
  struct Case {
    int status;
    bool taken;
    int code;
    const char* text;
    unsigned int seconds;
  };
  auto check = cloud::Cloud_Sync_Impl::create_custom_status_code_check();
  for (const Case& c : {Case{429, true, 10, "Too many requests", 61}, Case{502, true, 11, "Bad gateway", 31},
                        Case{500, false, -1, "keep", 7}, Case{404, false, -1, "keep", 7},
                        Case{503, false, -1, "keep", 7}}) {
    SCOPED_TRACE(c.status);
    int code = -1;
    std::string text = "keep";
    unsigned int seconds = 7;
    EXPECT_EQ(check(c.status, code, text, seconds), c.taken);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(seconds, c.seconds);
  }
}

TEST(CloudSync, TooManyRequestsBlocksTheUserChannelOnly) {
  IoThread io;
  AccountServicePeer peer;
  peer.answer_all(proto::LoginSession());
  cloud::Cloud_Sync_Impl client(io.io, endpoints_at(peer), 30, test_options());
  peer.push_fault(Fault::with_status(429));
  Results first;
  client.get_signed_badges(std::make_shared<u::Session>(), std::make_shared<u::UserBadgesSignedResponse>(),
                           first.callback());
  ASSERT_TRUE(first.wait_for(1));
  EXPECT_EQ(first.items()[0].code, 10u);
  EXPECT_EQ(first.items()[0].text, "Too many requests");
  const size_t sent = peer.call_count();
  for (const auto& s : slots()) {
    SCOPED_TRACE(s.method);
    Results r;
    s.call(client, r.callback());
    ASSERT_TRUE(r.wait_for(1));
    if (std::string(s.path) == "/user") {
      EXPECT_EQ(r.items()[0].code, 4u);
      EXPECT_EQ(r.items()[0].text, "Request was blocked by rpc handling");
    } else {
      EXPECT_EQ(r.items()[0].code, 0u);
    }
  }
  size_t other_paths = 0;
  for (const auto& s : slots()) other_paths += std::string(s.path) != "/user";
  EXPECT_EQ(peer.call_count(), sent + other_paths);
}

namespace {
// A bucket that answers each PUT by path and records how many Content-Length lines it carried.
struct Bucket {
  std::map<std::string, int> status;  // by path; silence when absent
  cvtest::http::HttpServer server{[this](const cvtest::http::ReceivedRequest& r) {
    auto it = status.find(r.target);
    if (it == status.end()) return cvtest::http::Reply::silence();
    return cvtest::http::Reply::send(cvtest::http::response(it->second, ""));
  }};
};

size_t content_length_lines(const std::string& raw) {
  const std::string head = raw.substr(0, raw.find("\r\n\r\n"));
  size_t n = 0;
  size_t pos = 0;
  while ((pos = head.find("\r\n", pos)) != std::string::npos) {
    pos += 2;
    std::string name = head.substr(pos, 15);
    for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    n += name == "content-length:";
  }
  return n;
}

struct UploadResults {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<bool> values;
  cloud::Upload_Callback callback() {
    return [this](bool ok) {
      std::lock_guard lock(mutex);
      values.push_back(ok);
      cv.notify_all();
    };
  }
  bool wait() {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return !values.empty(); });
  }
  std::vector<bool> all() {
    std::lock_guard lock(mutex);
    return values;
  }
};
}  // namespace

TEST(CloudSync, BucketUpload) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, int>> puts;  // path, status
    bool expected;
  };
  const std::vector<Case> cases = {
      {"both stored", {{"/a", 200}, {"/b", 200}}, true},
      {"one refused", {{"/a", 200}, {"/b", 403}}, false},
      {"first refused", {{"/a", 500}, {"/b", 200}}, false},
      {"one", {{"/a", 200}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IoThread io;
    AccountServicePeer peer;
    Bucket bucket;
    std::vector<std::pair<std::string, std::string>> uploads;
    for (const auto& [path, status] : c.puts) {
      bucket.status[path] = status;
      uploads.emplace_back(bucket.server.url(path), "data of " + path);
    }
    cloud::Cloud_Sync_Impl client(io.io, endpoints_at(peer), 30, test_options());
    UploadResults results;
    client.upload_avatar_to_intermediate_bucket(uploads, results.callback());
    ASSERT_TRUE(results.wait());
    auto requests = bucket.server.requests();
    ASSERT_EQ(requests.size(), c.puts.size());  // every PUT was answered before the callback
    for (const auto& r : requests) {
      EXPECT_EQ(r.method, "PUT");
      EXPECT_EQ(r.body, "data of " + r.target);
      EXPECT_EQ(content_length_lines(r.raw), 1u) << r.raw;
      EXPECT_EQ(r.headers.at("content-length"), std::to_string(r.body.size()));
      EXPECT_EQ(r.headers.at("content-type"), "text/plain");
    }
    client.shutdown();
    EXPECT_EQ(results.all(), std::vector<bool>{c.expected});
  }
  // An empty list and an address that does not parse both fail at once, on the calling thread.
  IoThread io;
  AccountServicePeer peer;
  cloud::Cloud_Sync_Impl client(io.io, endpoints_at(peer), 30, test_options());
  for (const auto& uploads : {std::vector<std::pair<std::string, std::string>>{},
                              std::vector<std::pair<std::string, std::string>>{{"not a url", "x"}}}) {
    std::vector<bool> got;
    client.upload_avatar_to_intermediate_bucket(uploads, [&](bool ok) { got.push_back(ok); });
    EXPECT_EQ(got, std::vector<bool>{false});
  }
}

TEST(CloudSync, ShutdownWhilePutsWaitGivesOneFalse) {
  IoThread io;
  AccountServicePeer peer;
  Bucket bucket;  // silent on every path: the first PUT stays in flight, the others wait
  auto options = test_options();
  options.http.timeout_ms_for_tests = 60000;
  UploadResults results;
  {
    cloud::Cloud_Sync_Impl client(io.io, endpoints_at(peer), 30, options);
    client.upload_avatar_to_intermediate_bucket(
        {{bucket.server.url("/1"), "a"}, {bucket.server.url("/2"), "b"}, {bucket.server.url("/3"), "c"}},
        results.callback());
    for (int n = 0; n < 2000 && bucket.server.requests().empty(); ++n)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(bucket.server.requests().size(), 1u);
    client.shutdown();
    ASSERT_TRUE(results.wait());
  }
  EXPECT_EQ(results.all(), std::vector<bool>{false});
  EXPECT_EQ(bucket.server.requests().size(), 1u);
}

// Calls from other threads while the client shuts down: each completes exactly once, with
// success, the drain's 2, or "terminated", and none touches a destroyed stub (ASan watches).
TEST(CloudSync, CallsRacingShutdown) {
  IoThread io;
  AccountServicePeer peer;
  peer.answer_all(proto::LoginSession());
  auto client = std::make_shared<cloud::Cloud_Sync_Impl>(io.io, endpoints_at(peer), 30, test_options());
  Results results;
  constexpr int kThreads = 4, kCalls = 40;
  std::atomic<bool> go{false};
  std::vector<std::thread> callers;
  for (int t = 0; t < kThreads; ++t)
    callers.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int n = 0; n < kCalls; ++n) slots()[(t * 7 + n) % slots().size()].call(*client, results.callback());
    });
  go = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  client->shutdown();
  for (auto& c : callers) c.join();
  ASSERT_TRUE(results.wait_for(kThreads * kCalls));
  client.reset();
  auto items = results.items();
  EXPECT_EQ(items.size(), size_t(kThreads * kCalls));
  for (const auto& r : items) {
    EXPECT_TRUE(r.code == 0 || r.code == 2 || (r.code == 3 && r.text == "terminated")) << r.code << " " << r.text;
  }
}

// The last owner lets go of the client inside a callback on the I/O thread while another call
// waits on the same channel: that call is drained with 2 and nothing hangs.
TEST(CloudSync, LastOwnerReleasedInsideACallback) {
  IoThread io;
  AccountServicePeer peer;
  // The first answer waits until the second call is queued behind it.
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  peer.on("/authentication", "login", [opened](const cvtest::account::RpcCall&) {
    opened.wait_for(std::chrono::seconds(20));
    return std::optional<std::string>("");
  });
  auto owner = std::make_shared<std::shared_ptr<cloud::Cloud_Sync_Impl>>(
      std::make_shared<cloud::Cloud_Sync_Impl>(io.io, endpoints_at(peer), 30, test_options()));
  cloud::Cloud_Sync_Impl* client = owner->get();
  Results results;
  client->login(std::make_shared<proto::LoginData>(), std::make_shared<proto::LoginSession>(),
                [&results, owner](uint32_t code, const std::string& text) {
                  results.push({code, text, std::this_thread::get_id()});
                  owner->reset();  // the only owner: the client goes here, on the I/O thread
                });
  client->login(std::make_shared<proto::LoginData>(), std::make_shared<proto::LoginSession>(), results.callback());
  gate.set_value();
  ASSERT_TRUE(results.wait_for(2));
  auto items = results.items();
  EXPECT_EQ(items[0].code, 0u);
  EXPECT_EQ(items[1].code, 2u);
  EXPECT_EQ(items[1].thread, io.id);
}
