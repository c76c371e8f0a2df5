// The sync client's runs against the account-service peer: a first start, a device taking over
// the service's items with nothing to upload, 303 starting over, 304 moving new items to local,
// a failed upload followed by a run that still applies the service's changes, the hostile
// service's switches, a collision solved from inside its callback, and a logout that replaces
// the account record while runs are under way.
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <condition_variable>
#include <thread>

#include "account_data/account_data.h"
#include "account_service/cloud_client_support.h"
#include "account_service/sync_service.h"
#include "cloud/cloud_sync.h"
#include "item_test_util.h"
#include "sync/sync_client_lib.h"
#include "sync_device/run_count.h"

namespace {

using namespace item_test;
using namespace std::chrono_literals;
using cs::Sync_Error_Type;
using cs::Sync_Status;
using Account = com::corvelant::account::Account_Data;
using Io_Thread = cvtest::account::IoThread;
using cvtest::account::endpoints_at;
namespace cloud = com::corvelant::mycorvelant::sync;

constexpr const char* kSession = "session-1";

// Records what the client reports; waits bound a hang only.
class Recorder final : public cs::ISync_Client_Lib_Func_Ptr, public cs::Sync_Client_Owner {
 public:
  void on_sync_error(Sync_Error_Type e) override { note([&] { errors.push_back(e); }); }
  void on_sync_status(Sync_Status s) override { note([&] { statuses.push_back(s); }); }
  void on_item_events(const ci::IConst_Vector<const cs::IItem_Event*>& events) override {
    note([&] {
      item_events += static_cast<int>(events.size());
      ++item_event_calls;
    });
  }
  void on_collision_event_Ptr(const cs::IConst_Collision& c) override {
    note([&] { ++collisions; });
    if (on_collision) on_collision(c);
  }
  std::shared_ptr<Account> sync_account_data() override { return std::atomic_load(&account); }
  void post_sync_management_error() override { note([&] { ++key_failures; }); }
  void relogin_with_credentials() override { note([&] { ++relogins; }); }
  void on_items_in_sync() override { note([&] { ++in_sync_hooks; }); }

  // Waits until `n` runs ended: an idle or invalid_password notice after a syncing one.
  bool wait_runs(int n) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, 20s, [&] { return runs_ended() >= n; });
  }
  int runs_ended() const { return cvtest::sync::runs_ended_in(statuses); }
  template <class F>
  void note(F f) {
    std::lock_guard lock(mutex);
    f();
    cv.notify_all();
  }
  int count(Sync_Error_Type e) {
    std::lock_guard lock(mutex);
    return static_cast<int>(std::count(errors.begin(), errors.end(), e));
  }

  std::mutex mutex;
  std::condition_variable cv;
  std::vector<Sync_Error_Type> errors;
  std::vector<Sync_Status> statuses;
  int item_events = 0, item_event_calls = 0, collisions = 0, key_failures = 0, relogins = 0, in_sync_hooks = 0;
  std::function<void(const cs::IConst_Collision&)> on_collision;
  std::shared_ptr<Account> account = std::make_shared<Account>();
};

// One account's service, shared by the devices of a test.
struct Service {
  Service() { sync.install(peer); }
  cvtest::account::SyncService sync{kSession};
  cvtest::account::AccountServicePeer peer;  // after the service: stops serving before it goes
  std::string wrapped_key;
  const std::string item_key = std::string(32, 'k');
};

