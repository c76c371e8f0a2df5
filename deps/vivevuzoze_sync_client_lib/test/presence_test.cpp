// The presence manager against the scripted presence service and devices of one account (each a
// real sync client against the account-service peer): the token created on one device and found
// by synchronisation on another, the messenger account created on login result 1, the relogin
// rules, resets, refused stores, the state rules, and callbacks after stop or from other threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "account_data/account_data.h"
#include "corvelant_common_lib/src/encryption/crypto_provider.h"
#include "interfaces/std_wrappers.h"
#include "log_capture.h"
#include "vivevuzoze_sync_client_lib/src/lib/presence/global_presence_manager.h"
#include "vivevuzoze_sync_client_lib/src/lib/presence/presence_config.h"
#include "presence_fake/presence_fake.h"
#include "sync_device/sync_device.h"
#include "tempdir/temp_dir.h"

namespace {

using namespace cvtest::sync;
using namespace std::chrono_literals;
using cvtest::presence::Delivery;
using cvtest::presence::Presence_Fake;
namespace gpm = com::corvelant::global_presence;
using gpm::Presence_State;
using Account = com::corvelant::account::Account_Data;

const std::string kConfigUuid = "11111111-aaaa-aaaa-aaaa-aaaaaaaaaaaa";

Record config_item(const std::string& token) {
  Record r;
  r.set_item_uuid(kConfigUuid);
  r.set_item_type(static_cast<uint32_t>(Item_Type::config));
  r.set_sync_version_uuid(com::corvelant::sync::new_uuid().to_string());
  r.mutable_config()->set_default_subscribe_mode(2);
  if (!token.empty()) r.mutable_config()->set_global_presence_token(token);
  return r;
}

std::string token_on(Sync_Device& d) { return gpm::read_presence_token(d.client()).value_or("<none>"); }

// Polls until `done` holds; the deadline only bounds a hang.
bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// The back-off's wait, stepped by the test: records each wait asked for and runs the pending one
// when the test says so.
class Stepped_Timer final : public gpm::Setup_Retry_Timer {
 public:
  struct Shared {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::chrono::milliseconds> waits;
    std::function<void()> pending;
    int cancels = 0;
  };
  explicit Stepped_Timer(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  void schedule(std::chrono::milliseconds wait, std::function<void()> fire) override {
    std::lock_guard lock(shared_->mutex);
    shared_->waits.push_back(wait);
    shared_->pending = std::move(fire);
    shared_->cv.notify_all();
  }
  void cancel() override {
    std::lock_guard lock(shared_->mutex);
    shared_->pending = nullptr;
    ++shared_->cancels;
  }

 private:
  std::shared_ptr<Shared> shared_;
};

// A device's presence manager on its own scripted service, fed by the device's in-sync hook.
struct Presence {
  Presence(Sync_Device& d, Cryptlib& crypto, std::unique_ptr<gpm::Setup_Retry_Timer> timer = nullptr,
           gpm::Account_Setup_Policy policy = {})
      : device(d), manager(crypto, std::move(timer), policy) {
    manager.init(&fake, &d.cloud(), d.owner().account, &d.client());
    d.owner().set_in_sync_hook([this] {
      manager.on_sync_in_sync();
      std::lock_guard lock(mutex);
      ++hooks;
      cv.notify_all();
    });
  }
  ~Presence() {
    device.owner().set_in_sync_hook(nullptr);
    manager.stop();
  }
  int hook_count() {
    std::lock_guard lock(mutex);
    return hooks;
  }
  // Waits until the hook has run `n` times in all (it runs after the run's end notice).
  bool wait_hooks(int n) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, 30s, [&] { return hooks >= n; });
  }

  Sync_Device& device;
  Presence_Fake fake;  // outlives the manager, which may still call it while stopping
  gpm::Global_Presence_Manager manager;
  std::mutex mutex;
  std::condition_variable cv;
  int hooks = 0;
};

struct Devices {
  cvtest::TempDir dir;
  Account_Service service;
  Sync_Device a{service, dir.file("a")};
  Sync_Device b{service, dir.file("b")};
  Cryptlib crypto;
  LogCapture logs;

