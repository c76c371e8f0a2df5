// The cloud factory: the endpoint lists it keeps or replaces as a whole, a manager that works
// against the peers through the lists it was given, and the value objects it hands out.
#include <gmock/gmock.h>

#include <mutex>

#include "account_manager_fixture.h"
#include "account_service/cloud_services.h"
#include "factory/cloud_factory.h"
#include "services/badges_service.h"

namespace account_test {
namespace {

using com::corvelant::mycorvelant::sync::Cloud_Endpoints;

struct Factory_Deleter {
  void operator()(com::corvelant::ICorve_Cloud_Factory* f) const { f->release(); }
};
using Factory_Ptr = std::unique_ptr<com::corvelant::ICorve_Cloud_Factory, Factory_Deleter>;

Cloud_Endpoints defaults() {
  Cloud_Endpoints e;
  const std::string api = "https://api.corvelant.com";
  e.authentication = {api + "/authentication"};
  e.session = {api + "/session"};
  e.synchronization = {api + "/synchronization"};
  e.user = {api + "/user"};
  e.addon = {api + "/addon"};
  e.integration = {api + "/integration"};
  e.messenger = {api + "/messenger"};
  e.static_integration_info = {"https://services.corvelant.com/static_integration_info"};
  e.push = {"push.corvelant.com:8876"};
  return e;
}

bool same(const Cloud_Endpoints& a, const Cloud_Endpoints& b) {
  return a.authentication == b.authentication && a.session == b.session && a.synchronization == b.synchronization &&
         a.user == b.user && a.addon == b.addon && a.integration == b.integration && a.messenger == b.messenger &&
         a.static_integration_info == b.static_integration_info && a.push == b.push;
}

Cloud_Endpoints all_nine(const cvtest::account::AccountServicePeer& peer) {
  Cloud_Endpoints e = cvtest::account::endpoints_at(peer);
  e.static_integration_info = {peer.url("/static_integration_info"), "https://unused.invalid/"};
  e.push = {"127.0.0.1:1"};
  return e;
}

TEST_F(Account_Manager_Test, FactoryKeepsAllNineListsOrReplacesAll) {
  Factory_Ptr factory(com::corvelant::new_cloud_factory());
  const struct {
    const char* name;
    std::function<void(Cloud_Endpoints&)> change;
    bool replaced;
  } cases[] = {
      {"all nine", [](Cloud_Endpoints&) {}, false},
      {"push empty", [](Cloud_Endpoints& e) { e.push.clear(); }, true},
      {"user empty", [](Cloud_Endpoints& e) { e.user.clear(); }, true},
      {"static info empty", [](Cloud_Endpoints& e) { e.static_integration_info.clear(); }, true},
  };
  for (const auto& c : cases) {
    Cloud_Endpoints given = all_nine(peer);
    c.change(given);
    Cloud_Endpoints passed = given;
    std::unique_ptr<ca::IAccount_Manager> manager(factory->create_account_manager(&events, 5, -3, passed));
    ASSERT_TRUE(manager) << c.name;
    EXPECT_TRUE(same(passed, c.replaced ? defaults() : given)) << c.name;
    manager->shutdown();
  }
}

TEST_F(Account_Manager_Test, FactoryManagerServesThroughTheGivenLists) {
  Factory_Ptr factory(com::corvelant::new_cloud_factory());
  Cloud_Endpoints endpoints = all_nine(peer);
  ca::Memory_Account_Key_Memory memory;  // the owner's: the manager remembers the opened key there
  std::unique_ptr<ca::IAccount_Manager> manager(factory->create_account_manager(&events, 5, 10, endpoints, &memory));
  ASSERT_EQ(manager->create_account(text("made@example.com"), text("8chars!!"), text("n")), ca::Account_Error::no_error);
  ASSERT_TRUE(events.wait("mgmt:2"));
  ASSERT_EQ(manager->login_with_credentials(text("made@example.com"), text("8chars!!"), nullptr),
            ca::Account_Error::no_error);
  ASSERT_TRUE(events.wait("common:5"));
  const std::string uuid = service.account("made@example.com").uuid;
  EXPECT_TRUE(eventually_true([&] { return memory.opened_current_key(uuid); }));
  manager->shutdown();
  EXPECT_EQ(service.calls("addUser"), 1);
}

// The global badge list comes from the address the endpoints give, also when the nine lists are
// replaced by their defaults.
TEST_F(Account_Manager_Test, FactoryManagerFetchesTheBadgeListFromTheGivenAddress) {
  struct Lists final : com::corvelant::cloud::IBadges_Func_Ptr {
    std::mutex mutex;
    std::vector<std::string> got;
    void on_global_badge_list(uint32_t status, const std::string& list, uint64_t) override {
      std::lock_guard lock(mutex);
      got.push_back(std::to_string(status) + " " + list);
    }
    void on_user_badges(bool, const std::string&) override {}
    void on_redeem_badge_code(uint32_t, const std::string&, com::corvelant::cloud::Badge_Payload) override {}
    std::vector<std::string> delivered() {
      std::lock_guard lock(mutex);
      return got;
    }
  };
  cvtest::account::CloudServicesPeer lists;
  lists.set_list_reply({200, "Cache-Control: max-age=600\r\n", "the list"});
  Factory_Ptr factory(com::corvelant::new_cloud_factory());
  const struct {
    const char* name;
    bool complete;
  } cases[] = {{"all nine", true}, {"lists replaced by the defaults", false}};
  size_t fetched = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Cloud_Endpoints endpoints = all_nine(peer);
    if (!c.complete) endpoints.user.clear();
    endpoints.badge_list = lists.list_url();
    std::unique_ptr<ca::IAccount_Manager> manager(factory->create_account_manager(&events, 5, 10, endpoints));
    ASSERT_TRUE(manager);
    EXPECT_EQ(endpoints.badge_list, lists.list_url());
    Lists received;
    manager->get_badges_service()->init(&received, "", 0);
    EXPECT_TRUE(eventually_true([&] { return !received.delivered().empty(); }));
    EXPECT_EQ(received.delivered(), std::vector<std::string>{"0 the list"});
    EXPECT_EQ(lists.gets("/list"), ++fetched);
    manager->shutdown();
  }
}

TEST(Cloud_Factory, ValueObjects) {
  Factory_Ptr factory(com::corvelant::new_cloud_factory());
  auto* uuid = factory->create_uuid();
  ci::Std_Wrapper_String<std::string> out;
  uuid->to_text(out);
  EXPECT_EQ(std::string(out.data(), out.size()), "00000000-0000-0000-0000-000000000000");
  uuid->release();
  auto* collision = factory->create_collision();
  ci::Std_Wrapper_String<std::string> remote, local;
  remote.assign("x", 1);
  local.assign("y", 1);
  collision->get_remote(remote);
  collision->get_local(local);
  EXPECT_EQ(remote.size(), 0u);
  EXPECT_EQ(local.size(), 0u);
  collision->release();
}

}  // namespace
}  // namespace account_test