// A device: its own client, record, encryption (the account's key) and RPC client.
class Device {
 public:
  explicit Device(Service& service) {
    auto encryption = std::make_shared<cs::encryption::Encryption>();
    if (service.wrapped_key.empty()) {
      service.wrapped_key = encryption->create_account_key("hash", service.item_key, "uuid");
    }
    EXPECT_EQ(0, encryption->check_encryption_version(service.wrapped_key, "hash", service.item_key, "uuid"));
    cloud::Cloud_Sync_Options options;
    options.http.timeout_ms_for_tests = 5000;
    options.shuffle_seed = 1;
    rpc = std::make_shared<cloud::Cloud_Sync_Impl>(io.io, endpoints_at(service.peer), 30, options);
    recorder.account->set_session(kSession);
    Limits limits;
    for (int t = 0; t <= 6; ++t) limits.insert(static_cast<Item_Type>(t), 1000)->release();
    EXPECT_EQ(com::corvelant::account::Account_Error::no_error, recorder.account->set_limits(limits));
    cs::Sync_Client_Options client_options;
    client_options.cooldown = 0ms;
    client = std::make_unique<cs::Sync_Client_Lib_Impl>(&io.io, encryption, &recorder, rpc, client_options);
    EXPECT_EQ(Item_Error::no_error, client->init(&recorder, In(std::vector<std::string>{}), Str(std::string())));
    client->item_manager().set_limits(limits);
  }
  ~Device() {
    rpc->shutdown();
    client.reset();
  }
  // One run from a trigger to its end.
  void run(int runs_before) {
    client->set_account_ready(true);
    ASSERT_TRUE(recorder.wait_runs(runs_before + 1));
  }
  Item_Error add(const Record& r) { return client->add_item(1, Str(bytes(r))); }
  Record get(Sync_Location location, const std::string& uuid_text) {
    ci::Std_Wrapper_String<std::string> out;
    if (client->item_manager().get_item(location, uuid(uuid_text), out) != Item_Error::no_error) return Record();
    return parse(out.str());
  }

  Recorder recorder;  // outlives the I/O thread that delivers to it
  Io_Thread io;
  std::shared_ptr<cloud::Cloud_Sync_Impl> rpc;
  std::unique_ptr<cs::Sync_Client_Lib_Impl> client;
};

Record named_bookmark(int n, const std::string& name) {
  Record r = record(Item_Type::bookmark, id(n), kVersion);
  r.set_sync_version_uuid(cs::new_uuid().to_string());
  r.mutable_bookmark()->set_name(name);
  return r;
}

// Bookmark 1 ("one") synchronised to both devices, then renamed on `a`, whose run uploads it.
void share_then_rename_on_a(Device& a, Device& b, const std::string& name) {
  ASSERT_EQ(Item_Error::no_error, a.add(named_bookmark(1, "one")));
  a.run(0);
  b.run(0);
  Record renamed = a.get(kRemote, id(1));
  renamed.mutable_bookmark()->set_name(name);
  ASSERT_EQ(Item_Error::no_error, a.client->update_item(1, Str(bytes(renamed))));
  ASSERT_TRUE(a.recorder.wait_runs(2));
}

TEST(SyncClient, FirstStartUploadsThenStaysInStep) {
  Service service;
  Device a(service);
  ASSERT_EQ(Item_Error::no_error, a.add(named_bookmark(1, "one")));
  ASSERT_EQ(Item_Error::no_error, a.add(record(Item_Type::identity, id(2), kVersion)));
  a.run(0);
  EXPECT_EQ(1u, service.sync.class_state(0).items.size());
  EXPECT_EQ(1u, service.sync.class_state(1).items.size());
  EXPECT_EQ(3, static_cast<int>(a.get(kRemote, id(1)).manipulated()));
  EXPECT_EQ(0, a.recorder.count(Sync_Error_Type::critical));
  // The next run announces what the service holds: answered in step at once.
  a.client->set_sync_enabled(true);
  ASSERT_TRUE(a.recorder.wait_runs(2));
  EXPECT_EQ(1, service.sync.accepted_uploads());
  EXPECT_EQ(2, a.recorder.count(Sync_Error_Type::in_sync));
}

// A new device with nothing to upload: nothing is sent, the service's items are applied, no
// critical error, and the in-sync hook is called once.
TEST(SyncClient, NewDeviceTakesOverWithoutAnEmptyUpload) {
  Service service;
  Device a(service);
  ASSERT_EQ(Item_Error::no_error, a.add(named_bookmark(1, "one")));
  a.run(0);
  Device b(service);
  b.run(0);
  EXPECT_EQ("one", b.get(kRemote, id(1)).bookmark().name());
  EXPECT_EQ(1, service.sync.accepted_uploads());
  EXPECT_EQ(0, b.recorder.count(Sync_Error_Type::critical));
  std::lock_guard lock(b.recorder.mutex);
  EXPECT_EQ(1, b.recorder.in_sync_hooks);
  EXPECT_EQ(Sync_Status::idle, b.recorder.statuses.back());
}