  bool logged(const std::string& text) const { return logs.contains(text); }
  int count_logged(const std::string& text) const {
    int n = 0;
    for (const auto& e : logs.entries()) n += e.message == text;
    return n;
  }
};

// No device has a token: the first device creates it (its run takes it to the service), logs in,
// is told it has no messenger account, has the account service create one and logs in again.
// The second device finds the token by synchronisation and logs in with it, creating nothing.
class PresenceTwoDevices : public testing::TestWithParam<Delivery> {};

TEST_P(PresenceTwoDevices, OneTokenCreatedOnceAndUsedByBoth) {
  Devices t;
  Presence pa(t.a, t.crypto);
  Presence pb(t.b, t.crypto);
  pa.fake.answer_next_login(1, GetParam());
  pa.fake.answer_logins(0, GetParam());
  pb.fake.answer_logins(0, GetParam());
  pa.manager.mark_ready();
  pb.manager.mark_ready();

  ASSERT_TRUE(t.a.run());
  ASSERT_TRUE(pa.wait_hooks(1));
  EXPECT_TRUE(t.logged("global presence - tried to login but no valid config"));
  // The new item waits for the run its addition started; the login follows that run.
  ASSERT_TRUE(pa.wait_hooks(2));
  ASSERT_TRUE(eventually([&] { return t.logged("global presence - login successfull"); }));
  ASSERT_TRUE(pa.fake.wait_idle());

  const std::vector<std::string> secrets = pa.fake.secrets_given();
  ASSERT_EQ(1u, secrets.size());
  EXPECT_EQ((std::vector<std::string>{"secret", "login secret-1", "login secret-1"}), pa.fake.events());
  for (const auto& login : pa.fake.logins()) {
    EXPECT_EQ(t.service.uuid_text, login.user_id);
    EXPECT_EQ(t.service.login_hash, login.password);
  }
  EXPECT_EQ((std::vector<std::string>{Account_Service::session}), t.service.messenger.sessions());
  EXPECT_EQ(Presence_State::logged_in, pa.manager.state());
  EXPECT_EQ(1u, t.service.sync.class_state(static_cast<int>(Item_Type::config)).items.size());

  ASSERT_TRUE(t.b.run());
  ASSERT_TRUE(pb.wait_hooks(1));
  ASSERT_TRUE(pb.fake.wait_logins(1));
  ASSERT_TRUE(pb.fake.wait_idle());
  EXPECT_EQ("secret-1", token_on(t.b));
  EXPECT_EQ((std::vector<std::string>{"login secret-1"}), pb.fake.events());
  EXPECT_EQ(2, t.count_logged("global presence - login successfull"));
  EXPECT_EQ(1u, t.service.messenger.sessions().size());

  for (const auto& e : t.logs.entries()) {
    EXPECT_EQ(std::string::npos, e.message.find("secret-1")) << e.message;
    EXPECT_EQ(std::string::npos, e.message.find(t.service.login_hash)) << e.message;
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, PresenceTwoDevices, testing::Values(Delivery::at_once, Delivery::later));

// A device whose first run is done, with a config item (holding `token` when it is not empty) or
// none, and its presence manager ready and hooked to the ends of later runs.
struct One_Device : Devices {
  explicit One_Device(const std::string& token, bool with_config = true, gpm::Account_Setup_Policy policy = {}) {
    if (with_config) {
      EXPECT_EQ(Item_Error::no_error, a.add(config_item(token)));
    }
    EXPECT_TRUE(a.run());
    p = std::make_unique<Presence>(a, crypto, std::make_unique<Stepped_Timer>(timer), policy);
    p->manager.mark_ready();
  }
  // Waits (bounding a hang only) until the manager asked for its `n`-th wait.
  bool wait_for_wait(size_t n) {
    std::unique_lock lock(timer->mutex);
    return timer->cv.wait_for(lock, 30s, [&] { return timer->waits.size() >= n; });
  }
  // Runs the pending wait's end on this thread; false when none is pending.
  bool end_wait() {
    std::function<void()> fire;
    {
      std::lock_guard lock(timer->mutex);
      fire = std::exchange(timer->pending, nullptr);
    }
    if (!fire) return false;
    fire();
    return true;
  }
  std::vector<std::chrono::milliseconds> waits() {
    std::lock_guard lock(timer->mutex);
    return timer->waits;
  }
  bool wait_pending() {
    std::lock_guard lock(timer->mutex);
    return timer->pending != nullptr;
  }
  std::shared_ptr<Stepped_Timer::Shared> timer = std::make_shared<Stepped_Timer::Shared>();
  std::unique_ptr<Presence> p;
};

// Creating the token: a stored config item is updated and the login goes out at once; with no
// config item a new one is added and the login follows the run that takes it to the service.
TEST(Presence, TokenCreatedIntoStoredOrNewConfigItem) {
  struct Case {
    bool stored;
    size_t logins_at_once;
  };
  for (const Case c : {Case{true, 1}, Case{false, 0}}) {
    SCOPED_TRACE(c.stored ? "stored config item" : "no config item");
    One_Device t("", c.stored);
    const int hooks = t.p->hook_count();
    // The store's run is held back by an open transaction until the test has looked.
    (void)t.a.client().begin_transaction();
    t.p->manager.on_sync_in_sync();
    EXPECT_TRUE(t.logged("global presence - tried to login but no valid config"));
    EXPECT_EQ("secret-1", token_on(t.a));
    EXPECT_EQ(c.logins_at_once, t.p->fake.logins().size());
    // The run's end logs in (again, for the stored item: the token creation attempt cleared what
    // the first login kept).
    ASSERT_TRUE(t.a.run());
    ASSERT_TRUE(t.p->wait_hooks(hooks + 1));
    ASSERT_TRUE(t.p->fake.wait_logins(c.logins_at_once + 1));
    EXPECT_EQ("secret-1", t.p->fake.logins().back().token);
    // The token reached the account, and the other config fields travelled unchanged beside it.
    ASSERT_TRUE(t.b.run());
    EXPECT_EQ("secret-1", token_on(t.b));
    EXPECT_EQ(c.stored ? 2 : 0, t.b.get(Sync_Location::remote, kConfigUuid).config().default_subscribe_mode());
  }
}

// The configuration item made locally before the login and copied to the account after it: the
// account's copy shares the local one's uuid. The token goes into the account's copy and the
// login follows; the local copy stays as it was.
TEST(Presence, TokenStoredIntoTheAccountsCopyBesideALocalConfigItem) {
  Devices t;
  Record local = config_item("");
  local.clear_sync_version_uuid();
  const std::string bytes = local.SerializeAsString();
  const com::corvelant::interfaces::Std_Wrapper_Const_String<const std::string&> text(bytes);
  ASSERT_EQ(Item_Error::no_error, t.a.client().add_item(static_cast<int>(Sync_Location::local), text));
  ASSERT_EQ(Item_Error::no_error, t.a.add(config_item("")));
  ASSERT_TRUE(t.a.run());
  Presence p(t.a, t.crypto);
  p.manager.mark_ready();

  // The store's run for the new token (whose end logs in again) is held back until the test has
  // looked, as above.
  (void)t.a.client().begin_transaction();
  p.manager.on_sync_in_sync();
  EXPECT_FALSE(t.logged("global presence - failed to store config: logical_item_data_error"));
  EXPECT_EQ("secret-1", token_on(t.a));
  EXPECT_EQ(1u, p.fake.logins().size());
  EXPECT_FALSE(t.a.get(Sync_Location::local, kConfigUuid).config().has_global_presence_token());
}

// Same credentials send nothing; a new token logs out first; a refusal for permission clears
// what was kept, so the same credentials go out again.
TEST(Presence, LoginsAreSentOnlyForNewCredentials) {
  One_Device t("token-1");
  t.p->manager.on_sync_in_sync();
  t.p->manager.on_sync_in_sync();
  EXPECT_EQ((std::vector<std::string>{"login token-1"}), t.p->fake.events());
  EXPECT_EQ(Presence_State::logged_in, t.p->manager.state());

  // The token changes on another device and reaches this one.
  ASSERT_TRUE(t.b.run());
  Record changed = t.b.get(Sync_Location::remote, kConfigUuid);
  changed.mutable_config()->set_global_presence_token("token-2");
  ASSERT_EQ(Item_Error::no_error, t.b.update(changed));
  ASSERT_TRUE(t.b.run());
  const int hooks = t.p->hook_count();
  ASSERT_TRUE(t.a.run());
  ASSERT_TRUE(t.p->wait_hooks(hooks + 1));
  EXPECT_EQ((std::vector<std::string>{"login token-1", "logout", "login token-2"}), t.p->fake.events());

  ASSERT_TRUE(t.p->fake.deliver_login_result(4));
  EXPECT_TRUE(t.logged("global presence - permission denied"));
  t.p->manager.on_sync_in_sync();
  EXPECT_EQ((std::vector<std::string>{"login token-1", "logout", "login token-2", "login token-2"}),
            t.p->fake.events());
}

// Every login result, answered at once on the calling thread or delivered later from another
// thread; only 4 lets the same credentials go out again.
TEST(Presence, LoginResults) {
  struct Case {
    uint32_t result;
    const char* log;
    size_t logins_after_retry;
  };
  const Case cases[] = {
      {0, "global presence - login successfull", 1},
      {2, "global presence - invalid credentials", 1},
      {3, "global presence - login critical", 1},
      {4, "global presence - permission denied", 2},
      {5, "global presence - invalid login error", 1},
      {0xFFFFFFFFu, "global presence - invalid login error", 1},
  };
  for (const bool at_once : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.result) + (at_once ? " at once" : " from another thread"));
      One_Device t("token");
      t.p->fake.stay_silent_on_logins();
      if (at_once) t.p->fake.answer_next_login(c.result);
      t.p->manager.on_sync_in_sync();
      if (!at_once) {
        bool delivered = false;
        std::thread([&] { delivered = t.p->fake.deliver_login_result(c.result); }).join();
        EXPECT_TRUE(delivered);
      }
      EXPECT_TRUE(t.logged(c.log));
      t.p->manager.on_sync_in_sync();
      EXPECT_EQ(c.logins_after_retry, t.p->fake.logins().size());
    }
  }
}

