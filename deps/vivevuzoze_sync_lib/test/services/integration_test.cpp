// The integration service: its requesters against the peer, the service over scriptable
// requesters (the static list and its lifetime, the user status, the types, the subscription
// information, bind and unbind, the generation) and its object in the voice library's registry.
#include <gtest/gtest.h>

#include <deque>
#include <optional>

#include "accountcallbacks/hideous_callbacks.h"
#include "log_capture/log_capture.h"
#include "mycorvelant_integration_static_info.pb.h"
#include "mycorvelant_integration_user.pb.h"
#include "services/integration_service.h"
#include "services_support.h"

namespace {

using namespace svc_test;
namespace integ = com::corvelant::integration;
namespace pb = com::corvelant::mycorvelant::proto::integration;
using cvtest::account::Fault;
using cvtest::account::List_Reply;
using Registry = com::corvelant3::cv_common::Hideous_Callbacks_Registry;

std::string static_list(const std::string& name) {
  pb::StaticIntegrationInformationList list;
  auto* e = list.add_static_integrations();
  e->set_integration_name(name);
  e->set_type(pb::TWITCH);
  return list.SerializeAsString();
}

std::string user_data(std::initializer_list<std::pair<const char*, pb::IntegrationType>> entries) {
  pb::IntegrationUserData data;
  for (auto& [id, type] : entries) {
    auto* e = data.add_integrations();
    e->set_integration_id(id);
    e->set_type(type);
    e->set_binding_status(pb::STATUS_BOUND);
  }
  return data.SerializeAsString();
}

std::string request_data(const std::string& signature) {
  pb::UserIntegrationSubscriptionInfoRequestData d;
  d.set_signature(signature);
  d.set_virtualserver_id("vs-1");
  auto* e = d.mutable_integrations()->add_entry();
  e->set_integration_id("id-1");
  e->set_type(pb::TWITCH);
  return d.SerializeAsString();
}

// ---- requesters against the peer -------------------------------------------------------------

TEST(IntegrationRequesters, StaticListLifetimeFromTheReply) {
  const int64_t now = Fixed_Clock::kStart;
  const std::string body = static_list("stream service");
  struct Case {
    const char* name;
    List_Reply reply;
    std::string body;
    uint64_t expiry;
  } cases[] = {
      {"max-age=3600", {200, "Cache-Control: max-age=3600\r\n", body}, body, uint64_t(now + 3600)},
      {"public, max-age", {200, "Cache-Control: public, max-age=86400\r\n", body}, body, uint64_t(now + 86400)},
      {"last number", {200, "Cache-Control: max-age=60, s-maxage=120\r\n", body}, body, uint64_t(now + 120)},
      {"no-cache keeps the body", {200, "Cache-Control: no-cache\r\n", body}, body, 0},
      {"unreadable number", {200, "Cache-Control: max-age=e9\r\n", body}, body, 0},
      {"out of range", {200, "Cache-Control: max-age=99999999999999999999\r\n", body}, body, 0},
      // The HTTP layer joins repeated fields into one list: the last number counts.
      {"two headers", {200, "Cache-Control: max-age=60\r\ncache-control: max-age=9\r\n", body}, body,
       uint64_t(now + 9)},
      {"no header", {200, "", body}, "", 0},
      {"refused", {404, "Cache-Control: max-age=60\r\n", body}, "", 0},
      {"empty body", {200, "Cache-Control: max-age=60\r\n", ""}, "", 0},
      {"body does not parse", {200, "Cache-Control: max-age=60\r\n", "\xff\xff"}, "", 0},
  };
  for (const auto& c : cases) {
    Fixed_Clock clock;
    cvtest::account::CloudServicesPeer services;
    cvtest::account::IoThread io;
    services.set_static_info_reply(c.reply);
    integ::Integration_Service_Requester_Http requester(io.io, services.static_info_url(), {});
    std::promise<std::pair<std::string, uint64_t>> got;
    requester.request([&](std::string b, uint64_t e) { got.set_value({std::move(b), e}); });
    auto f = got.get_future();
    ASSERT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready) << c.name;
    EXPECT_EQ(f.get(), std::make_pair(c.body, c.expiry)) << c.name;
  }
}