TEST(SyncClient, AnotherDeviceFirstStartsOver) {
  Service service;
  Device a(service);
  ASSERT_EQ(Item_Error::no_error, a.add(named_bookmark(1, "one")));
  a.run(0);
  cvtest::account::SyncService::Switches switches;
  switches.another_device_after_301 = true;
  service.sync.set_switches(switches);
  ASSERT_EQ(Item_Error::no_error, a.add(named_bookmark(2, "two")));  // starts the run
  ASSERT_TRUE(a.recorder.wait_runs(3));  // the refused upload's run, then the one started over
  EXPECT_EQ(1, a.recorder.count(Sync_Error_Type::collision));
  EXPECT_EQ(2u, service.sync.class_state(0).items.size());
  EXPECT_EQ(3, static_cast<int>(a.get(kRemote, id(2)).manipulated()));
}

TEST(SyncClient, OverLimitMovesNewItemsToLocal) {
  Service service;
  service.sync.set_limit(0, 0);
  Device a(service);
  ASSERT_EQ(Item_Error::no_error, a.add(named_bookmark(1, "one")));
  a.run(0);
  ASSERT_TRUE(a.recorder.wait_runs(2));  // the run started after the move
  EXPECT_EQ(1, a.recorder.count(Sync_Error_Type::overlimit));
  EXPECT_FALSE(a.get(kRemote, id(1)).has_item_uuid());
  ci::Std_Wrapper_IVector<ci::IString, ci::Std_Wrapper_String<std::string>> l, r;
  a.client->get_bookmarks(l, r);
  ASSERT_EQ(1u, l.size());
  EXPECT_EQ(0u, r.size());
  EXPECT_EQ("one", parse(std::string(l.at(0)->data(), l.at(0)->size())).bookmark().name());
  EXPECT_TRUE(service.sync.class_state(0).items.empty());
}

// The service's change to bookmark 1 comes with a 301 whose upload (a new identity, another
// class) then fails: the next run must still apply that change rather than take the bookmark
// class for in step on the version stored from the failed run's 301.
TEST(SyncClient, FailedUploadThenARunAppliesTheServiceChanges) {
  Service service;
  Device a(service);
  Device b(service);
  ASSERT_NO_FATAL_FAILURE(share_then_rename_on_a(a, b, "changed on a"));
  cvtest::account::SyncService::Switches switches;
  switches.fail_next_upload = 103;
  service.sync.set_switches(switches);
  Record identity = record(Item_Type::identity, id(2), kVersion);
  identity.set_sync_version_uuid(cs::new_uuid().to_string());
  ASSERT_EQ(Item_Error::no_error, b.add(identity));  // starts b's run
  ASSERT_TRUE(b.recorder.wait_runs(2));
  EXPECT_EQ("one", b.get(kRemote, id(1)).bookmark().name());  // nothing applied from the failed run
  EXPECT_EQ(0, static_cast<int>(b.get(kRemote, id(2)).manipulated()));  // still to upload
  b.client->set_sync_enabled(true);
  ASSERT_TRUE(b.recorder.wait_runs(3));
  EXPECT_EQ("changed on a", b.get(kRemote, id(1)).bookmark().name());
  EXPECT_EQ(1u, service.sync.class_state(1).items.size());
}

