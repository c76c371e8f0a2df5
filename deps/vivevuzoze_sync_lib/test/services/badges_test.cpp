// The badges service against the peer: the global list and its lifetime, the user's badges, the
// redemption of codes, the generation, and a logout racing badge requests.
#include <gtest/gtest.h>

#include <optional>
#include <tuple>

#include "log_capture/log_capture.h"
#include "mycorvelant_user.pb.h"
#include "services/badges_service.h"
#include "services_support.h"

namespace {

using namespace svc_test;
namespace badges = com::corvelant::cloud;
namespace user = com::corvelant::mycorvelant::proto::user;
using cvtest::account::Fault;
using cvtest::account::List_Reply;
using cvtest::account::Redeemable_Code;

struct Badge_Events final : badges::IBadges_Func_Ptr {
  struct List {
    uint32_t status;
    std::string text;
    uint64_t expiry;
    bool operator==(const List&) const = default;
  };
  std::mutex m;
  std::vector<List> lists;
  std::vector<std::pair<bool, std::string>> user;
  std::vector<std::tuple<uint32_t, std::string, badges::Badge_Payload>> redeemed;
  std::thread::id thread;

  void on_global_badge_list(uint32_t status, const std::string& list, uint64_t expiry) override {
    std::lock_guard g(m);
    thread = std::this_thread::get_id();
    lists.push_back({status, list, expiry});
  }
  void on_user_badges(bool failed, const std::string& list) override {
    std::lock_guard g(m);
    user.emplace_back(failed, list);
  }
  void on_redeem_badge_code(uint32_t result, const std::string& uuid, badges::Badge_Payload payload) override {
    std::lock_guard g(m);
    redeemed.emplace_back(result, uuid, std::move(payload));
  }
  template <class F>
  auto with(F f) {
    std::lock_guard g(m);
    return f();
  }
};

struct Badges_Fixture : Cloud_Fixture {
  explicit Badges_Fixture(bool auto_refresh = false, std::chrono::milliseconds second = std::chrono::hours(1)) {
    badges::Badges_Settings settings;
    settings.list_address = services.list_url();
    settings.second = second;
    service = std::make_unique<badges::Badges_Service>(
        &account, [this] { ++relogins; }, io.io, cloud, auto_refresh, settings);
  }
  ~Badges_Fixture() { service.reset(); }

  // Until the download that is under way has been handled and its event delivered; false when
  // that never came (the wait only bounds a hang), for the test body to assert.
  [[nodiscard]] bool wait_list_handled(size_t gets) {
    if (!eventually([&] { return services.gets("/list") >= gets && !service->downloading(); })) return false;
    drain();  // the handler has ended: what it posted is queued
    drain();
    return true;
  }