TEST(IntegrationRequesters, UserStatusActionsAndSubscription) {
  Cloud_Fixture f;
  integ::Integration_Service_Requester_Protobuf_Rpc status(f.cloud, &f.account);
  integ::Integration_Action_Requester_Protobuf_Rpc actions(f.cloud, &f.account);
  const std::string data = user_data({{"id-1", pb::TWITCH}});

  auto user_status = [&] {
    std::promise<std::string> got;
    status.request([&](std::string t) { got.set_value(std::move(t)); });
    auto fut = got.get_future();
    EXPECT_EQ(fut.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    return fut.get();
  };
  f.services.set_user_status(pb::INTEGRATION_ERROR_OK, data);
  EXPECT_EQ(user_status(), data);
  f.services.set_user_status(pb::INTEGRATION_ERROR_INTERNAL, data);
  EXPECT_EQ(user_status(), "");

  {  // without a session nothing is sent and the reply never runs
    LogCapture log;
    f.account.set_session("");
    const size_t before = f.peer.call_count();
    status.request([](std::string) { ADD_FAILURE() << "called"; });
    EXPECT_FALSE(actions.bind_integration("", [](int) { ADD_FAILURE() << "called"; }));
    EXPECT_EQ(f.peer.call_count(), before);
    EXPECT_TRUE(log.has(LogLevel_INFO, "", "tried to request user integration info without valid session"));
    EXPECT_TRUE(log.has(LogLevel_INFO, "", "tried to bind integration without valid session"));
    f.account.set_session("session-1");
  }
  {  // a reply after the account's generation changed is dropped
    LogCapture log;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    f.peer.on("/integration", "getIntegrationUserStatus",
              [released](const cvtest::account::RpcCall&) -> std::optional<std::string> {
                released.wait();
                return std::string();
              });
    status.request([](std::string) { ADD_FAILURE() << "called"; });
    f.account.new_generation();
    release.set_value();
    ASSERT_TRUE(eventually([&] { return log.contains("connection version for integration service not equal - abort"); }));
    f.services.install(f.peer);
  }

  struct Bind_Case {
    const char* name;
    std::string text;
    std::optional<Fault> fault;
    int peer_error;
    bool sent;
    int expected;
  } bind_cases[] = {
      {"bound", "\x0a\x02id", std::nullopt, pb::INTEGRATION_ERROR_OK, true, pb::INTEGRATION_ERROR_OK},
      {"refused", "\x0a\x02id", std::nullopt, pb::INTEGRATION_ERROR_INVALID_USER, true,
       pb::INTEGRATION_ERROR_INVALID_USER},
      {"transport", "\x0a\x02id", Fault::with_status(500), 0, true, pb::INTEGRATION_ERROR_SERVER_NOT_REACHABLE},
      {"not a request", "\xff", std::nullopt, 0, false, 0},
  };
  for (const auto& c : bind_cases) {
    for (bool bind : {true, false}) {
      Cloud_Fixture g;
      integ::Integration_Action_Requester_Protobuf_Rpc a(g.cloud, &g.account);
      g.services.set_bind_error(c.peer_error);
      if (c.fault) g.peer.set_fault(*c.fault);
      std::promise<int> got;
      auto done = [&](int e) { got.set_value(e); };
      const bool sent = bind ? a.bind_integration(c.text, done) : a.unbind_integration(c.text, done);
      ASSERT_EQ(sent, c.sent) << c.name;
      if (!sent) continue;
      auto fut = got.get_future();
      ASSERT_EQ(fut.wait_for(std::chrono::seconds(20)), std::future_status::ready) << c.name;
      EXPECT_EQ(fut.get(), c.expected) << c.name;
    }
  }

  // A subscription request without a signature is never sent.
  pb::UserIntegrationSubscriptionInfoRequestData unsigned_data;
  EXPECT_FALSE(actions.request_subscription_state(unsigned_data, [](std::string) { ADD_FAILURE(); }));
}

TEST(IntegrationRequesters, ErrorNames) {
  struct Case {
    int value;
    const char* name;
  } cases[] = {
      {0, "INTEGRATION_ERROR_INVALID"},        {1, "INTEGRATION_ERROR_OK"},
      {7, "INTEGRATION_INFO_NOT_PRESENT_YET"}, {11, "INTEGRATION_ERROR_INVALID_TIMESTAMP"},
      {12, "invalid integration error string"}, {-1, "invalid integration error string"},
  };
  for (const auto& c : cases) EXPECT_EQ(integ::integration_error_name(c.value), c.name);
}

// ---- the service over scriptable requesters ---------------------------------------------------

template <class... Args>
struct Scripted_Requester final : integ::IIntegration_Service_Requester<Args...> {
  using Reply = typename integ::IIntegration_Service_Requester<Args...>::Reply;
  struct Shared {
    std::mutex m;
    std::deque<Reply> pending;
    int requests = 0;
    int cancels = 0;
  };
  explicit Scripted_Requester(std::shared_ptr<Shared> s) : s(std::move(s)) {}
  void request(Reply reply) override {
    std::lock_guard g(s->m);
    ++s->requests;
    s->pending.push_back(std::move(reply));
  }
  void cancel() override {
    std::lock_guard g(s->m);
    ++s->cancels;
  }
  std::shared_ptr<Shared> s;
};
using User_Script = Scripted_Requester<std::string>;
using List_Script = Scripted_Requester<std::string, uint64_t>;

template <class S, class... Args>
bool answer(S& s, Args... args) {
  typename decltype(s.pending)::value_type reply;
  {
    std::lock_guard g(s.m);
    if (s.pending.empty()) return false;
    reply = std::move(s.pending.front());
    s.pending.pop_front();
  }
  reply(args...);
  return true;
}

struct Scripted_Actions final : integ::IIntegration_Action_Requester {
  struct Shared {
    std::mutex m;
    std::deque<Text_Reply> subscriptions;
    int subscription_requests = 0;
  };
  explicit Scripted_Actions(std::shared_ptr<Shared> s) : s(std::move(s)) {}
  bool bind_integration(const std::string&, Error_Reply done) override {
    done(pb::INTEGRATION_ERROR_OK);
    return true;
  }
  bool unbind_integration(const std::string&, Error_Reply done) override {
    done(pb::INTEGRATION_ERROR_PENDING_PROCESS);
    return true;
  }
  bool request_subscription_state(const Request_Data& data, Text_Reply done) override {
    if (data.signature().empty()) return false;
    std::lock_guard g(s->m);
    ++s->subscription_requests;
    s->subscriptions.push_back(std::move(done));
    return true;
  }
  std::shared_ptr<Shared> s;
};

struct Integration_Events final : integ::IIntegration_Service_Func_Ptr {
  std::mutex m;
  std::vector<std::string> user;
  std::vector<std::pair<std::string, uint64_t>> lists;
  std::vector<std::pair<int, integ::Integration_Payload>> bound;
  std::vector<int> unbound;
  void on_user_integration_information(const std::string& t) override {
    std::lock_guard g(m);
    user.push_back(t);
  }
  void on_static_integration_information(const std::string& t, uint64_t e) override {
    std::lock_guard g(m);
    lists.emplace_back(t, e);
  }
  void on_bind_integration(int e, integ::Integration_Payload p) override {
    std::lock_guard g(m);
    bound.emplace_back(e, std::move(p));
  }
  void on_unbind_integration(int e) override {
    std::lock_guard g(m);
    unbound.push_back(e);
  }
  template <class F>
  auto with(F f) {
    std::lock_guard g(m);
    return f();
  }
};

template <class S>
int requests_of(S& s) {
  std::lock_guard g(s.m);
  return s.requests;
}

struct Service_Fixture {
  explicit Service_Fixture(bool auto_refresh = false, std::chrono::milliseconds second = std::chrono::hours(1)) {
    integ::Integration_Settings settings;
    settings.second = second;
    service = std::make_unique<integ::Integration_Service>(
        auto_refresh, std::make_unique<User_Script>(user), std::make_unique<List_Script>(lists),
        std::make_unique<Scripted_Actions>(actions), &account, settings);
  }
  Fixed_Clock clock;
  Fake_Account account;
  std::shared_ptr<User_Script::Shared> user = std::make_shared<User_Script::Shared>();
  std::shared_ptr<List_Script::Shared> lists = std::make_shared<List_Script::Shared>();
  std::shared_ptr<Scripted_Actions::Shared> actions = std::make_shared<Scripted_Actions::Shared>();
  Integration_Events events;
  std::unique_ptr<integ::Integration_Service> service;
};

TEST(IntegrationService, InitUsesAValidCacheAndDownloadsOtherwise) {
  const uint64_t now = Fixed_Clock::kStart;
  const std::string good = static_list("cached");
  struct Case {
    const char* name;
    std::string cached;
    uint64_t expiry;
    bool downloads;
  } cases[] = {
      {"expires this second: cache", good, now, false},
      {"expires later: cache", good, now + 50, false},
      {"expired", good, now - 1, true},
      {"empty", "", now + 50, true},
      {"does not parse", "\xff\xff", now + 50, true},
  };
  for (const auto& c : cases) {
    Service_Fixture f(/*auto_refresh=*/true);
    f.service->init(&f.events, c.cached, c.expiry);
    EXPECT_EQ(requests_of(*f.lists), c.downloads ? 1 : 0) << c.name;
    if (!c.downloads) {
      EXPECT_EQ(f.events.lists, (std::vector<std::pair<std::string, uint64_t>>{{c.cached, c.expiry}})) << c.name;
      EXPECT_EQ(f.service->request_static_integration_information(), c.expiry <= now) << c.name;
    } else {
      EXPECT_TRUE(f.events.lists.empty()) << c.name;  // only the downloaded result is reported
      ASSERT_TRUE(answer(*f.lists, good, now + 100)) << c.name;
      EXPECT_EQ(f.events.lists, (std::vector<std::pair<std::string, uint64_t>>{{good, now + 100}})) << c.name;
    }
  }
}

TEST(IntegrationService, StaticReplies) {
  LogCapture log;
  Service_Fixture f;
  f.service->init(&f.events, "", 0);
  const uint64_t now = Fixed_Clock::kStart;
  ASSERT_TRUE(answer(*f.lists, std::string(), uint64_t(now + 5)));
  ASSERT_TRUE(f.service->request_static_integration_information());
  ASSERT_TRUE(answer(*f.lists, std::string("\xff\xff"), uint64_t(now + 5)));
  ASSERT_TRUE(f.service->request_static_integration_information());
  ASSERT_TRUE(answer(*f.lists, static_list("x"), uint64_t(now + 5)));
  EXPECT_FALSE(f.service->request_static_integration_information());  // before the expiry
  EXPECT_EQ(requests_of(*f.lists), 3);
  EXPECT_EQ(f.events.lists, (std::vector<std::pair<std::string, uint64_t>>{
                                {"", 0}, {"", 0}, {static_list("x"), now + 5}}));
  EXPECT_TRUE(log.has(LogLevel_INFO, "", "failed to load static integration list"));
  EXPECT_TRUE(log.has(LogLevel_INFO, "", "failed to parse static integration list"));

  // After a reset the answer to an earlier request is dropped.
  f.clock.now = now + 5;
  ASSERT_TRUE(f.service->request_static_integration_information());
  f.service->reset();
  ASSERT_TRUE(answer(*f.lists, static_list("late"), uint64_t(now + 500)));
  EXPECT_EQ(f.events.lists.size(), 3u);
}

TEST(IntegrationService, AutomaticRefreshesKeepTheirDistance) {
  Service_Fixture f(/*auto_refresh=*/true, std::chrono::milliseconds(1));
  f.service->init(&f.events, "", 0);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(answer(*f.lists, static_list("x"), uint64_t(0)));  // lifetime unreadable
  ASSERT_TRUE(eventually([&] {
    std::lock_guard g(f.lists->m);
    return f.lists->requests == 2;
  }));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(60));
  f.service.reset();
}