TEST(SyncClient, HostileService) {
  struct Row {
    const char* name;
    cvtest::account::SyncService::Switches switches;
    Sync_Status final_status;
    int critical;
    int key_failures;
    int relogins;
  };
  auto with = [](auto edit) {
    cvtest::account::SyncService::Switches s;
    edit(s);
    return s;
  };
  const Row rows[] = {
      {"undecryptable blob", with([](auto& s) { s.undecryptable_blob = true; }), Sync_Status::invalid_password, 0, 1, 0},
      {"unparsable add-on", with([](auto& s) { s.unparsable_add_on = true; }), Sync_Status::idle, 1, 0, 0},
      {"class 9", with([](auto& s) { s.class_nine = true; }), Sync_Status::idle, 0, 0, 0},
      {"session expired", with([](auto& s) { s.force_status = 102; }), Sync_Status::idle, 0, 0, 1},
      {"critical", with([](auto& s) { s.force_status = 103; }), Sync_Status::idle, 1, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Service service;
    Device a(service);
    ASSERT_EQ(Item_Error::no_error, a.add(named_bookmark(1, "one")));
    a.run(0);
    service.sync.set_switches(row.switches);
    ASSERT_EQ(Item_Error::no_error, a.add(named_bookmark(2, "two")));
    ASSERT_TRUE(a.recorder.wait_runs(2));
    // The posted hooks may run after the status notice.
    std::unique_lock lock(a.recorder.mutex);
    a.recorder.cv.wait_for(lock, 20s, [&] { return a.recorder.key_failures >= row.key_failures &&
                                                   a.recorder.relogins >= row.relogins; });
    EXPECT_EQ(row.final_status, a.recorder.statuses.back());
    EXPECT_EQ(row.key_failures, a.recorder.key_failures);
    EXPECT_EQ(row.relogins, a.recorder.relogins);
    EXPECT_EQ(row.critical, static_cast<int>(std::count(a.recorder.errors.begin(), a.recorder.errors.end(),
                                                        Sync_Error_Type::critical)));
    lock.unlock();
    // No local item is lost.
    EXPECT_EQ("two", a.get(kRemote, id(2)).bookmark().name());
  }
}

// The UI solves the collision from inside its callback, which runs under the run lock.
TEST(SyncClient, CollisionSolvedInsideItsCallbackStartsARun) {
  Service service;
  Device a(service);
  Device b(service);
  ASSERT_NO_FATAL_FAILURE(share_then_rename_on_a(a, b, "edited on a"));
  b.recorder.on_collision = [&](const cs::IConst_Collision& c) {
    EXPECT_EQ(Item_Error::no_error, b.client->solve_collision(c, cs::Collision_Options::use_local_item));
  };
  Record on_b = b.get(kRemote, id(1));
  on_b.mutable_bookmark()->set_name("edited on b");
  ASSERT_EQ(Item_Error::no_error, b.client->update_item(1, Str(bytes(on_b))));
  ASSERT_TRUE(b.recorder.wait_runs(3));  // the colliding run, then the one the solution started
  {
    std::lock_guard lock(b.recorder.mutex);
    EXPECT_EQ(1, b.recorder.collisions);
  }
  EXPECT_EQ("edited on b", b.get(kRemote, id(1)).bookmark().name());
}

// Logout replaces the account record and renews the instance while runs are under way: no data
// race (under the thread sanitizer), no crash, and the runs of the old record end.
TEST(SyncClient, LogoutReplacesTheRecordDuringRuns) {
  Service service;
  Device a(service);
  ASSERT_EQ(Item_Error::no_error, a.add(named_bookmark(1, "one")));
  std::atomic<bool> stop{false};
  std::thread edits([&] {
    for (int n = 0; n < 50 && !stop; ++n) {
      (void)a.add(named_bookmark(100 + n, "edit"));
      a.client->set_account_ready(true);
    }
  });
  for (int n = 0; n < 20; ++n) {
    auto fresh = std::make_shared<Account>();
    fresh->set_session(kSession);
    std::atomic_store(&a.recorder.account, fresh);
    a.client->reset_on_logout();
    a.client->renew_instance_uuid();
    a.client->set_account_ready(true);
  }
  stop = true;
  edits.join();
  // The last readiness may have started a run; it ends (the deadline only bounds a hang).
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (a.client->status() == Sync_Status::comparing && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  EXPECT_NE(Sync_Status::comparing, a.client->status());
}

}  // namespace

namespace {

TEST(SyncClient, LocalKeyVector) {
  Service service;
  Device a(service);
  EXPECT_TRUE(a.client->derive_local_key().empty());  // no account uuid yet
  UUID account_uuid;
  ASSERT_TRUE(account_uuid.from_string("3f2a5c1e-8b7d-4e60-9a1b-2c3d4e5f6a7b"));
  a.recorder.account->set_uuid(account_uuid);
  EXPECT_EQ("KdwDN5J2efNLc09btiwI8jXrb+O4/DEC2q4l3rqkRZ5D2R15Dsp7FP6RBOYiRPE9", a.client->derive_local_key());
  EXPECT_EQ(a.client->derive_local_key(), a.client->derive_local_key_from("3f2a5c1e-8b7d-4e60-9a1b-2c3d4e5f6a7b"));
  EXPECT_EQ("jx8d7aq6EdYc5IqHTTpHulwxvq+1KwmiUs4F8NpBlrLi9eaV716R/HvoHChsfjUV",
            a.client->derive_local_key_from("another text"));
}

}  // namespace

namespace {

TEST(SyncClient, OperationsBeforeAndAroundRuns) {
  Recorder recorder;
  Io_Thread io;
  auto client = std::make_unique<cs::Sync_Client_Lib_Impl>(&io.io, std::make_shared<cs::encryption::Encryption>(),
                                                           &recorder, nullptr);
  EXPECT_EQ(Item_Error::not_initialized, client->sync_now());
  EXPECT_EQ(Item_Error::not_initialized, client->start_sync_intervall(10));
  EXPECT_EQ(Item_Error::not_initialized, client->stop_sync_intervall());
  int changes = -1;
  EXPECT_EQ(Item_Error::no_changes, client->end_transaction(changes));  // none open
  EXPECT_EQ(0, changes);
  ASSERT_EQ(Item_Error::no_error, client->init(&recorder, In(std::vector<std::string>{}), Str(std::string())));
  Limits limits;
  for (int t = 0; t <= 6; ++t) limits.insert(static_cast<Item_Type>(t), 1000)->release();
  client->item_manager().set_limits(limits);
  client->set_sync_enabled(false);
  Record remote = record(Item_Type::bookmark, id(1), kVersion);
  EXPECT_EQ(Item_Error::deactivated, client->add_item(1, Str(bytes(remote))));
  EXPECT_EQ(Item_Error::no_error, client->add_item(0, Str(bytes(record(Item_Type::bookmark, id(2))))));
  client->set_sync_enabled(true);
  EXPECT_EQ(0, client->begin_transaction());
  EXPECT_EQ(1, client->begin_transaction());
  EXPECT_EQ(Item_Error::no_changes, client->end_transaction(changes));
  EXPECT_EQ(0, changes);
  EXPECT_EQ(0, client->begin_transaction());
  EXPECT_EQ(Item_Error::no_error, client->add_item(1, Str(bytes(remote))));
  EXPECT_EQ(Item_Error::no_error, client->end_transaction(changes));
  EXPECT_EQ(1, changes);
  // Not ready (no account record): the run entry does nothing, and sync_now refuses.
  EXPECT_EQ(Item_Error::not_initialized, client->sync_now());
  EXPECT_EQ(Item_Error::not_initialized, client->get_limits(limits));
}

TEST(SyncClient, TransportFaultsEndTheRunIdle) {
  using cvtest::account::Fault;
  struct Row {
    const char* name;
    Fault fault;
    Sync_Error_Type error;
  } rows[] = {
      {"429", Fault::with_status(429), Sync_Error_Type::request_blocked},
      {"502", Fault::with_status(502), Sync_Error_Type::connection_refused_now_blocked},
      {"garbage", Fault{Fault::garbage, 0}, Sync_Error_Type::critical},
      {"over 3 MiB", Fault{Fault::oversize, 0}, Sync_Error_Type::critical},
      {"silence", Fault{Fault::silence, 0}, Sync_Error_Type::critical},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Service service;
    Device a(service);
    service.peer.set_fault(row.fault);
    ASSERT_EQ(Item_Error::no_error, a.add(named_bookmark(1, "one")));
    a.run(0);
    EXPECT_EQ(1, a.recorder.count(row.error));
    EXPECT_EQ(Sync_Status::idle, a.client->status());
    EXPECT_EQ(0, static_cast<int>(a.get(kRemote, id(1)).manipulated()));  // still to upload
    // While the RPC client holds back after 429 or 502 it fails at once, on the calling thread
    // and under the run lock: the answer must not deadlock.
    a.client->set_sync_enabled(true);
    ASSERT_TRUE(a.recorder.wait_runs(2));
  }
}

TEST(SyncClient, ItemFallback) {
  Service service;
  Device a(service);
  std::vector<com::corvelant::account::Fallback_Error> results;
  std::mutex mutex;
  std::condition_variable cv;
  auto callback = [&](com::corvelant::account::Fallback_Error e) {
    std::lock_guard lock(mutex);
    results.push_back(e);
    cv.notify_all();
  };
  auto wait_results = [&](size_t n) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, 20s, [&] { return results.size() >= n; });
  };
  ASSERT_EQ(Item_Error::no_error, a.add(named_bookmark(1, "one")));
  a.run(0);
  // Nothing prepared yet.
  ASSERT_TRUE(a.client->request_item_fallback(callback));
  ASSERT_TRUE(wait_results(1));  // the service answers 301: the request is prepared
  EXPECT_EQ(Sync_Status::invalid_password, a.client->status());
  ASSERT_TRUE(a.client->run_item_fallback());
  ASSERT_TRUE(wait_results(2));
  EXPECT_EQ((std::vector<com::corvelant::account::Fallback_Error>{com::corvelant::account::Fallback_Error::no_error,
                                                                   com::corvelant::account::Fallback_Error::no_error}),
            results);
  // The status follows the callback, under the same lock.
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (a.client->status() != Sync_Status::idle && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(Sync_Status::idle, a.client->status());
  EXPECT_EQ(0, static_cast<int>(a.get(kRemote, id(1)).manipulated()));  // marked for a new upload

  Device b(service);
  EXPECT_FALSE(b.client->run_item_fallback());  // no callback stored yet: nothing to call
}

TEST(SyncClient, ServiceNotifiesAcceptedUploads) {
  Service service;
  std::atomic<int> notified{0};
  service.sync.set_notifier([&] { ++notified; });
  Device a(service);
  ASSERT_EQ(Item_Error::no_error, a.add(named_bookmark(1, "one")));
  a.run(0);
  EXPECT_EQ(1, notified.load());
}

}  // namespace