// Login result 1 asks the account service for the messenger account; what it answers decides
// whether the login is sent again. A refusal ends the set-up: the service is told once, so that
// the messenger view stops saying the account is being set up. An unknown answer, a failed call
// and a missing session (a sign-in still under way) are asked again after the first wait, and
// the set-up goes on once the account service answers.
TEST(Presence, MessengerAccountCreation) {
  struct Case {
    int code;
    bool session;
    bool transport_fails;
    const char* log;  // nullptr: none
    size_t logins;
    bool retried;
  };
  const Case cases[] = {
      {1, true, false, nullptr, 2, false},
      {101, true, false, "global presence - tried to create account but already exists", 2, false},
      {100, true, false, "global presence - failed to create account", 1, false},
      {7, true, false, "global presence - invalid account creation error", 1, true},
      {1, true, true, "global presence - invalid account creation error", 1, true},
      {1, false, false, "global presence - failed to get session", 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    One_Device t("token");
    t.service.messenger.set_return_code(c.code);
    std::string session;
    (void)t.a.owner().account->get_session(session);
    if (!c.session) t.a.owner().account->clear_session();
    if (c.transport_fails) t.service.peer.set_fault(cvtest::account::Fault::with_status(500));
    t.p->fake.answer_next_login(1);
    t.p->manager.on_sync_in_sync();
    if (c.log) {
      ASSERT_TRUE(eventually([&] { return t.logged(c.log); }));
    }
    ASSERT_TRUE(t.p->fake.wait_logins(c.logins));
    if (c.retried) {
      ASSERT_TRUE(t.wait_for_wait(1));
    } else if (c.logins == 1) {
      ASSERT_TRUE(eventually([&] { return t.p->fake.count("setup failed") > 0; }));
    }
    EXPECT_EQ(c.logins, t.p->fake.logins().size());
    EXPECT_EQ(c.session && !c.transport_fails ? 1u : 0u, t.service.messenger.sessions().size());
    EXPECT_EQ(c.logins == 1 && !c.retried ? 1 : 0, t.p->fake.count("setup failed"));
    EXPECT_EQ(c.retried ? std::vector<std::chrono::milliseconds>{1000ms} : std::vector<std::chrono::milliseconds>{},
              t.waits());
    if (c.logins == 2) {
      EXPECT_EQ(Presence_State::logged_in, t.p->manager.state());
    }
    if (c.retried) {
      // The account service is reachable again, answers "made", the session is there.
      t.service.messenger.set_return_code(1);
      t.service.peer.set_fault(cvtest::account::Fault{});
      t.a.owner().account->set_session(session);
      ASSERT_TRUE(t.end_wait());
      ASSERT_TRUE(t.p->fake.wait_logins(2));
      EXPECT_EQ(0, t.p->fake.count("setup failed"));
    }
  }
}

// The account service answers that it made the messenger account (or that it exists), but the
// login finds none, again and again. Catches a manager that logs in and asks again at once, for
// ever (the account service and the messenger back end asked several times a second), and one
// that never tells the view the set-up ended. The waits double up to the ceiling; after the
// policy's creations the chain ends with one "set-up failed", and a later run's end sends nothing.
TEST(Presence, AnAccountThatDoesNotAppearIsAskedForAfterGrowingWaitsThenGivenUp) {
  for (const int answer : {1, 101}) {
    SCOPED_TRACE(answer);
    gpm::Account_Setup_Policy policy;
    policy.first_wait = 1000ms;
    policy.longest_wait = 4000ms;
    policy.most_creations = 5;
    One_Device t("token", /*with_config=*/true, policy);
    t.service.messenger.set_return_code(answer);
    t.p->fake.answer_logins(1);
    t.p->manager.on_sync_in_sync();
    for (size_t n = 1; n <= 4; ++n) {
      ASSERT_TRUE(t.wait_for_wait(n)) << n;
      // Nothing goes out while the wait lasts.
      EXPECT_EQ(n + 1, t.p->fake.logins().size());
      EXPECT_EQ(n, t.service.messenger.sessions().size());
      EXPECT_EQ(n, t.p->manager.setup_creations());
      ASSERT_TRUE(t.end_wait());
    }
    ASSERT_TRUE(eventually([&] { return t.p->fake.count("setup failed") == 1; }));
    EXPECT_EQ((std::vector<std::chrono::milliseconds>{1000ms, 2000ms, 4000ms, 4000ms}), t.waits());
    EXPECT_EQ(6u, t.p->fake.logins().size());
    EXPECT_EQ(5u, t.service.messenger.sessions().size());
    EXPECT_FALSE(t.wait_pending());
    EXPECT_EQ(0u, t.p->manager.setup_creations());
    EXPECT_TRUE(t.logged("global presence - no messenger account after 5 attempts; stopped"));

    t.p->manager.on_sync_in_sync();
    EXPECT_EQ(6u, t.p->fake.logins().size());
    EXPECT_EQ(1, t.p->fake.count("setup failed"));
  }
}

// The account appears after the second creation: the login that finds it ends the chain, with no
// wait left and nothing told; the next chain (after a logout) asks at once again. A logout while
// a wait lasts cancels it: its end, if it still came, would find no collaborator to ask.
TEST(Presence, TheChainEndsWhenTheAccountAppearsOrAtALogout) {
  One_Device t("token");
  t.p->fake.answer_next_login(1);
  t.p->fake.answer_next_login(1);
  t.p->manager.on_sync_in_sync();
  ASSERT_TRUE(t.wait_for_wait(1));
  ASSERT_TRUE(t.end_wait());
  ASSERT_TRUE(t.p->fake.wait_logins(3));
  ASSERT_TRUE(eventually([&] { return t.p->manager.setup_creations() == 0; }));
  EXPECT_EQ(2u, t.service.messenger.sessions().size());
  EXPECT_FALSE(t.wait_pending());
  EXPECT_EQ(0, t.p->fake.count("setup failed"));
  EXPECT_EQ((std::vector<std::chrono::milliseconds>{1000ms}), t.waits());

  // A new chain: no wait before its first creation.
  t.p->manager.logout();
  t.p->fake.answer_next_login(1);
  t.p->fake.answer_next_login(1);
  t.p->fake.answer_logins(1);
  t.p->manager.on_sync_in_sync();
  ASSERT_TRUE(t.wait_for_wait(2));
  EXPECT_EQ(3u, t.service.messenger.sessions().size());
  EXPECT_EQ(5u, t.p->fake.logins().size());
  EXPECT_EQ(1000ms, t.waits().back());
  t.p->manager.logout();
  EXPECT_FALSE(t.wait_pending());
  EXPECT_EQ(0u, t.p->manager.setup_creations());
  EXPECT_FALSE(t.end_wait());
  EXPECT_EQ(5u, t.p->fake.logins().size());
  EXPECT_EQ(3u, t.service.messenger.sessions().size());
}

// The messenger answers every login that joined one under way with that one's result: two
// "no account" for one login. Catches a manager that asks the account service twice and then
// runs two chains side by side (each of its logins asking again).
TEST(Presence, LoginsThatShareOneNoAccountAskForOneCreation) {
  One_Device t("token");
  t.p->fake.stay_silent_on_logins();
  t.p->manager.on_sync_in_sync();
  ASSERT_TRUE(t.p->fake.wait_logins(1));
  ASSERT_TRUE(t.p->fake.deliver_login_result(1));
  ASSERT_TRUE(t.p->fake.deliver_login_result(1));
  ASSERT_TRUE(t.p->fake.wait_logins(2));  // the login after the creation's answer
  ASSERT_TRUE(t.p->fake.deliver_login_result(1));
  ASSERT_TRUE(t.wait_for_wait(1));
  EXPECT_EQ(1u, t.service.messenger.sessions().size());
  EXPECT_EQ(2u, t.p->fake.logins().size());
  EXPECT_EQ(1u, t.p->manager.setup_creations());
}

TEST(Presence, AccountSetupWaits) {
  gpm::Account_Setup_Policy policy;
  policy.first_wait = 1000ms;
  policy.longest_wait = 16000ms;
  const std::vector<std::pair<uint32_t, std::chrono::milliseconds>> table = {
      {1, 1000ms}, {2, 2000ms}, {5, 16000ms}, {6, 16000ms}, {1000, 16000ms}, {0xFFFFFFFFu, 16000ms}};
  for (const auto& [answered, wait] : table) EXPECT_EQ(wait, gpm::account_setup_wait(policy, answered)) << answered;
  // The defaults: the last of the six creations follows a wait of 16 s.
  EXPECT_EQ(16000ms, gpm::account_setup_wait({}, gpm::Account_Setup_Policy{}.most_creations - 1));
}

// The steady timer: a schedule ends once, a new one replaces the pending one, a cancel drops it.
TEST(Presence, SteadySetupRetryTimer) {
  auto timer = gpm::make_steady_setup_retry_timer();
  std::mutex mutex;
  std::vector<int> fired;
  auto note = [&](int n) {
    return [&, n] {
      std::lock_guard lock(mutex);
      fired.push_back(n);
    };
  };
  timer->schedule(std::chrono::hours(1), note(1));
  timer->schedule(0ms, note(2));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return !fired.empty();
  }));
  timer->schedule(std::chrono::hours(1), note(3));
  timer->cancel();
  timer.reset();  // joins its thread
  EXPECT_EQ(std::vector<int>{2}, fired);
}