TEST(IntegrationService, UserStatusAndTypes) {
  Service_Fixture f;
  f.service->init(&f.events, static_list("c"), Fixed_Clock::kStart + 10);
  std::vector<std::string> types;
  auto collect = [&](const std::string& t) { types.push_back(t); };

  // Without cached data the types wait for the user status.
  f.service->get_serialized_client_integrations(collect);
  ASSERT_TRUE(answer(*f.user, user_data({{"a", pb::TWITCH}, {"b", pb::TEST_INTEGRATION}})));
  f.service->get_serialized_client_integrations(collect);  // from the cache now
  EXPECT_EQ(types, (std::vector<std::string>{"1;100", "1;100"}));
  EXPECT_EQ(requests_of(*f.user), 1);

  f.service->request_user_integration_information();
  ASSERT_TRUE(answer(*f.user, std::string("\xff")));  // unreadable: the cache goes
  EXPECT_EQ(f.events.user, std::vector<std::string>{""});
  f.service->get_serialized_client_integrations(collect);
  ASSERT_TRUE(answer(*f.user, user_data({})));  // no entries: done never runs
  EXPECT_EQ(types.size(), 2u);

  f.service->request_user_integration_information();
  f.service->reset();
  ASSERT_TRUE(answer(*f.user, user_data({{"a", pb::TWITCH}})));  // dropped
  EXPECT_EQ(f.events.user.size(), 1u);
}