namespace {

// Two items over the size limit in one comparison reach the UI as one batch of two reports; the
// rest of the run goes on.
TEST(SyncClient, TooLargeItemsReportedInOneBatch) {
  Service service;
  Device a(service);
  ASSERT_EQ(Item_Error::no_error, a.add(named_bookmark(1, std::string(20100, 'x'))));
  ASSERT_EQ(Item_Error::no_error, a.add(named_bookmark(2, std::string(20100, 'y'))));
  ASSERT_EQ(Item_Error::no_error, a.add(named_bookmark(3, "small")));
  a.run(0);
  {
    std::unique_lock lock(a.recorder.mutex);
    ASSERT_TRUE(a.recorder.cv.wait_for(lock, 20s, [&] { return a.recorder.item_event_calls >= 1; }));
    EXPECT_EQ(1, a.recorder.item_event_calls);
    EXPECT_EQ(2, a.recorder.item_events);
  }
  EXPECT_EQ(1u, service.sync.class_state(0).items.size());
}

}  // namespace

namespace {

// The first announcement carries the nil global version and one class per class with remote
// items; a run whose upload reached the soft bound goes on with the next part after the 300.
TEST(SyncClient, FirstAnnouncementAndAnUploadInParts) {
  using Request = com::corvelant::mycorvelant::proto::synchronization::Sync_Request_ItemClasses;
  Service service;
  Device a(service);
  for (int n = 1; n <= 20; ++n) ASSERT_EQ(Item_Error::no_error, a.add(named_bookmark(n, std::string(3000, 'p'))));
  ASSERT_EQ(Item_Error::no_error, a.add(record(Item_Type::identity, id(99), kVersion)));
  a.run(0);
  const auto calls = service.peer.calls();
  ASSERT_FALSE(calls.empty());
  ASSERT_EQ("requestServerItems", calls[0].method);
  const Request first = calls[0].decoded<Request>();
  EXPECT_EQ("00000000-0000-0000-0000-000000000000", first.globalversion());
  ASSERT_EQ(2, first.classes_size());
  EXPECT_EQ(20, first.classes(0).detail_size());
  EXPECT_EQ(1, first.classes(1).detail_size());
  EXPECT_GE(service.sync.accepted_uploads(), 2);
  EXPECT_EQ(20u, service.sync.class_state(0).items.size());
  std::lock_guard lock(a.recorder.mutex);
  EXPECT_EQ(1, a.recorder.runs_ended());
}

}  // namespace