// The item fallback's reset: with a token it only logs in; without one the service resets the
// account and its new token is stored and used, unless the reset failed or brought no token.
TEST(Presence, Reset) {
  struct Case {
    std::string token;
    uint32_t reset_error;
    std::string new_secret;
    Delivery delivery;
    const char* log;
    std::string token_after;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"token", 0, "", Delivery::at_once, "global presence - valid token present, abort reset subprocess and relogin",
       "token", {"login token"}},
      {"", 0, "fresh", Delivery::at_once, nullptr, "fresh", {"reset", "login fresh"}},
      {"", 0, "fresh", Delivery::later, nullptr, "fresh", {"reset", "login fresh"}},
      {"", 7, "fresh", Delivery::at_once, "global prsence - account reset failed: 7", "<none>", {"reset"}},
      {"", 0, "", Delivery::at_once, "global presence - account reset gave no token", "<none>", {"reset"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token_after + " " + std::to_string(c.reset_error));
    One_Device t(c.token, /*with_config=*/!c.token.empty());
    t.p->fake.queue_secret(c.new_secret);
    t.p->fake.answer_resets(c.reset_error, c.delivery);
    t.p->manager.reset();
    ASSERT_TRUE(t.p->fake.wait_idle());
    if (c.log) {
      EXPECT_TRUE(t.logged(c.log));
    }
    EXPECT_EQ(c.token_after, token_on(t.a));
    EXPECT_EQ(c.events, t.p->fake.events());
  }
}

