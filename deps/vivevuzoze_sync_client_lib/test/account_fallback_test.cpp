// The item fallback through the account manager against the peers: refusals at the start, a call
// during a run, the service refusing or failing the key update, a logout ending a run, and one
// full run on device A of two devices, after which the service holds A's items under the new key
// and device B converges after its next sign-in.
#include <gmock/gmock.h>

#include <future>
#include <thread>

#include "account_manager_fixture.h"
#include "account_service/sync_service.h"
#include "factory/cloud_factory.h"
#include "log_capture.h"
#include "mycorvelant_user.pb.h"
#include "push_peer/push_peer.h"
#include "sync_device/sync_device.h"

namespace account_test {
namespace {

namespace cs = com::corvelant::sync;
using Str = ci::Std_Wrapper_Const_String<const std::string>;
using In = ci::Std_Wrapper_IConst_Vector<ci::IConst_String, Str>;
using Payload = com::corvelant::common::Payload;

// The sync client needs a receiver for its events, but these tests judge a run by the account
// manager's events and by the service's state, so the callbacks do nothing.
struct Quiet_Sync final : public cs::ISync_Client_Lib_Func_Ptr {
  void on_sync_error(cs::Sync_Error_Type) override {}
  void on_sync_status(cs::Sync_Status) override {}
  void on_item_events(const ci::IConst_Vector<const cs::IItem_Event*>&) override {}
  void on_collision_event_Ptr(const cs::IConst_Collision&) override {}
};

class Fallback_Test : public Account_Manager_Test {
 protected:
  Fallback_Test() {
    sync_service.install(peer);
    // Sessions are given out by the login service, so the sync service asks it whether one is
    // live. The fixed session text passed to its constructor then does not have to match anything.
    sync_service.set_session_check([this](const std::string& s) { return service.session_live(s); });
    cvtest::account::LoginService::Switches switches;
    switches.device_sessions = true;
    service.set_switches(switches);
  }
  // The peer's threads call into the sync service: they stop before it goes.
  ~Fallback_Test() override { peer.http().stop(); }
  // Returns a manager that is signed in. The default step limit of 120 seconds keeps a run that a
  // test holds up on purpose from ending by timeout; the timeout test passes a short one instead.
  std::unique_ptr<ca::Account_Manager_Impl> ready(const Account_Secrets& s, std::chrono::milliseconds timeout = 120s) {
    ca::Account_Manager_Options options;
    options.revocation = &revocation;
    options.fallback_step_timeout = timeout;
    // The cloud object takes a reference to this context before its ownership moves into the
    // manager. Moving the unique_ptr does not move the context, so the reference stays valid, but
    // the cloud has to be built first, while io still owns it.
    auto io = std::make_unique<boost::asio::io_context>();
    auto cloud = std::make_shared<com::corvelant::mycorvelant::sync::Cloud_Sync_Impl>(
        *io, cvtest::account::endpoints_at(peer), 5, cvtest::account::test_options());
    auto manager = std::make_unique<ca::Account_Manager_Impl>(&events, std::move(cloud), std::move(io), 0, nullptr, options);
    const std::vector<std::string> none;
    In stored(none);
    EXPECT_EQ(manager->get_sync_client()->init(&quiet, stored, Str(std::string(32, 'k'))), cs::Item_Error::no_error);
    sign_in(*manager, s);
    return manager;
  }
  // Counts exact event texts, so "text:4" does not match a longer text that begins the same way.
  int count(const std::string& event) {
    auto all = events.all();
    return static_cast<int>(std::count(all.begin(), all.end(), event));
  }

