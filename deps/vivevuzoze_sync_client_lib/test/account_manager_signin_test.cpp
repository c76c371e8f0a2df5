// The account manager's sign-in against the account-service peer: validation, the status events,
// login results from a sound and a hostile service, the session check, the relogin back-off,
// logout racing replies and pushes, the record exported and taken back, and the voice library's
// call-back outliving its manager.
#include <gmock/gmock.h>

#include <atomic>
#include <future>
#include <thread>

#include "account_manager_fixture.h"
#include "accountcallbacks/hideous_callbacks.h"
#include "Account_Serializing.pb.h"
#include "log_capture.h"
#include "mycorvelant_push.pb.h"
#include "mycorvelant_user.pb.h"
#include "vivevuzoze_sync_lib/src/lib/push/push_wrapper.h"
#include "push_peer/push_peer.h"

namespace account_test {
namespace {

using ca::Account_Error;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Each status change is reported once and in order; an event posted just before shutdown still
// reaches the owner before shutdown returns.
TEST_F(Account_Manager_Test, StatusEventsOnlyOnChangeAndDeliveredBeforeShutdown) {
  const auto s = seed("status@example.com");
  auto manager = make();
  EXPECT_EQ(manager->login_with_credentials(text(s.email), text("wrong password"), nullptr), Account_Error::no_error);
  ASSERT_TRUE(events.wait("common:7"));
  manager->logout();  // already disconnected: no event
  sign_in(*manager, s);
  ASSERT_TRUE(events.wait("status:2"));
  manager->logout();
  manager->shutdown();
  EXPECT_THAT(events.of("status"), ElementsAre("status:1", "status:0", "status:1", "status:2", "status:0"));
}

struct Sign_In_Case {
  const char* name;
  cvtest::account::LoginService::Switches switches;
  std::optional<int> http_status;  // the peer fails every call with this
  bool wrong_password;
  std::vector<std::string> statuses;
  std::string result;
  bool applied;  // the session was stored
};

TEST_F(Account_Manager_Test, SignInSequences) {
  using Switches = cvtest::account::LoginService::Switches;
  using Limits = cvtest::account::LoginService::Limits;
  auto with = [](auto f) {
    Switches s;
    f(s);
    return s;
  };
  const Sign_In_Case cases[] = {
      {"ok", {}, {}, false, {"status:1", "status:2"}, "common:5", true},
      {"wrong password", {}, {}, true, {"status:1", "status:0"}, "common:7", false},
      {"result outside the enum", with([](Switches& s) { s.login_error = 999; }), {}, false,
       {"status:1", "status:0"}, "common:12", false},
      {"result left out", with([](Switches& s) { s.login_error = 0; }), {}, false, {"status:1", "status:0"},
       "common:12", false},
      {"login ok whose uuid is no uuid", with([](Switches& s) { s.bad_uuid = true; }), {}, false,
       {"status:1", "status:0"}, "common:12", false},
      {"limits with an unknown class", with([](Switches& s) { s.limits = Limits::unknown_id; }), {}, false,
       {"status:1", "status:2"}, "common:5", true},
      {"limits lacking a class", with([](Switches& s) { s.limits = Limits::missing_one; }), {}, false,
       {"status:1", "status:2"}, "common:5", true},
      {"empty push token", with([](Switches& s) { s.empty_push_token = true; }), {}, false,
       {"status:1", "status:2"}, "common:5", true},
      {"bad gateway", {}, 502, false, {"status:1", "status:0"}, "common:10", false},
      {"server error", {}, 500, false, {"status:1", "status:0"}, "common:6", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    events.clear();
    const auto s = seed(std::string("signin-") + std::to_string(&c - cases) + "@example.com");
    service.set_switches(c.switches);
    peer.set_fault(c.http_status ? cvtest::account::Fault::with_status(*c.http_status) : cvtest::account::Fault{});
    auto manager = make(/*relogin_interval_seconds=*/0);
    ASSERT_EQ(manager->login_with_credentials(text(s.email), text(c.wrong_password ? "nope" : s.password),
                                              std::make_shared<com::corvelant::common::Payload>(7)),
              Account_Error::no_error);
    ASSERT_TRUE(events.wait(c.result + "@7"));
    manager->shutdown();
    EXPECT_THAT(events.of("status"), ElementsAreArray(c.statuses));
    EXPECT_THAT(events.of("common"), ElementsAre(c.result + "@7"));
    EXPECT_EQ(!manager->get_session().empty(), c.applied);
    for (const auto& e : log.entries()) {
      for (const std::string& secret : {s.password, s.login_hash, s.item_key, "push-token-of-" + s.email,
                                        std::string("session-")})
        EXPECT_EQ(e.message.find(secret), std::string::npos) << e.message;
    }
    const bool limits_bad = c.switches.limits != Limits::all;
    EXPECT_EQ(log.has(LogLevel_ERROR, "", "login reply: item limits missing or unknown"), limits_bad);
    peer.set_fault({});
    service.set_switches({});
  }
}

// A key the client cannot use: an update request for a version it does not know, limited mode
// (sync refused) for version 0, and the login still ends connected.
TEST_F(Account_Manager_Test, KeysOfUnusableVersions) {
  struct Case {
    char version;
    std::vector<std::string> updates;
  };
  for (const Case& c : {Case{3, {"update:1"}}, Case{'\xff', {"update:1"}}, Case{0, {}}}) {
    SCOPED_TRACE(int(static_cast<unsigned char>(c.version)));
    LogCapture log;
    events.clear();
    const auto s = seed("version-" + std::to_string(int(static_cast<unsigned char>(c.version))) + "@example.com");
    cvtest::account::LoginService::Switches sw;
    sw.key = std::string(1, c.version) + s.key.substr(1);
    service.set_switches(sw);
    auto manager = make(0);
    sign_in(*manager, s);
    manager->shutdown();
    EXPECT_THAT(events.of("update"), ElementsAreArray(c.updates));
    EXPECT_EQ(manager->get_account_status(), ca::Account_Status::connected);
    EXPECT_EQ(log.has(LogLevel_WARNING, "", "failed to initialize encryption - functionality limited"), c.version == 0);
    service.set_switches({});
  }
}

// With a complete record, a session check that cannot reach the service works offline and retries
// after 60, 120 … up to 900 units; a success starts the sequence again; interval 0 never retries.
TEST_F(Account_Manager_Test, ReloginBackOff) {
  const auto s = seed("backoff@example.com");
  auto manager = make(/*relogin_interval_seconds=*/60);
  sign_in(*manager, s);
  ASSERT_TRUE(manager->is_account_data_complete());
  peer.set_fault(cvtest::account::Fault::with_status(500));
  manager->relogin();
  ASSERT_TRUE(events.wait("status:4"));
  ASSERT_TRUE(timer->wait_count(1));
  for (size_t fired = 1; fired < 17; ++fired) {
    timer->fire_now();
    ASSERT_TRUE(timer->wait_count(fired + 1));
  }
  std::vector<int64_t> expected;
  for (int i = 1; i <= 17; ++i) expected.push_back(std::min(i, 15) * 60);
  EXPECT_EQ(timer->all(), expected);
  EXPECT_THAT(events.of("common"), ::testing::Contains("common:4"));

  peer.set_fault({});
  timer->fire_now();
  ASSERT_TRUE(events.wait("common:2"));
  ASSERT_TRUE(events.wait("status:2", 2));
  peer.set_fault(cvtest::account::Fault::with_status(500));
  manager->relogin();
  ASSERT_TRUE(timer->wait_count(18));
  EXPECT_EQ(timer->all().back(), 60);
  manager->shutdown();
}

TEST_F(Account_Manager_Test, NoReloginWithIntervalZero) {
  const auto s = seed("nobackoff@example.com");
  auto manager = make(/*relogin_interval_seconds=*/0);
  sign_in(*manager, s);
  peer.set_fault(cvtest::account::Fault::with_status(500));
  manager->relogin();
  ASSERT_TRUE(events.wait("status:4"));
  manager->shutdown();
  EXPECT_TRUE(timer->all().empty());
}

// A session check naming another account is an expired session: a full login follows.
TEST_F(Account_Manager_Test, SessionCheckNamingAnotherAccount) {
  const auto s = seed("other@example.com");
  auto manager = make(0);
  sign_in(*manager, s);
  const int logins = service.calls("login");
  cvtest::account::LoginService::Switches sw;
  sw.session_other_uuid = true;
  service.set_switches(sw);
  manager->relogin();
  ASSERT_TRUE(events.wait("common:3"));
  ASSERT_TRUE(events.wait("common:5", 2));
  manager->shutdown();
  EXPECT_EQ(service.calls("login"), logins + 1);
  EXPECT_EQ(manager->get_account_status(), ca::Account_Status::connected);
}

// A reply that arrives after logout changes nothing, and its request no longer blocks the next.
TEST_F(Account_Manager_Test, ReplyAfterLogoutIsDropped) {
  const auto s = seed("late@example.com");
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<bool> hold{true};
  peer.on("/authentication", "login", [&](const cvtest::account::RpcCall& call) -> std::optional<std::string> {
    if (hold.exchange(false)) released.wait();
    com::corvelant::mycorvelant::proto::LoginSession reply;
    reply.set_error(com::corvelant::mycorvelant::proto::ERROR_LOGIN_OK);
    reply.set_uuid(s.uuid);
    reply.set_session("late-session");
    reply.set_key(s.key);
    (void)call;
    return reply.SerializeAsString();
  });
  auto manager = make(0);
  ASSERT_EQ(manager->login_with_credentials(text(s.email), text(s.password), nullptr), Account_Error::no_error);
  EXPECT_EQ(manager->login_with_credentials(text(s.email), text(s.password), nullptr), Account_Error::in_process);
  manager->logout();
  release.set_value();
  // The next login proves the first reply was handled (and its flag cleared) on the worker.
  for (int attempt = 0; attempt < 2000; ++attempt) {
    if (manager->login_with_credentials(text(s.email), text(s.password), nullptr) == Account_Error::no_error) break;
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(events.wait("common:5"));
  manager->shutdown();
  EXPECT_THAT(events.of("common"), ElementsAre("common:5"));
}

// Two managers in one process sign in independently: a login under way in one does not make
// the other answer "in process".
TEST_F(Account_Manager_Test, RequestFlagsArePerManager) {
  const auto a = seed("first@example.com");
  const auto b = seed("second@example.com");
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<bool> hold{true};
  peer.on("/authentication", "login", [&](const cvtest::account::RpcCall&) -> std::optional<std::string> {
    if (hold.exchange(false)) released.wait();
    com::corvelant::mycorvelant::proto::LoginSession reply;
    reply.set_error(com::corvelant::mycorvelant::proto::ERROR_LOGIN_FAILED);
    return reply.SerializeAsString();
  });
  auto first = make(0);
  auto second = make(0);
  ASSERT_EQ(first->login_with_credentials(text(a.email), text(a.password), nullptr), Account_Error::no_error);
  EXPECT_EQ(first->login_with_credentials(text(a.email), text(a.password), nullptr), Account_Error::in_process);
  EXPECT_EQ(second->login_with_credentials(text(b.email), text(b.password), nullptr), Account_Error::no_error);
  release.set_value();
  ASSERT_TRUE(events.wait("common:7", 2));
  first->shutdown();
  second->shutdown();
}

// Pushes arriving while the owner logs out: the push thread never waits for the manager lock
// that logout holds while it joins the push thread.
TEST_F(Account_Manager_Test, PushDuringLogoutDoesNotDeadlock) {
  // An hour passes between two pushes on the login limit's clock: every push signs in.
  push_login_clock = [t = std::chrono::steady_clock::time_point()]() mutable { return t += std::chrono::hours(1); };
  cvtest::push::Push_Peer push_peer;
  const auto s = seed("push@example.com");
  push_peer.add_token("push-token-of-" + s.email);
  auto manager = make(0, std::make_unique<com::corvelant::push::Push_Wrapper>(push_peer.target()));
  namespace pb = com::corvelant::mycorvelant::proto::push;
  pb::SimpleNotification simple;
  simple.set_type(pb::SIMPLE_NOTIFICATION_SESSION_EXPIRED);
  simple.set_relogin_neccessary(true);
  pb::PushNotification notification;
  notification.mutable_payload()->PackFrom(simple);
  const std::string payload = notification.SerializeAsString();
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    events.clear();
    // A login that a push of the round before started may still wait for its (stale) reply.
    ca::Account_Error started = ca::Account_Error::in_process;
    ASSERT_TRUE(eventually_true([&] {
      started = manager->login_with_credentials(text(s.email), text(s.password), nullptr);
      return started != ca::Account_Error::in_process;
    }));
    ASSERT_EQ(started, ca::Account_Error::no_error);
    ASSERT_TRUE(events.wait("common:5"));
    ASSERT_TRUE(push_peer.wait_for_open_streams(1));
    std::atomic<bool> stop{false};
    std::thread pusher([&] {
      while (!stop) {
        (void)push_peer.send("push-token-of-" + s.email, payload);
        std::this_thread::sleep_for(1ms);
      }
    });
    std::this_thread::sleep_for(20ms);
    manager->logout();
    stop = true;
    pusher.join();
    ASSERT_TRUE(push_peer.wait_for_open_streams(0));
  }
  manager->shutdown();
}

// Session-expired pushes sign in once a window: a minute, a minute longer for each window in
// which they kept coming, a minute again after a quiet one.
TEST_F(Account_Manager_Test, PushedSessionExpirySignsInOnceAWindow) {
  auto seconds = std::make_shared<std::atomic<int64_t>>(0);
  push_login_clock = [seconds] { return std::chrono::steady_clock::time_point(std::chrono::seconds(seconds->load())); };
  cvtest::push::Push_Peer push_peer;
  const auto s = seed("expiry@example.com");
  const std::string token = "push-token-of-" + s.email;
  push_peer.add_token(token);
  auto manager = make(0, std::make_unique<com::corvelant::push::Push_Wrapper>(push_peer.target()));
  sign_in(*manager, s);
  ASSERT_TRUE(push_peer.wait_for_open_streams(1));
  const int logins = service.calls("login");
  // Later logins hand out no push token: the stream the pushes come on stays as it is.
  cvtest::account::LoginService::Switches sw;
  sw.empty_push_token = true;
  service.set_switches(sw);

  namespace pb = com::corvelant::mycorvelant::proto::push;
  pb::SimpleNotification simple;
  simple.set_type(pb::SIMPLE_NOTIFICATION_SESSION_EXPIRED);
  simple.set_relogin_neccessary(true);
  pb::PushNotification expired;
  expired.mutable_payload()->PackFrom(simple);
  // A contact the owner looked up: a push naming it is handled on the worker after the pushes
  // before it, and its lookup ends in an event. Every login started shows as "connecting" there
  // first (the status is "connected" before each step).
  com::corvelant::mycorvelant::proto::user::RequestContactsAvatarInfoRequest lookup;
  com::corvelant::mycorvelant::proto::user::AvatarRequestID::KIDKey kid;
  kid.set_id("barrier");
  lookup.add_id()->mutable_key()->PackFrom(kid);
  ASSERT_EQ(manager->request_contacts_avatar_info(text(lookup.SerializeAsString()), nullptr), Account_Error::no_error);
  pb::ContactAvatarChanged changed;
  changed.add_kid("barrier");
  pb::PushNotification barrier;
  barrier.mutable_payload()->PackFrom(changed);
  size_t lookups = 1;
  ASSERT_TRUE(eventually_true([&] { return events.of("string:").size() == lookups; }));
  const size_t connecting = events.of("status:1").size();

  int signed_in = 1;
  const struct {
    int64_t at;
    int pushes;
    bool login;
  } steps[] = {
      {0, 10, true},    // ten at once: one login, a window of a minute
      {59, 1, false},   // inside it
      {60, 1, true},    // it was pressed: two minutes now
      {179, 1, false},
      {180, 1, true},   // pressed again: three minutes
      {540, 1, true},   // a whole quiet window went by: one minute again
      {599, 1, false},
      {600, 1, true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.at);
    seconds->store(step.at);
    for (int i = 0; i < step.pushes; ++i) ASSERT_TRUE(push_peer.send(token, expired.SerializeAsString()));
    if (step.login) {
      ASSERT_TRUE(events.wait("common:5", ++signed_in));
    }
    ASSERT_TRUE(push_peer.send(token, barrier.SerializeAsString()));
    ++lookups;
    ASSERT_TRUE(eventually_true([&] { return events.of("string:").size() >= lookups; }));
    EXPECT_EQ(events.of("status:1").size(), connecting + static_cast<size_t>(signed_in - 1));
  }
  manager->shutdown();
  EXPECT_EQ(service.calls("login"), logins + signed_in - 1);
  service.set_switches({});
}

// The voice library's call-back after a list download reaches nothing once its manager is gone.
TEST_F(Account_Manager_Test, ListDownloadAfterManagerIsGone) {
  auto& registry = com::corvelant3::cv_common::Hideous_Callbacks_Registry::instance();
  auto first = make(0);
  auto second = make(0);  // replaces the first one's object
  first->shutdown();
  first.reset();
  EXPECT_TRUE(registry.check_account_id_data(0));  // the second's object is still installed
  second->shutdown();
  second.reset();
  EXPECT_FALSE(registry.check_account_id_data(0));
}

// The record leaves sealed with a local key; without one only by the caller's choice, logged
// once. Taken back, it signs in with a session check.
TEST_F(Account_Manager_Test, RecordExportedAndTakenBack) {
  const auto s = seed("record@example.com");
  for (bool with_key : {true, false}) {
    SCOPED_TRACE(with_key);
    LogCapture log;
    events.clear();
    auto manager = make(0);
    if (with_key) {
      ASSERT_EQ(manager->get_sync_client()->set_item_master_key(text("local key text")), 0);
    }
    sign_in(*manager, s);
    ci::Std_Wrapper_String<std::string> exported;
    if (!with_key) {
      EXPECT_EQ(manager->export_account_data(exported), Account_Error::invalid_data);
      EXPECT_TRUE(exported.str().empty());
      manager->set_allow_unencrypted_record(true);
    }
    ASSERT_EQ(manager->export_account_data(exported), Account_Error::no_error);
    ASSERT_EQ(manager->export_account_data(exported), Account_Error::no_error);
    for (const std::string& secret : {s.login_hash, s.item_key, s.key})
      EXPECT_EQ(exported.str().find(secret) == std::string::npos, with_key);
    manager->shutdown();

    auto restarted = make(0);
    if (with_key) {
      ASSERT_EQ(restarted->get_sync_client()->set_item_master_key(text("local key text")), 0);
    }
    if (!with_key) {
      EXPECT_EQ(restarted->login_with_account_data(exported, nullptr), Account_Error::invalid_data);
      restarted->set_allow_unencrypted_record(true);
    }
    events.clear();
    ASSERT_EQ(restarted->login_with_account_data(exported, nullptr), Account_Error::no_error);
    ASSERT_TRUE(events.wait("common:2"));
    restarted->shutdown();
    int warnings = 0;
    for (const auto& e : log.entries()) {
      if (e.level == LogLevel_WARNING && e.message.find("stored unencrypted") != std::string::npos) ++warnings;
      for (const std::string& secret : {s.login_hash, s.item_key, s.password})
        EXPECT_EQ(e.message.find(secret), std::string::npos);
    }
    EXPECT_EQ(warnings, with_key ? 0 : 2);  // once per manager
  }
}

// A record sealed with another local key is refused and nothing is sent.
TEST_F(Account_Manager_Test, RecordThatDoesNotOpen) {
  const auto s = seed("sealed@example.com");
  auto manager = make(0);
  ASSERT_EQ(manager->get_sync_client()->set_item_master_key(text("local key text")), 0);
  sign_in(*manager, s);
  ci::Std_Wrapper_String<std::string> exported;
  ASSERT_EQ(manager->export_account_data(exported), Account_Error::no_error);
  manager->shutdown();
  auto other = make(0);
  ASSERT_EQ(other->get_sync_client()->set_item_master_key(text("another local key")), 0);
  const int logins = service.calls("login") + service.calls("session");
  // The local sealing carries no check of its own: another key opens to bytes that do not parse.
  EXPECT_EQ(other->login_with_account_data(exported, nullptr), Account_Error::invalid_item_string);
  EXPECT_NE(other->login_with_account_data(text("garbage"), nullptr), Account_Error::no_error);
  EXPECT_EQ(other->get_account_status(), ca::Account_Status::disconnected);
  other->shutdown();
  EXPECT_EQ(service.calls("login") + service.calls("session"), logins);
}

// Sync runs that pushes start: one a minute; the first push inside the minute asks for one run
// at its end (which starts the next minute), the others inside it are covered by that run.
TEST(Push_Rate_Gate, OneRunAMinuteAndOneAtTheEndOfAPressedMinute) {
  auto seconds = std::make_shared<int64_t>(0);
  ca::Push_Rate_Gate gate(std::chrono::minutes(1),
                          [seconds] { return std::chrono::steady_clock::time_point(std::chrono::seconds(*seconds)); });
  using V = ca::Push_Rate_Gate::Verdict;
  const struct {
    int64_t at;
    V verdict;
    int64_t wait_seconds;
    bool deferred_runs_after;
  } steps[] = {
      {0, V::now, 0, false},     {0, V::at_period_end, 60, false}, {10, V::covered, 0, false},
      {59, V::covered, 0, true},  // the run at the minute's end (here: at 59) starts the next minute
      {60, V::at_period_end, 59, false}, {200, V::covered, 0, true},
      {300, V::now, 0, false},   // quiet since the run at 200 plus a minute
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.at);
    *seconds = step.at;
    const auto pass = gate.pass();
    EXPECT_EQ(pass.verdict, step.verdict);
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(pass.wait).count(), step.wait_seconds);
    if (step.deferred_runs_after) gate.deferred_run_starts();
  }
}

// Pushed avatar look-ups: ten at once, then one each six seconds, never more than ten saved up.
TEST(Push_Token_Bucket, TenAtOnceThenOneEachSixSeconds) {
  auto seconds = std::make_shared<int64_t>(0);
  ca::Push_Token_Bucket bucket(10, std::chrono::seconds(6),
                               [seconds] { return std::chrono::steady_clock::time_point(std::chrono::seconds(*seconds)); });
  auto taken = [&](int tries) {
    int n = 0;
    for (int i = 0; i < tries; ++i) n += bucket.take() ? 1 : 0;
    return n;
  };
  const struct {
    int64_t at;
    int tries, taken;
  } steps[] = {{0, 20, 10}, {5, 5, 0}, {6, 5, 1}, {11, 5, 0}, {12, 5, 1}, {1000, 20, 10}, {1003, 1, 0}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.at);
    *seconds = step.at;
    EXPECT_EQ(taken(step.tries), step.taken);
  }
}