// A store the sync client refuses (synchronisation switched off) leaves the state at "token
// requested"; the next run that ends in sync creates and stores a token again.
TEST(Presence, RefusedStoreIsRetriedAfterTheNextRun) {
  One_Device t("", /*with_config=*/false);
  t.a.client().set_sync_enabled(false);
  t.p->manager.on_sync_in_sync();
  EXPECT_TRUE(t.logged("global presence - failed to store config: deactivated"));
  EXPECT_EQ(Presence_State::token_requested, t.p->manager.state());
  EXPECT_EQ("<none>", token_on(t.a));

  const int hooks = t.p->hook_count();
  t.a.client().set_sync_enabled(true);
  ASSERT_TRUE(t.p->wait_hooks(hooks + 1));
  ASSERT_TRUE(t.p->fake.wait_logins(1));
  EXPECT_EQ("secret-2", t.p->fake.logins().front().token);
  EXPECT_EQ("secret-2", token_on(t.a));
}

// A failed secret leaves no token and the state at "token requested".
TEST(Presence, NoSecretNoToken) {
  One_Device t("", /*with_config=*/false);
  t.p->fake.queue_secret("");
  t.p->manager.on_sync_in_sync();
  EXPECT_TRUE(t.logged("global presence - failed to create token"));
  EXPECT_EQ(Presence_State::token_requested, t.p->manager.state());
  EXPECT_EQ("<none>", token_on(t.a));
}