  Quiet_Sync quiet;
  cvtest::account::SyncService sync_service{"no fixed session"};
};

TEST_F(Fallback_Test, RefusedAtTheStartAndDuringARun) {
  {  // no account data
    // Built by hand because ready() also signs in, and this part needs a manager without account
    // data. The call count of 0 shows that the refusal comes before anything is sent to the
    // service.
    ca::Account_Manager_Options options;
    options.revocation = &revocation;
    auto io = std::make_unique<boost::asio::io_context>();
    auto cloud = std::make_shared<com::corvelant::mycorvelant::sync::Cloud_Sync_Impl>(
        *io, cvtest::account::endpoints_at(peer), 5, cvtest::account::test_options());
    ca::Account_Manager_Impl manager(&events, std::move(cloud), std::move(io), 0, nullptr, options);
    manager.force_item_fallback_handling(std::make_shared<Payload>(1));
    ASSERT_TRUE(events.wait("mgmt:10"));
    EXPECT_EQ(peer.call_count(), 0u);
  }
  auto secrets = seed("fb1@example.com");
  auto manager = ready(secrets);
  events.clear();
  // The service holds the key update: the run waits in its first step.
  std::promise<void> release;
  // A shared future can be copied into the handler, which runs on a thread of the peer. One
  // set_value() then lets the waiting call go on.
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> updates{0};
  peer.on("/user", "updateUser", [&, released](const cvtest::account::RpcCall&) -> std::optional<std::string> {
    ++updates;
    released.wait();
    return std::nullopt;  // answered 404: the step fails
  });
  manager->force_item_fallback_handling(std::make_shared<Payload>(2));
  // The first run is known to be under way once its update has reached the service. Without this
  // wait, the second call might not meet a run in progress.
  ASSERT_TRUE(eventually_true([&] { return updates.load() == 1; }));
  manager->force_item_fallback_handling(std::make_shared<Payload>(3));
  ASSERT_TRUE(events.wait("mgmt:10"));
  EXPECT_EQ(events.management(), (std::vector<std::pair<int, int>>{{10, 3}}));  // at once, its own payload
  release.set_value();
  ASSERT_TRUE(events.wait("mgmt:10", 2));
  manager->shutdown();
  // Each pair is the event code and the payload of the call it answers. Payload 3 comes first
  // because that call is refused while run 2 is still held; run 2 reports its own failure after
  // the release. The single update shows that the refused call sent none.
  EXPECT_EQ(events.management(), (std::vector<std::pair<int, int>>{{10, 3}, {10, 2}}));
  EXPECT_EQ(updates.load(), 1);
}

// The update fails in two ways: the service answers with an error code, or the call itself gets a
// 404. In both, the run must end with event 10, give out no new backup key text and leave the
// account's key as it was.
TEST_F(Fallback_Test, TheKeyUpdateFailing) {
  struct Case {
    const char* name;
    int update_error;  // refused by the service
    bool transport;    // the call fails
    const char* log;
  } cases[] = {
      {"refused", 107, false, "fallback error: update user failed"},
      {"call failed", 0, true, "prepare item fallback: connection error - "},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    auto secrets = seed("fb-key" + std::to_string(n++) + "@example.com");
    // The sign-in comes before the failure is switched on, so that the fault meets the fallback
    // run and not the preparation.
    auto manager = ready(secrets);
    std::string key_before;
    ASSERT_EQ(manager->account_data()->get_key(key_before), ca::Account_Error::no_error);
    events.clear();
    auto switches = cvtest::account::LoginService::Switches{};
    // set_switches takes a whole new set of switches, so device sessions have to be turned on
    // again beside the error.
    switches.device_sessions = true;
    switches.update_error = c.update_error;
    service.set_switches(switches);
    if (c.transport)
      peer.on("/user", "updateUser", [](const cvtest::account::RpcCall&) -> std::optional<std::string> {
        return std::nullopt;  // 404: the call fails
      });
    manager->force_item_fallback_handling(std::make_shared<Payload>(4));
    ASSERT_TRUE(events.wait("mgmt:10"));
    manager->shutdown();
    EXPECT_EQ(events.management(), (std::vector<std::pair<int, int>>{{10, 4}}));
    EXPECT_TRUE(log.contains(c.log));
    EXPECT_TRUE(log.has(LogLevel_WARNING, "", "fallback ended with success: false"));
    EXPECT_EQ(count("text:4"), 0);
    std::string key_after;
    ASSERT_EQ(manager->account_data()->get_key(key_after), ca::Account_Error::no_error);
    EXPECT_EQ(key_after, key_before);
    switches.update_error = 0;
    service.set_switches(switches);
    // Puts the service's own handlers back in place of the 404 handler, so that the next case
    // starts with a working service.
    service.install(peer);
  }
}

TEST_F(Fallback_Test, ALogoutEndsAWaitingRunAndItsLateReplyIsDropped) {
  auto secrets = seed("fb-logout@example.com");
  auto manager = ready(secrets);
  events.clear();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> updates{0};
  peer.on("/user", "updateUser", [&, released](const cvtest::account::RpcCall&) -> std::optional<std::string> {
    ++updates;
    released.wait();
    // The late reply reports success on purpose. If it were still accepted, the ended run could go
    // on and deliver a backup key text, which the count of "text:4" at the end would show.
    com::corvelant::mycorvelant::proto::user::ReturnCode ok;
    ok.set_success(true);
    return ok.SerializeAsString();
  });
  manager->force_item_fallback_handling(std::make_shared<Payload>(5));
  ASSERT_TRUE(eventually_true([&] { return updates.load() == 1; }));
  manager->logout();
  // The end of the run has to be reported while the service is still holding the reply, which is
  // why the release follows this wait. The event therefore comes from the logout and not from an
  // answer.
  ASSERT_TRUE(events.wait("mgmt:10"));
  release.set_value();
  // A new run can start; the old reply changes nothing.
  manager->force_item_fallback_handling(std::make_shared<Payload>(6));
  ASSERT_TRUE(events.wait("mgmt:10", 2));  // logged out: no account data to run on
  manager->shutdown();
  EXPECT_EQ(events.management(), (std::vector<std::pair<int, int>>{{10, 5}, {10, 6}}));
  EXPECT_EQ(count("text:4"), 0);
}

TEST_F(Fallback_Test, AStepWaitingTooLongEndsTheRun) {
  auto secrets = seed("fb-timeout@example.com");
  // The 50 ms limit applies to the steps of the fallback. The handler does not answer before the
  // release, so the event awaited below can come from the timeout alone.
  auto manager = ready(secrets, /*timeout=*/50ms);
  events.clear();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  peer.on("/user", "updateUser", [released](const cvtest::account::RpcCall&) -> std::optional<std::string> {
    released.wait();
    return std::nullopt;
  });
  manager->force_item_fallback_handling(std::make_shared<Payload>(8));
  ASSERT_TRUE(events.wait("mgmt:10"));
  release.set_value();
  manager->shutdown();
  EXPECT_EQ(events.management(), (std::vector<std::pair<int, int>>{{10, 8}}));
}

// One device of the two: its own events and manager on the shared peers.
struct Device {
  // Members are destroyed in reverse order, so the manager goes first, while the two receivers it
  // was given pointers to still exist.
  Events events;
  Quiet_Sync quiet;
  std::unique_ptr<ca::Account_Manager_Impl> manager;

