// A new user's way through the cloud side, built by the cloud factory on all nine lists against
// the account-service peer (login, user and synchronisation services) and the push peer: the
// account is made, signed in on two devices that synchronise, an edit on one reaches the other
// through the push reaction, and the devices start again from their exported records.
#include <gmock/gmock.h>

#include <thread>

#include "account_manager_fixture.h"
#include "account_service/account_cloud.h"
#include "account_service/sync_service.h"
#include "factory/cloud_factory.h"
#include "log_capture.h"
#include "push_peer/push_peer.h"
#include "sync_device/sync_device.h"

namespace account_test {
namespace {

namespace cs = com::corvelant::sync;
using Str = ci::Std_Wrapper_Const_String<const std::string>;
using In = ci::Std_Wrapper_IConst_Vector<ci::IConst_String, Str>;

struct Sync_Events final : public cs::ISync_Client_Lib_Func_Ptr {
  void on_sync_error(cs::Sync_Error_Type) override {}
  void on_sync_status(cs::Sync_Status) override {}
  void on_item_events(const ci::IConst_Vector<const cs::IItem_Event*>&) override {}
  void on_collision_event_Ptr(const cs::IConst_Collision&) override {}
};

// One device: its owner's events and its manager, made by the factory.
struct Device {
  Events events;
  Sync_Events sync_events;
  std::unique_ptr<ca::IAccount_Manager> manager;