// The states that start an attempt, and an attempt that stops for want of a user id or password.
TEST(Presence, StateRules) {
  One_Device t("token");
  auto& m = t.p->manager;
  auto account = std::make_shared<Account>();
  m.set_dependencies(&t.a.cloud(), account, &t.a.client());
  m.set_idle();

  m.on_sync_in_sync();  // idle: nothing
  EXPECT_EQ(Presence_State::idle, m.state());
  m.mark_ready();
  m.mark_ready();
  EXPECT_EQ(Presence_State::ready, m.state());
  m.set_idle();
  m.login_if_idle();  // no user id in the record
  EXPECT_TRUE(t.logged("global presence - tried to login but no user_id present"));
  EXPECT_EQ(Presence_State::logging_in, m.state());

  com::corvelant::sync::UUID uuid;
  uuid.from_string(t.service.uuid_text);
  account->set_uuid(uuid);
  // Stuck at 2 until a logout: neither a run's end, nor ready, nor login_if_idle start anything.
  m.on_sync_in_sync();
  m.mark_ready();
  m.login_if_idle();
  EXPECT_EQ(Presence_State::logging_in, m.state());
  EXPECT_FALSE(t.logged("global presence - tried to login but no password present"));

  m.logout();
  m.set_idle();
  m.login_if_idle();
  EXPECT_TRUE(t.logged("global presence - tried to login but no password present"));
  account->set_password(t.service.login_hash);
  m.logout();
  m.set_idle();
  m.login_if_idle();
  EXPECT_EQ(Presence_State::logged_in, m.state());
  m.mark_ready();
  EXPECT_EQ(Presence_State::logged_in, m.state());
  EXPECT_EQ((std::vector<std::string>{"logout", "logout", "login token"}), t.p->fake.events());

  m.set_account_id("account id");
  EXPECT_EQ("id account id", t.p->fake.events().back());
}