// A burst of "sync data changed" pushes starts one sync run now and asks for one at the end of
// the minute, not one run each.
TEST_F(Account_Manager_Test, PushedSyncNoticesStartOneRunAndOneAtTheMinutesEnd) {
  auto seconds = std::make_shared<std::atomic<int64_t>>(0);
  push_login_clock = [seconds] { return std::chrono::steady_clock::time_point(std::chrono::seconds(seconds->load())); };
  push_sync_timer = std::make_shared<Timer_State>();
  cvtest::push::Push_Peer push_peer;
  const auto s = seed("sync-push@example.com");
  const std::string token = "push-token-of-" + s.email;
  push_peer.add_token(token);
  auto manager = make(0, std::make_unique<com::corvelant::push::Push_Wrapper>(push_peer.target()));
  sign_in(*manager, s);
  ASSERT_TRUE(push_peer.wait_for_open_streams(1));
  namespace pb = com::corvelant::mycorvelant::proto::push;
  pb::SimpleNotification simple;
  simple.set_type(pb::SIMPLE_NOTIFICATION_SYNC_DATA_CHANGED);
  pb::PushNotification changed;
  changed.mutable_payload()->PackFrom(simple);
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(push_peer.send(token, changed.SerializeAsString()));
  ASSERT_TRUE(push_sync_timer->wait_count(1));
  seconds->store(30);
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(push_peer.send(token, changed.SerializeAsString()));
  // The run at the minute's end starts the next minute: the pushes after it ask for one more.
  push_sync_timer->fire_now();
  ASSERT_TRUE(eventually_true([&] {
    (void)push_peer.send(token, changed.SerializeAsString());
    return push_sync_timer->all().size() >= 2;
  }));
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(push_peer.send(token, changed.SerializeAsString()));
  manager->shutdown();
  EXPECT_EQ(push_sync_timer->all(), (std::vector<int64_t>{60, 60}));
}

// A push wrapper that records whether its client was stopped when the manager shut down.
class Recording_Push final : public com::corvelant::push::Push_Wrapper_Base {
 public:
  explicit Recording_Push(std::shared_ptr<std::atomic<int>> stops) : stops_(std::move(stops)) {}
  void set_notification_call(std::unique_ptr<com::corvelant::push::Push_Notification_Call_Base>) override {}
  void start_if_idle(const std::string&) override {}
  void restart(const std::string&) override {}
  void stop() override { ++*stops_; }

 private:
  std::shared_ptr<std::atomic<int>> stops_;
};

// The push thread uses the manager's members: shutdown stops it, not only the wrapper's
// destruction after those members are gone.
TEST_F(Account_Manager_Test, ShutdownStopsThePushClient) {
  auto stops = std::make_shared<std::atomic<int>>(0);
  const auto s = seed("push-shutdown@example.com");
  auto manager = make(0, std::make_unique<Recording_Push>(stops));
  sign_in(*manager, s);
  const int before = stops->load();
  manager->shutdown();
  EXPECT_GT(stops->load(), before);
}

}  // namespace
}  // namespace account_test