  ca::Account_Manager_Impl& impl() { return static_cast<ca::Account_Manager_Impl&>(*manager); }
  cs::Sync_Client_Lib_Impl& sync() { return *manager->get_sync_client(); }
  // Builds the manager and readies its sync client with the device's local key ("" for none).
  void build(com::corvelant::ICorve_Cloud_Factory& factory, com::corvelant::mycorvelant::sync::Cloud_Endpoints e,
             const std::string& local_key) {
    manager.reset(factory.create_account_manager(&events, 5, 10, e));
    const std::vector<std::string> none;
    In stored(none);
    ASSERT_EQ(sync().init(&sync_events, stored, Str(local_key)), cs::Item_Error::no_error);
  }
  bool has_bookmark(const std::string& uuid_text) {
    cs::UUID uuid;
    (void)uuid.from_string(uuid_text);
    ci::Std_Wrapper_String<std::string> out;
    return sync().get_item(static_cast<int>(cs::Sync_Location::remote), uuid, out) == cs::Item_Error::no_error;
  }
};

template <class F>
bool eventually(F condition) {
  for (int i = 0; i < 4000; ++i) {  // bounds a hang only
    if (condition()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return condition();
}

class Account_End_To_End : public Account_Manager_Test {
 protected:
  Account_End_To_End() { cvtest::account::join_account_cloud(peer, service, sync_service, push); }
  // The peer's threads call into the members below: they stop before those go.
  ~Account_End_To_End() override { peer.http().stop(); }
  com::corvelant::mycorvelant::sync::Cloud_Endpoints endpoints() {
    auto e = cvtest::account::endpoints_at(peer);
    e.static_integration_info = {peer.url("/static_integration_info")};
    e.push = {push.target()};
    return e;
  }

  cvtest::push::Push_Peer push;
  cvtest::account::SyncService sync_service{"no fixed session"};
};

TEST_F(Account_End_To_End, NewUserTwoDevicesPushAndRestart) {
  LogCapture log;
  std::unique_ptr<com::corvelant::ICorve_Cloud_Factory, void (*)(com::corvelant::ICorve_Cloud_Factory*)> factory(
      com::corvelant::new_cloud_factory(), [](com::corvelant::ICorve_Cloud_Factory* f) { f->release(); });
  const std::string email = "newcomer@example.com", password = "a fresh password";
  const std::string key_a(32, 'a'), key_b;  // device b keeps no local key

  Device a;
  a.build(*factory, endpoints(), key_a);
  ASSERT_EQ(a.manager->create_account(text(email), text(password), text("newcomer")), ca::Account_Error::no_error);
  ASSERT_TRUE(a.events.wait("mgmt:2"));
  ASSERT_EQ(a.manager->login_with_credentials(text(email), text(password), nullptr), ca::Account_Error::no_error);
  ASSERT_TRUE(a.events.wait("text:4"));  // the key was made, with its backup key text
  ASSERT_TRUE(a.events.wait("status:2"));
  EXPECT_THAT(a.events.of("status"), ::testing::IsSupersetOf({"status:3", "status:2"}));
  ASSERT_TRUE(eventually([&] { return !a.manager->get_account_id().empty(); }));
  EXPECT_FALSE(service.account(email).key.empty());
  EXPECT_FALSE(service.account(email).id_data.empty());
  ASSERT_TRUE(push.wait_for_open_streams(1));

  Device b;
  b.build(*factory, endpoints(), key_b);
  b.impl().set_allow_unencrypted_record(true);
  ASSERT_EQ(b.manager->login_with_credentials(text(email), text(password), nullptr), ca::Account_Error::no_error);
  ASSERT_TRUE(b.events.wait("status:2"));
  EXPECT_THAT(b.events.of("status"), ::testing::Not(::testing::Contains("status:3")));  // the key opened
  EXPECT_EQ(b.manager->get_account_id(), a.manager->get_account_id());
  ASSERT_TRUE(push.wait_for_open_streams(2));

  // Device b has no sync interval: only the push reaction brings it a's bookmark.
  const auto record = cvtest::sync::bookmark(1, "shared server", "");
  ASSERT_EQ(a.sync().add_item(static_cast<int>(cs::Sync_Location::remote), Str(record.SerializeAsString())),
            cs::Item_Error::no_error);
  (void)a.sync().sync_now();
  ASSERT_TRUE(eventually([&] { return b.has_bookmark(record.item_uuid()); }));

  // Restarts from the exported records reach connected through a session check.
  ci::Std_Wrapper_String<std::string> sealed, plain;
  ASSERT_EQ(a.manager->export_account_data(sealed), ca::Account_Error::no_error);
  ASSERT_EQ(b.manager->export_account_data(plain), ca::Account_Error::no_error);
  const std::string login_hash = com::corvelant::sync::encryption::derive_login_hash(password, email);
  const std::string item_key = com::corvelant::sync::encryption::derive_item_encryption_key(password, email);
  const std::string sealed_text(sealed.data(), sealed.size());
  for (const std::string& secret : {login_hash, item_key, password})
    EXPECT_EQ(sealed_text.find(secret), std::string::npos);
  a.manager->shutdown();
  b.manager->shutdown();

  const auto warnings = [&] {
    int n = 0;
    for (const auto& e : log.entries())
      n += e.level == LogLevel_WARNING && e.message.find("account record stored unencrypted") != std::string::npos;
    return n;
  };
  const struct {
    const char* name;
    std::string local_key;
    std::string record;
    int warnings;
  } restarts[] = {{"with a local key", key_a, sealed_text, 0}, {"without", key_b, plain.str(), 1}};
  for (const auto& r : restarts) {
    const int logins = service.calls("login"), checks = service.calls("session"), warned = warnings();
    Device again;
    again.build(*factory, endpoints(), r.local_key);
    again.impl().set_allow_unencrypted_record(r.local_key.empty());
    ASSERT_EQ(again.manager->login_with_account_data(text(r.record), nullptr), ca::Account_Error::no_error) << r.name;
    ASSERT_TRUE(again.events.wait("status:2")) << r.name;
    EXPECT_EQ(service.calls("login"), logins) << r.name;
    EXPECT_GT(service.calls("session"), checks) << r.name;
    EXPECT_EQ(warnings() - warned, r.warnings) << r.name;
    again.manager->shutdown();
  }

  std::vector<std::string> secrets = {password, login_hash, item_key, key_a};
  for (const auto& t : a.events.texts()) secrets.push_back(t);  // the backup key text
  for (const auto& e : log.entries())
    for (const auto& secret : secrets) EXPECT_EQ(e.message.find(secret), std::string::npos) << e.message;
}

}  // namespace
}  // namespace account_test