// The credentials slot's reading: all three present and non-empty, or false.
TEST(Presence, Credentials) {
  struct Case {
    const char* name;
    std::string token;
    bool config;
    bool uuid;
    std::string hash;
    bool expected;
  };
  const Case cases[] = {
      {"all present", "token", true, true, "hash", true},
      {"no config item", "", false, true, "hash", false},
      {"empty token", "", true, true, "hash", false},
      {"no login hash", "token", true, true, "", false},
      {"no account uuid", "token", true, false, "hash", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cvtest::TempDir dir;
    Account_Service service;
    Sync_Device d(service, dir.file("d"));
    if (c.config) {
      ASSERT_EQ(Item_Error::no_error, d.add(config_item(c.token)));
    }
    ASSERT_TRUE(d.run());
    Account account;
    if (c.uuid) {
      com::corvelant::sync::UUID uuid;
      uuid.from_string(service.uuid_text);
      account.set_uuid(uuid);
    }
    if (!c.hash.empty()) account.set_password(c.hash);
    std::string user = "u", password = "p", token = "t";
    EXPECT_EQ(c.expected, gpm::read_presence_credentials(d.client(), account, user, password, token));
    if (c.expected) {
      EXPECT_EQ(service.uuid_text, user);
      EXPECT_EQ(c.hash, password);
      EXPECT_EQ(c.token, token);
    } else {
      EXPECT_EQ("u", user);
    }
  }
}

// Service callbacks race the manager's own operations from several threads; after stop (and
// after a second init, for the first set of callbacks) none reaches the manager, and the
// operations that need the service do nothing.
TEST(Presence, CallbacksFromAnyThreadAndAfterStop) {
  One_Device t("token");
  auto& m = t.p->manager;
  auto& fake = t.p->fake;
  fake.stay_silent_on_logins();
  std::atomic<bool> go{true};
  std::vector<std::thread> threads;
  for (uint32_t r : {0u, 2u, 4u, 9u}) {
    threads.emplace_back([&, r] {
      while (go) (void)fake.deliver_login_result(r);
    });
  }
  for (int i = 0; i < 200; ++i) {
    m.on_sync_in_sync();
    m.logout();
  }
  m.stop();
  go = false;
  for (auto& th : threads) th.join();

  EXPECT_FALSE(fake.deliver_login_result(4));
  EXPECT_FALSE(fake.deliver_reset_result(0, "late"));
  const size_t events = fake.events().size();
  m.on_sync_in_sync();
  m.reset();
  m.logout();
  m.set_account_id("x");
  EXPECT_EQ(events, fake.events().size());
  EXPECT_EQ("token", token_on(t.a));

  // A second init hands out a new set; the earlier one reaches nothing.
  Presence_Fake other;
  m.init(&fake, &t.a.cloud(), t.a.owner().account, &t.a.client());
  m.init(&other, &t.a.cloud(), t.a.owner().account, &t.a.client());
  EXPECT_FALSE(fake.deliver_login_result(0));
  EXPECT_TRUE(other.deliver_login_result(0));
  m.stop();
}

// The account record is held shared: when its owner lets go of it (a logout replaces it), a
// service callback that still reads it finds it intact.
TEST(Presence, AccountRecordOutlivesItsOwner) {
  One_Device t("token");
  auto& m = t.p->manager;
  auto record = std::make_shared<Account>();
  record->set_session("earlier session");
  m.set_dependencies(&t.a.cloud(), record, &t.a.client());
  record.reset();
  ASSERT_TRUE(t.p->fake.deliver_login_result(1));  // create_account reads the session
  ASSERT_TRUE(eventually([&] { return t.service.messenger.sessions().size() == 1; }));
  EXPECT_EQ("earlier session", t.service.messenger.sessions().front());
}

// A clear waits for an invocation under way, and none starts after it.
TEST(PresenceCallbacks, ClearWaitsForTheCallbackUnderWay) {
  cvtest::presence::gp::Global_Presence_Callbacks callbacks;
  std::mutex mutex;
  std::condition_variable cv;
  bool entered = false, release = false, finished = false;
  callbacks.set_login_result([&](cvtest::presence::gp::Global_Presence_Error) {
    std::unique_lock lock(mutex);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
    finished = true;
  });
  std::thread service([&] { EXPECT_TRUE(callbacks.login_result(cvtest::presence::gp::Global_Presence_Error{0})); });
  {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return entered; });
  }
  std::atomic<bool> cleared_before_finish{false};
  std::thread owner([&] {
    callbacks.clear_all();
    std::lock_guard lock(mutex);
    cleared_before_finish = !finished;
  });
  std::this_thread::sleep_for(20ms);  // gives the clear a chance to start; the result holds either way
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  cv.notify_all();
  service.join();
  owner.join();
  EXPECT_FALSE(cleared_before_finish);
  EXPECT_FALSE(callbacks.login_result(cvtest::presence::gp::Global_Presence_Error{0}));
}

}  // namespace
