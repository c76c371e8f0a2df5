// The account manager's cloud services: made once on first use, reset at logout and on status
// changes, and a logout racing the services' requests (the manager lock always comes first).
#include <gtest/gtest.h>

#include "account_manager_fixture.h"
#include "account_service/cloud_services.h"
#include "accountcallbacks/hideous_callbacks.h"
#include "mycorvelant_integration_common.pb.h"
#include "mycorvelant_integration_user.pb.h"
#include "mycorvelant_user.pb.h"
#include "services/addon_service.h"
#include "services/server_provisioning_service.h"

namespace account_test {
namespace {

namespace integ = com::corvelant::mycorvelant::proto::integration;
using Registry = com::corvelant3::cv_common::Hideous_Callbacks_Registry;

class Services_Test : public Account_Manager_Test {
 protected:
  Services_Test() {
    secrets = seed("svc@example.com");
    services.install(peer);
    services.set_list_reply({200, "Cache-Control: max-age=600\r\n", "list"});
    integ::IntegrationUserData data;
    auto* e = data.add_integrations();
    e->set_type(integ::TWITCH);
    e->set_integration_id("i1");
    e = data.add_integrations();
    e->set_type(integ::TEST_INTEGRATION);
    e->set_integration_id("i2");
    services.set_user_status(integ::INTEGRATION_ERROR_OK, data.SerializeAsString());
  }
  std::unique_ptr<ca::Account_Manager_Impl> signed_in() {
    auto manager = make();
    sign_in(*manager, secrets);
    services.set_session(service.account(secrets.email).session);
    return manager;
  }

  struct Badge_Events final : com::corvelant::cloud::IBadges_Func_Ptr {
    std::atomic<int> lists{0}, user{0}, redeemed{0};
    void on_global_badge_list(uint32_t, const std::string&, uint64_t) override { ++lists; }
    void on_user_badges(bool, const std::string&) override { ++user; }
    void on_redeem_badge_code(uint32_t, const std::string&, com::corvelant::cloud::Badge_Payload) override {
      ++redeemed;
    }
  };

  Account_Secrets secrets;
  cvtest::account::CloudServicesPeer services;
};

TEST_F(Services_Test, MadeOnceAndResetAtLogout) {
  auto manager = signed_in();
  EXPECT_NE(manager->get_addon_service(), nullptr);
  EXPECT_EQ(manager->get_addon_service(), manager->get_addon_service());
  EXPECT_EQ(manager->get_badges_service(), manager->get_badges_service());
  EXPECT_EQ(manager->get_server_provisioning_service(), manager->get_server_provisioning_service());
  auto* integration = manager->get_integration_service();
  ASSERT_NE(integration, nullptr);
  EXPECT_EQ(integration, manager->get_integration_service());

  std::mutex m;
  std::vector<std::string> types;
  auto collect = [&](const std::string& t) {
    std::lock_guard g(m);
    types.push_back(t);
  };
  integration->get_serialized_client_integrations(collect);
  ASSERT_TRUE(eventually_true([&] {
    std::lock_guard g(m);
    return types.size() == 1;
  }));
  EXPECT_EQ(types[0], "1;100");
  const size_t asked = peer.calls().size();
  integration->get_serialized_client_integrations(collect);  // cached: no request
  EXPECT_EQ(types.size(), 2u);
  EXPECT_EQ(peer.calls().size(), asked);

  // The voice library reaches the same service through its registry.
  ASSERT_TRUE(Registry::instance().get_serialized_user_integration_types(collect));
  EXPECT_EQ(types.size(), 3u);

  // Logout drops the per-login data: without a session nothing is asked and nothing answers.
  manager->logout();
  ASSERT_TRUE(events.wait("status:0"));
  integration->get_serialized_client_integrations(collect);
  EXPECT_EQ(types.size(), 3u);

  // The badges service asks for the user's badges with the manager's session only.
  Badge_Events badge_events;
  auto* badges = manager->get_badges_service();
  badges->init(&badge_events, "", 0);
  EXPECT_FALSE(badges->request_user_badges());
}

TEST_F(Services_Test, ARedeemedCodeSignsInAgain) {
  services.add_code("GOOD", {true, 0, "badge-1"});
  auto manager = signed_in();
  Badge_Events badge_events;
  auto* badges = manager->get_badges_service();
  badges->init(&badge_events, "", 0);
  const int checks = service.calls("session") + service.calls("login");
  ASSERT_TRUE(badges->redeem_badge_code("GOOD", nullptr));
  ASSERT_TRUE(eventually_true([&] { return badge_events.redeemed.load() == 1; }));
  ASSERT_TRUE(eventually_true([&] { return service.calls("session") + service.calls("login") > checks; }));
}

TEST_F(Services_Test, ALogoutRacingServiceRequestsNeverDeadlocks) {
  auto manager = signed_in();
  Badge_Events badge_events;
  auto* badges = manager->get_badges_service();
  badges->init(&badge_events, "", 0);
  auto* integration = manager->get_integration_service();
  integ::UserIntegrationSubscriptionInfoRequestData data;
  data.set_signature("sig");
  const std::string request = data.SerializeAsString();

  std::atomic<bool> stop{false};
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int i = 0; i < 50 && !stop; ++i) {
      manager->logout();
      (void)manager->login_with_credentials(text(secrets.email), text(secrets.password), nullptr);
    }
    ++done;
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 300 && !stop; ++i) {
      (void)badges->request_user_badges();
      (void)badges->redeem_badge_code("NOPE", nullptr);
    }
    ++done;
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 300 && !stop; ++i) {
      (void)Registry::instance().request_user_subscription_info(request, [](const std::string&, uint32_t) {});
      integration->request_user_integration_information();
    }
    ++done;
  });
  const bool finished = eventually_true([&] { return done.load() == 3; });
  stop = true;
  if (!finished) {
    for (auto& t : threads) t.detach();
    manager.release();  // its threads may still hold its locks
    FAIL() << "lock-order deadlock";
  }
  for (auto& t : threads) t.join();
  manager->shutdown();
}

}  // namespace
}  // namespace account_test