TEST(IntegrationService, SubscriptionInfo) {
  Service_Fixture f;
  f.service->init(&f.events, static_list("c"), Fixed_Clock::kStart + 10);
  std::vector<std::pair<std::string, uint32_t>> got;
  auto done = [&](const std::string& t, uint32_t s) { got.emplace_back(t, s); };

  // Disconnected: at once, empty.
  f.account.set_status(com::corvelant::account::Account_Status::disconnected);
  f.service->request_user_subscription_info(request_data("sig"), done);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], std::make_pair(std::string(), 0u));
  f.account.set_status(com::corvelant::account::Account_Status::pseudo_connected);

  // Not request data, or unsigned: nothing happens.
  f.service->request_user_subscription_info("\xff", done);
  f.service->request_user_subscription_info(request_data(""), done);
  EXPECT_EQ(got.size(), 1u);
  EXPECT_EQ(f.actions->subscription_requests, 0);

  // A signed cached list is served without the server.
  pb::IntegrationResponseList signed_list;
  signed_list.set_signature("s");
  f.account.set_cache(signed_list);
  f.service->request_user_subscription_info(request_data("sig"), done);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1], std::make_pair(signed_list.SerializeAsString(), 0u));
  EXPECT_EQ(f.actions->subscription_requests, 0);

  // Otherwise the server is asked; its answer is cached for the matching user entries.
  f.account.set_cache({});
  f.service->get_serialized_client_integrations([](const std::string&) {});
  ASSERT_TRUE(answer(*f.user, user_data({{"a", pb::TWITCH}, {"b", pb::TEST_INTEGRATION}, {"c", pb::TWITCH}})));
  pb::UserIntegrationSubscriptionInfoResponse response;
  response.set_error(pb::INTEGRATION_INFO_NOT_PRESENT_YET);
  response.set_seconds_to_wait(30);
  response.mutable_integration_response()->set_signature("fresh");
  response.mutable_integration_response()->mutable_data()->add_list()->set_type(pb::TWITCH);
  struct Case {
    const char* name;
    std::string answer;
    std::pair<std::string, uint32_t> expected;
  } cases[] = {
      {"answered", response.SerializeAsString(), {response.integration_response().SerializeAsString(), 30}},
      {"refused", [] {
         pb::UserIntegrationSubscriptionInfoResponse r;
         r.set_error(pb::INTEGRATION_ERROR_INTERNAL);
         return r.SerializeAsString();
       }(), {"", 0}},
      {"unreadable", "\xff", {"", 0}},
  };
  for (const auto& c : cases) {
    got.clear();
    f.account.set_cache({});  // the answer before went into the cache
    f.service->request_user_subscription_info(request_data("sig"), done);
    Scripted_Actions::Text_Reply reply;
    {
      std::lock_guard g(f.actions->m);
      ASSERT_FALSE(f.actions->subscriptions.empty()) << c.name;
      reply = std::move(f.actions->subscriptions.front());
      f.actions->subscriptions.pop_front();
    }
    reply(c.answer);
    ASSERT_EQ(got.size(), 1u) << c.name;
    EXPECT_EQ(got[0], c.expected) << c.name;
  }
  EXPECT_EQ(f.account.stored_ids(), (std::vector<std::string>{"a", "c"}));
}