  Fixed_Clock clock;
  std::atomic<int> relogins{0};
  Badge_Events events;
  std::unique_ptr<badges::Badges_Service> service;
};

TEST(BadgesService, GlobalListFollowsTheReply) {
  const int64_t now = Fixed_Clock::kStart;
  struct Case {
    const char* name;
    List_Reply reply;
    std::optional<Badge_Events::List> event;  // none: nothing delivered
    bool logged = false;
  } cases[] = {
      {"max-age=600", {200, "Cache-Control: max-age=600\r\n", "B1"}, Badge_Events::List{0, "B1", uint64_t(now + 600)}},
      {"the number after the last =",
       {200, "Cache-Control: max-age=60, s-maxage=120\r\n", "B1"},
       Badge_Events::List{0, "B1", uint64_t(now + 120)}},
      {"negative", {200, "Cache-Control: max-age=-5\r\n", "B1"}, Badge_Events::List{0, "B1", uint64_t(now - 5)}},
      {"no header", {200, "", "B1"}, Badge_Events::List{1, "", 0}},
      // The HTTP layer joins repeated fields into one list: the last number counts.
      {"two headers", {200, "Cache-Control: max-age=60\r\ncache-control: max-age=70\r\n", "B1"},
       Badge_Events::List{0, "B1", uint64_t(now + 70)}},
      {"refused", {503, "Cache-Control: max-age=600\r\n", "B1"}, Badge_Events::List{1, "", 0}},
      {"empty body", {200, "Cache-Control: max-age=600\r\n", ""}, Badge_Events::List{2, "", 0}},
      {"no number", {200, "Cache-Control: no-cache\r\n", "B1"}, std::nullopt, true},
      {"huge number", {200, "Cache-Control: max-age=99999999999999999999\r\n", "B1"}, std::nullopt, true},
  };
  for (const auto& c : cases) {
    LogCapture log;
    Badges_Fixture f;
    f.services.set_list_reply(c.reply);
    f.service->init(&f.events, "", 0);
    ASSERT_TRUE(f.wait_list_handled(1)) << c.name;
    auto lists = f.events.with([&] { return f.events.lists; });
    if (c.event) {
      ASSERT_EQ(lists.size(), 1u) << c.name;
      EXPECT_EQ(lists[0], *c.event) << c.name;
      EXPECT_EQ(f.events.thread, f.io.id) << c.name;
    } else {
      EXPECT_TRUE(lists.empty()) << c.name;
    }
    EXPECT_EQ(log.has(LogLevel_WARNING, "", "invalid header to parse timestamp"), c.logged) << c.name;
    EXPECT_EQ(f.services.gets("/list"), 1u) << c.name;  // no request loop
  }
}

TEST(BadgesService, CachedListRefreshAndTransportFailure) {
  Badges_Fixture f;
  const uint64_t expiry = Fixed_Clock::kStart + 100;
  f.service->init(&f.events, "cached", expiry);
  f.drain();
  EXPECT_EQ(f.events.with([&] { return f.events.lists; }), (std::vector<Badge_Events::List>{{0, "cached", expiry}}));
  EXPECT_FALSE(f.service->refresh_global_badge_list());  // not expired
  EXPECT_EQ(f.services.gets("/list"), 0u);

  f.clock.now = Fixed_Clock::kStart + 100;
  f.services.set_list_reply({200, "Cache-Control: max-age=600\r\n", "", /*silent=*/true});
  EXPECT_TRUE(f.service->refresh_global_badge_list());
  ASSERT_TRUE(eventually([&] { return f.services.gets("/list") == 1; }));
  EXPECT_FALSE(f.service->refresh_global_badge_list());  // under way
  // The silent server ends in a transport failure (the client's time-out): nothing delivered,
  // the old list stays, the next refresh is allowed.
  ASSERT_TRUE(eventually([&] { return !f.service->downloading(); }, std::chrono::seconds(30)));
  f.drain();
  EXPECT_EQ(f.events.with([&] { return f.events.lists.size(); }), 1u);
  f.services.set_list_reply({200, "Cache-Control: max-age=600\r\n", "fresh"});
  EXPECT_TRUE(f.service->refresh_global_badge_list());
  ASSERT_TRUE(f.wait_list_handled(2));
  EXPECT_EQ(f.events.with([&] { return f.events.lists.back(); }),
            (Badge_Events::List{0, "fresh", uint64_t(Fixed_Clock::kStart + 100 + 600)}));
}

TEST(BadgesService, AutomaticRefreshesKeepTheirDistance) {
  // One "second" is a millisecond: with a lifetime already over, the next automatic download
  // waits the minimum distance (60 s) and not a moment less.
  Badges_Fixture f(/*auto_refresh=*/true, std::chrono::milliseconds(1));
  f.services.set_list_reply({200, "Cache-Control: max-age=-5\r\n", "B1"});
  const auto started = std::chrono::steady_clock::now();
  f.service->init(&f.events, "", 0);
  ASSERT_TRUE(eventually([&] { return f.services.gets("/list") >= 2; }));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(60));
  f.service.reset();  // stops the timer
  f.drain();          // the last list's event runs while its receiver lives
}

TEST(BadgesService, UserBadgesNeedSessionAndCurrentGeneration) {
  Badges_Fixture f;
  user::UserBadgesSignedList list;
  list.add_badges()->mutable_badge()->set_uuid("badge-1");
  f.services.set_signed_badges(list.SerializeAsString());
  f.services.set_list_reply({200, "Cache-Control: max-age=600\r\n", "B"});

  EXPECT_FALSE(f.service->request_user_badges());  // no callback interface yet
  f.service->init(&f.events, "", 0);
  f.account.set_session("");
  EXPECT_FALSE(f.service->request_user_badges());
  f.account.set_session("session-1");
  ASSERT_TRUE(f.service->request_user_badges());
  ASSERT_TRUE(eventually([&] { return f.events.with([&] { return f.events.user.size(); }) == 1; }));
  EXPECT_EQ(f.events.user[0], std::make_pair(false, list.SerializeAsString()));

  // A reply to a request made before a reset is dropped.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> served{0};
  f.peer.on("/user", "getSignedBadges", [&, released](const cvtest::account::RpcCall&) -> std::optional<std::string> {
    if (served++ == 0) released.wait();
    user::UserBadgesSignedResponse r;
    *r.mutable_list() = list;
    return r.SerializeAsString();
  });
  ASSERT_TRUE(f.service->request_user_badges());
  ASSERT_TRUE(eventually([&] { return served.load() == 1; }));
  f.service->reset();
  release.set_value();
  ASSERT_TRUE(f.service->request_user_badges());
  ASSERT_TRUE(eventually([&] { return f.events.with([&] { return f.events.user.size(); }) == 2; }));
  f.drain();
  EXPECT_EQ(f.events.with([&] { return f.events.user.size(); }), 2u);
}