  cs::Sync_Client_Lib_Impl& sync() { return *manager->get_sync_client(); }
  bool item(const std::string& uuid_text, std::string* out = nullptr) {
    cs::UUID uuid;
    (void)uuid.from_string(uuid_text);
    ci::Std_Wrapper_String<std::string> text;
    const bool found =
        sync().get_item(static_cast<int>(cs::Sync_Location::remote), uuid, text) == cs::Item_Error::no_error;
    // Written after a miss too, so a caller that polls ends up with the text of its last try.
    if (out) *out = text.str();
    return found;
  }
};

// Follows one item through a key change: device a uploads it, device b fetches it, a runs the
// fallback, and b must read it again after signing in anew. Device b is built once the service
// holds the item, so its first synchronisation has something to fetch.
TEST_F(Fallback_Test, AFullRunOnOneOfTwoDevices) {
  LogCapture log;
  auto secrets = seed("fb-two@example.com");
  // An ASSERT that fails in here leaves just the lambda, not the test. The wait for "status:2"
  // makes sure the sign-in is finished before the device is used.
  auto build = [&](Device& d, const std::string& local_key) {
    ca::Account_Manager_Options options;
    options.revocation = &revocation;
    auto io = std::make_unique<boost::asio::io_context>();
    auto cloud = std::make_shared<com::corvelant::mycorvelant::sync::Cloud_Sync_Impl>(
        *io, cvtest::account::endpoints_at(peer), 5, cvtest::account::test_options());
    d.manager = std::make_unique<ca::Account_Manager_Impl>(&d.events, std::move(cloud), std::move(io), 0, nullptr,
                                                           options);
    const std::vector<std::string> none;
    In stored(none);
    ASSERT_EQ(d.sync().init(&d.quiet, stored, Str(local_key)), cs::Item_Error::no_error);
    ASSERT_EQ(d.manager->login_with_credentials(text(secrets.email), text(secrets.password), nullptr),
              ca::Account_Error::no_error);
    ASSERT_TRUE(d.events.wait("status:2"));
  };
  Device a, b;
  build(a, std::string(32, 'a'));
  const auto record = cvtest::sync::bookmark(7, "kept across the fallback", "");
  ASSERT_EQ(a.sync().add_item(static_cast<int>(cs::Sync_Location::remote), Str(record.SerializeAsString())),
            cs::Item_Error::no_error);
  ASSERT_TRUE(a.item(record.item_uuid()));
  auto service_holds = [&](const std::string& uuid) {
    // Searches the seven classes 0 to 6, because the caller knows the item's uuid but not the
    // class it was filed under.
    for (int c = 0; c < 7; ++c)
      if (sync_service.class_state(c).items.count(uuid)) return true;
    return false;
  };
  ASSERT_TRUE(eventually_true([&] {
    (void)a.sync().sync_now();
    return service_holds(record.item_uuid());
  }));
  build(b, std::string(32, 'b'));
  ASSERT_TRUE(eventually_true([&] {
    (void)b.sync().sync_now();
    return b.item(record.item_uuid());
  }));
  const std::string old_key = service.account(secrets.email).key;

  a.manager->force_item_fallback_handling(std::make_shared<Payload>(9));
  // Waits for any management event rather than for the expected code. A run that fails then shows
  // at once as a wrong pair below, instead of using up the whole waiting time.
  ASSERT_TRUE(eventually_true([&] { return !a.events.management().empty(); }));
  a.manager->shutdown();
  // The run reports code 9 with its own payload, also 9. The refused and failed runs in the tests
  // above report code 10.
  EXPECT_EQ(a.events.management(), (std::vector<std::pair<int, int>>{{9, 9}}));
  // The new backup key text reached the owner, and the service holds the new key.
  EXPECT_EQ(a.events.texts().size(), 1u);
  EXPECT_NE(service.account(secrets.email).key, old_key);
  EXPECT_TRUE(log.has(LogLevel_WARNING, "", "fallback ended with success: true"));

  // Device b converges after its next sign-in: it opens the new key and reads a's item.
  b.manager->logout();
  ASSERT_TRUE(b.events.wait("status:0"));
  // Cleared once the logout has been reported, so that the "status:2" awaited next must come from
  // the new sign-in and not from the first one.
  b.events.clear();
  ASSERT_EQ(b.manager->login_with_credentials(text(secrets.email), text(secrets.password), nullptr),
            ca::Account_Error::no_error);
  ASSERT_TRUE(b.events.wait("status:2"));
  std::string after;
  ASSERT_TRUE(eventually_true([&] {
    (void)b.sync().sync_now();
    return b.item(record.item_uuid(), &after);
  }));
  // The same item (its sync flags aside): its uuid and its content.
  EXPECT_NE(after.find(record.item_uuid()), std::string::npos);
  EXPECT_NE(after.find("kept across the fallback"), std::string::npos);
  EXPECT_EQ(b.events.of("status:3").size(), 0u);  // the new key opened without a new upload
  b.manager->shutdown();
}

}  // namespace
}  // namespace account_test
