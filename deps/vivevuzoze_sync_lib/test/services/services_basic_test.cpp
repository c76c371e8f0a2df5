// The expiry timer, the list lifetime reader, the add-on service and the server provisioning.
#include <gtest/gtest.h>

#include <future>
#include <limits>
#include <optional>

#include "interfaces/std_wrappers.h"
#include "mycorvelant_addon.pb.h"
#include "mycorvelant_user.pb.h"
#include "services/addon_service.h"
#include "services/expiry_timer.h"
#include "services/max_age.h"
#include "services/server_provisioning_service.h"
#include "services_support.h"

namespace {

using namespace svc_test;
using com::corvelant::integration::Expiry_Timer;
namespace cs = com::corvelant::cloud_services;
namespace add_ons = com::corvelant::add_ons;
namespace prov = com::corvelant::server_provisioning;
namespace user = com::corvelant::mycorvelant::proto::user;
namespace addon_pb = com::corvelant::mycorvelant::proto::addon;
using cvtest::account::Fault;

TEST(ListLifetime, ReadsTheNumberAfterTheLastEquals) {
  struct Case {
    const char* value;
    std::optional<int64_t> expected;
  } cases[] = {
      {"max-age=600", 600},
      {"max-age=60, s-maxage=120", 120},
      {"public, max-age=86400", 86400},
      {"max-age= 42abc", 42},
      {"max-age=-5", -5},
      {"3600", 3600},
      {"no-cache", std::nullopt},
      {"max-age=", std::nullopt},
      {"max-age=abc", std::nullopt},
      {"max-age=9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"max-age=9223372036854775808", std::nullopt},
      {"max-age=-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"max-age=-9223372036854775809", std::nullopt},
      {"max-age=99999999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(cs::parse_max_age(c.value), c.expected) << c.value;
  EXPECT_EQ(cs::expiry_from(100, 20), 120u);
  EXPECT_EQ(cs::expiry_from(100, -200), 0u);
  EXPECT_EQ(cs::expiry_from(100, std::numeric_limits<int64_t>::min()), 0u);
  EXPECT_EQ(cs::expiry_from(100, std::numeric_limits<int64_t>::max()), 100u + uint64_t(INT64_MAX));
}

struct Timer_Results {
  std::mutex m;
  std::vector<bool> got;
  void add(bool v) {
    std::lock_guard g(m);
    got.push_back(v);
  }
  std::vector<bool> take() {
    std::lock_guard g(m);
    return got;
  }
};

TEST(ExpiryTimer, ReportsReachedStoppedAndNotNeeded) {
  Fixed_Clock clock;
  const int64_t now = clock.now.load();
  struct Case {
    const char* name;
    int64_t deadline;
    bool stop;  // stop before it can fire
    bool expected;
  } cases[] = {
      {"this second: not needed", now, false, false},
      {"past: at once", now - 10, false, true},
      {"two seconds ahead", now + 2, false, true},
      {"far ahead, stopped", now + 1'000'000, true, false},
  };
  for (const auto& c : cases) {
    Timer_Results results;
    {
      Expiry_Timer timer([&](bool reached) { results.add(reached); }, std::chrono::milliseconds(5));
      timer.start(static_cast<uint64_t>(c.deadline));
      if (c.stop) timer.stop();
      ASSERT_TRUE(eventually([&] { return !results.take().empty(); })) << c.name;
    }
    EXPECT_EQ(results.take(), std::vector<bool>{c.expected}) << c.name;
  }
}

TEST(ExpiryTimer, RestartEndsTheRunningWaitAndTheWaitThreadCannotStartItself) {
  Fixed_Clock clock;
  Timer_Results results;
  std::promise<std::string> from_wait_thread;
  Expiry_Timer* self = nullptr;
  Expiry_Timer timer(
      [&](bool reached) {
        results.add(reached);
        if (reached) {
          try {
            self->start(0);
            from_wait_thread.set_value("started");
          } catch (const std::system_error& e) {
            from_wait_thread.set_value(e.code() == std::errc::resource_deadlock_would_occur ? "refused" : "other");
          }
        }
      },
      std::chrono::milliseconds(1));
  self = &timer;
  timer.start(static_cast<uint64_t>(clock.now + 1'000'000));
  timer.restart(static_cast<uint64_t>(clock.now - 1));
  auto f = from_wait_thread.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(f.get(), "refused");
  timer.stop();
  EXPECT_EQ(results.take(), (std::vector<bool>{false, true}));
}

// ---- add-on ----------------------------------------------------------------------------------

struct Addon_Results final : add_ons::IAddon_Func_Ptr {
  std::mutex m;
  std::vector<std::pair<uint32_t, std::string>> got;
  void on_download_result(uint32_t status, const com::corvelant::interfaces::IConst_String& text) override {
    std::lock_guard g(m);
    got.emplace_back(status, std::string(text.data(), text.size()));
  }
  size_t size() {
    std::lock_guard g(m);
    return got.size();
  }
};

std::string get_download(const std::string& uuid) {
  addon_pb::GetDownload request;
  request.set_addonuuid(uuid);
  request.set_currentversion(3);
  return request.SerializeAsString();
}

uint32_t request(add_ons::Addon_Service& service, const std::string& text) {
  com::corvelant::interfaces::Std_Wrapper_Const_String<const std::string> wrapped(text);
  return service.request_download(wrapped);
}

TEST(AddonService, RefusesWithoutCallbackOrRequestAndKeepsTheEarlierCallback) {
  Cloud_Fixture f;
  add_ons::Addon_Service service(f.cloud);
  Addon_Results results;
  EXPECT_EQ(request(service, get_download("a")), 1u);
  EXPECT_EQ(service.init(nullptr), 2u);
  EXPECT_EQ(request(service, get_download("a")), 1u);
  EXPECT_EQ(service.init(&results), 0u);
  EXPECT_EQ(service.init(nullptr), 2u);
  EXPECT_EQ(request(service, ""), 2u);
  EXPECT_EQ(request(service, "\xff\xff\xff"), 2u);
  EXPECT_EQ(f.peer.call_count(), 0u);
  EXPECT_EQ(request(service, get_download("a")), 0u);  // the earlier interface is still set
  ASSERT_TRUE(eventually([&] { return results.size() == 1; }));
}

TEST(AddonService, ReportsEachOutcome) {
  addon_pb::Download known;
  known.set_hosturl("https://files.invalid/a");
  known.set_currentversion(4);
  struct Case {
    const char* name;
    std::optional<Fault> fault;
    const char* uuid;
    uint32_t status;
    std::string text;
  } cases[] = {
      {"answered", std::nullopt, "known", 0, known.SerializeAsString()},
      {"answer serializes to nothing", std::nullopt, "unknown", 2, ""},
      {"too many requests", Fault::with_status(429), "known", 4, ""},
      {"server error on every server", Fault::with_status(500), "known", 3, ""},
  };
  for (const auto& c : cases) {
    Cloud_Fixture f;
    f.services.add_addon("known", known.SerializeAsString());
    add_ons::Addon_Service service(f.cloud);
    Addon_Results results;
    ASSERT_EQ(service.init(&results), 0u);
    if (c.fault) f.peer.set_fault(*c.fault);
    ASSERT_EQ(request(service, get_download(c.uuid)), 0u) << c.name;
    ASSERT_TRUE(eventually([&] { return results.size() == 1; })) << c.name;
    EXPECT_EQ(results.got[0], std::make_pair(c.status, c.text)) << c.name;
    if (c.status == 4) {  // the channel is blocked now: refused at once, still status 4
      ASSERT_EQ(request(service, get_download(c.uuid)), 0u);
      ASSERT_TRUE(eventually([&] { return results.size() == 2; }));
      EXPECT_EQ(results.got[1].first, 4u);
    }
  }
}

TEST(AddonService, AnswersToRequestsBeforeAResetAreDropped) {
  Cloud_Fixture f;
  f.services.add_addon("known", "\x28\x04");  // currentVersion = 4
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> served{0};
  f.peer.on("/addon", "requestDownload", [&, released](const cvtest::account::RpcCall&) -> std::optional<std::string> {
    if (served++ == 0) released.wait();
    return std::string("\x10\x04");
  });
  add_ons::Addon_Service service(f.cloud);
  Addon_Results results;
  ASSERT_EQ(service.init(&results), 0u);
  ASSERT_EQ(request(service, get_download("known")), 0u);
  ASSERT_TRUE(eventually([&] { return served.load() == 1; }));
  service.reset();
  release.set_value();
  // The channel sends one request after another: the second answer comes after the first.
  ASSERT_EQ(request(service, get_download("known")), 0u);
  ASSERT_TRUE(eventually([&] { return results.size() == 1; }));
  f.drain();
  EXPECT_EQ(results.size(), 1u);
}

// ---- server provisioning ---------------------------------------------------------------------

TEST(ServerProvisioning, WithoutSessionNothingIsSent) {
  Cloud_Fixture f;
  f.account.set_session("");
  prov::Server_Provisioning_Service service(f.cloud.get(), &f.account);
  int called = 0;
  EXPECT_FALSE(service.spawn_voice_server("n", 8, "eu", [&](auto, auto&, auto&) { ++called; }));
  EXPECT_FALSE(service.spawn_voice_server_location("1.2.3.4", [&](auto) { ++called; }));
  EXPECT_FALSE(service.delete_spawned_voice_server("uid", [&](auto) { ++called; }));
  EXPECT_EQ(f.peer.call_count(), 0u);
  EXPECT_EQ(called, 0);
}

TEST(ServerProvisioning, SpawnsListsAndDeletes) {
  struct Spawn_Case {
    const char* name;
    std::optional<Fault> fault;
    int expected_error;
    std::string address, token;
  } spawn_cases[] = {
      {"spawned", std::nullopt, 0, "10.0.0.1:9987", "tok"},
      {"failed on every server", Fault::with_status(500), user::UNKNOWN_ERRORRETURNCODE, "", ""},
  };
  for (const auto& c : spawn_cases) {
    Cloud_Fixture f;
    f.services.set_spawn(0, "10.0.0.1:9987", "tok");
    if (c.fault) f.peer.set_fault(*c.fault);
    prov::Server_Provisioning_Service service(f.cloud.get(), &f.account);
    std::promise<std::tuple<int, std::string, std::string>> got;
    ASSERT_TRUE(service.spawn_voice_server("nick", 16, "eu", [&](int e, const std::string& a, const std::string& t) {
      got.set_value({e, a, t});
    }));
    auto fut = got.get_future();
    ASSERT_EQ(fut.wait_for(std::chrono::seconds(20)), std::future_status::ready) << c.name;
    EXPECT_EQ(fut.get(), std::make_tuple(c.expected_error, c.address, c.token)) << c.name;
    if (!c.fault) {
      auto sent = f.peer.calls().back().decoded<user::SpawnVoiceServerRequest>();
      EXPECT_EQ(sent.session(), "session-1");
      EXPECT_EQ(sent.server_nickname(), "nick");
      EXPECT_EQ(sent.requested_slots(), 16);
      EXPECT_EQ(sent.location(), "eu");
    }
  }

  const std::vector<cvtest::account::Spawn_Location> three = {
      {{"a1", "a2"}, "up", 1, 2, 3, 4}, {{"b1"}, "full", 5, 6, 7, 8}, {{"c1", "c2", "c3"}, "down", 9, 10, 11, 12}};
  struct Location_Case {
    const char* name;
    bool success;
    std::optional<Fault> fault;
    size_t expected;
  } location_cases[] = {
      {"three in order", true, std::nullopt, 3},
      {"refused", false, std::nullopt, 0},
      {"failed call", true, Fault::with_status(500), 0},
  };
  for (const auto& c : location_cases) {
    Cloud_Fixture f;
    f.services.set_locations(c.success, three);
    if (c.fault) f.peer.set_fault(*c.fault);
    prov::Server_Provisioning_Service service(f.cloud.get(), &f.account);
    std::promise<std::vector<prov::Spawn_Voice_Server_Location_Info>> got;
    ASSERT_TRUE(service.spawn_voice_server_location("1.2.3.4", [&](auto list) { got.set_value(std::move(list)); }));
    auto fut = got.get_future();
    ASSERT_EQ(fut.wait_for(std::chrono::seconds(20)), std::future_status::ready) << c.name;
    auto list = fut.get();
    ASSERT_EQ(list.size(), c.expected) << c.name;
    for (size_t i = 0; i < list.size(); ++i) {
      EXPECT_EQ(list[i].address, three[i].address);
      EXPECT_EQ(list[i].status, three[i].status);
      EXPECT_EQ(list[i].connected_clients, three[i].connected_clients);
      EXPECT_EQ(list[i].used_slots, three[i].used_slots);
      EXPECT_EQ(list[i].used_channels, three[i].used_channels);
      EXPECT_EQ(list[i].used_server, three[i].used_server);
    }
  }

  Cloud_Fixture f;
  f.services.set_delete_error(user::ERROR_NOT_ALLOWED);
  prov::Server_Provisioning_Service service(f.cloud.get(), &f.account);
  std::promise<int> deleted;
  ASSERT_TRUE(service.delete_spawned_voice_server("uid-7", [&](int e) { deleted.set_value(e); }));
  auto fut = deleted.get_future();
  ASSERT_EQ(fut.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(fut.get(), user::ERROR_NOT_ALLOWED);
  EXPECT_EQ(f.peer.calls().back().decoded<user::DeleteSpawnedVoiceServerRequest>().server_uid(), "uid-7");
}

}  // namespace