TEST(BadgesService, RedeemingACode) {
  struct Case {
    const char* name;
    const char* code;
    const char* session;
    std::optional<Fault> fault;
    uint32_t result;
    const char* uuid;
    int relogins;
  } cases[] = {
      {"redeemed", "GOOD", "session-1", std::nullopt, 0, "badge-9", 1},
      {"accepted without uuid", "EMPTY", "session-1", std::nullopt, 2, "", 1},
      {"invalid code", "NOPE", "session-1", std::nullopt, 4, "", 0},
      {"already held", "HELD", "session-1", std::nullopt, 5, "", 0},
      {"session expired", "GOOD", "stale", std::nullopt, 3, "", 0},
      {"refused otherwise", "ODD", "session-1", std::nullopt, 2, "", 0},
      {"call failed", "GOOD", "session-1", Fault::with_status(500), 1, "", 0},
  };
  for (const auto& c : cases) {
    Badges_Fixture f;
    f.services.add_code("GOOD", {true, 0, "badge-9"});
    f.services.add_code("EMPTY", {true, 0, ""});
    f.services.add_code("HELD", {false, user::ERROR_BADGE_ALREADY_PRESENT, ""});
    f.services.add_code("ODD", {false, user::ERROR_NOT_ALLOWED, ""});
    f.services.set_list_reply({200, "Cache-Control: max-age=600\r\n", "B"});
    f.service->init(&f.events, "", 0);
    ASSERT_TRUE(f.wait_list_handled(1)) << c.name;
    f.account.set_session(c.session);
    if (c.fault) f.peer.set_fault(*c.fault);
    auto payload = std::make_shared<com::corvelant::common::Payload>(7);
    ASSERT_TRUE(f.service->redeem_badge_code(c.code, payload)) << c.name;
    ASSERT_TRUE(eventually([&] { return f.events.with([&] { return f.events.redeemed.size(); }) == 1; })) << c.name;
    f.drain();
    auto [result, uuid, got_payload] = f.events.redeemed[0];
    EXPECT_EQ(result, c.result) << c.name;
    EXPECT_EQ(uuid, c.uuid) << c.name;
    EXPECT_EQ(got_payload, payload) << c.name;
    EXPECT_EQ(f.relogins.load(), c.relogins) << c.name;
  }

  Badges_Fixture f;
  f.services.set_list_reply({200, "Cache-Control: max-age=600\r\n", "B"});
  f.service->init(&f.events, "", 0);
  EXPECT_FALSE(f.service->redeem_badge_code("", nullptr));
  f.account.set_session("");
  EXPECT_FALSE(f.service->redeem_badge_code("GOOD", nullptr));
}

TEST(BadgesService, ALogoutRacingBadgeRequestsNeverDeadlocks) {
  // The account double's lock stands for the manager lock: logout holds it and resets the
  // service, while requests read the session (which takes it) from other threads.
  Badges_Fixture f;
  f.services.set_list_reply({200, "Cache-Control: max-age=600\r\n", "B"});
  f.service->init(&f.events, "", 0);
  std::atomic<bool> stop{false};
  std::atomic<int> rounds{0};
  std::thread logout([&] {
    while (!stop) {
      std::lock_guard manager(f.account.lock);
      f.service->reset();
      ++rounds;
    }
  });
  std::thread requests([&] {
    // The requests start once the logout thread runs, so that the two really meet.
    while (rounds.load() == 0) std::this_thread::yield();
    for (int i = 0; i < 200; ++i) {
      (void)f.service->request_user_badges();
      (void)f.service->redeem_badge_code("NOPE", nullptr);
    }
    stop = true;
  });
  const bool finished = eventually([&] { return stop.load(); }, std::chrono::seconds(60));
  stop = true;
  if (!finished) {
    logout.detach();
    requests.detach();
    FAIL() << "lock-order deadlock";
  }
  requests.join();
  logout.join();
  EXPECT_GT(rounds.load(), 0);
  ASSERT_TRUE(eventually([&] { return f.events.with([&] { return f.events.redeemed.size(); }) == 200; }));
}

}  // namespace