TEST(IntegrationService, BindAndUnbindReachTheCallbackWithThePayload) {
  Service_Fixture f;
  auto payload = std::make_shared<com::corvelant::common::Payload>(3);
  EXPECT_TRUE(f.service->bind_integration("x", payload));  // no callback yet: dropped
  f.service->init(&f.events, static_list("c"), Fixed_Clock::kStart + 10);
  EXPECT_TRUE(f.service->bind_integration("x", payload));
  EXPECT_TRUE(f.service->unbind_integration("x"));
  ASSERT_EQ(f.events.bound.size(), 1u);
  EXPECT_EQ(f.events.bound[0].first, pb::INTEGRATION_ERROR_OK);
  EXPECT_EQ(f.events.bound[0].second, payload);
  EXPECT_EQ(f.events.unbound, std::vector<int>{pb::INTEGRATION_ERROR_PENDING_PROCESS});
}

TEST(IntegrationService, TheRegistryReachesTheServiceOnlyWhileItLives) {
  Service_Fixture f;
  f.service->init(&f.events, static_list("c"), Fixed_Clock::kStart + 10);
  std::vector<std::string> types;
  ASSERT_TRUE(Registry::instance().get_serialized_user_integration_types(
      [&](const std::string& t) { types.push_back(t); }));
  ASSERT_TRUE(answer(*f.user, user_data({{"a", pb::TWITCH}})));
  EXPECT_EQ(types, std::vector<std::string>{"1"});

  // A second service replaces the first one's object; the first one's end leaves it alone.
  Service_Fixture second;
  f.service.reset();
  EXPECT_NE(second.service->installed_callbacks(), nullptr);
  second.service.reset();

  // With both gone, the registry holds nothing that points at them.
  bool called = false;
  EXPECT_FALSE(Registry::instance().request_user_subscription_info(request_data("sig"),
                                                                    [&](const std::string&, uint32_t) { called = true; }));
  EXPECT_FALSE(Registry::instance().get_serialized_user_integration_types([&](const std::string&) { called = true; }));
  EXPECT_FALSE(called);
}

TEST(IntegrationService, EndingCancelsTheRequesters) {
  auto f = std::make_unique<Service_Fixture>();
  auto user = f->user;
  auto lists = f->lists;
  f->service->init(&f->events, "", 0);
  f->service.reset();
  EXPECT_EQ(user->cancels, 1);
  EXPECT_EQ(lists->cancels, 1);
  ASSERT_TRUE(answer(*lists, static_list("late"), uint64_t(1)));  // after the end: nothing runs
  EXPECT_TRUE(f->events.lists.empty());
}

}  // namespace
