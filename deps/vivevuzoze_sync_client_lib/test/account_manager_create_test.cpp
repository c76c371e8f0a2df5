// Account creation and the password and user-name changes against the account-service peer:
// what the page may pass, what the service answers (hostile answers included), and what stays
// stored when a change fails.
#include <gmock/gmock.h>

#include <thread>

#include "account_manager_fixture.h"
#include "log_capture.h"

namespace account_test {
namespace {

using ca::Account_Error;
namespace enc = com::corvelant::sync::encryption;

// A refusal, or a transport failure, as the peer produces it.
struct Refusal {
  const char* name;
  std::optional<int> error_code;  // the service refuses with this (0: none at all)
  int http_status;                // else the transport fails with this status
  std::string reported;
};

const Refusal refusals[] = {
    {"no code", 0, 0, "mgmt:1"},        {"session expired", 109, 0, "mgmt:1"}, {"code invalid", 110, 0, "mgmt:1"},
    {"113", 113, 0, "mgmt:1"},          {"123", 123, 0, "mgmt:1"},            {"undeclared", 999, 0, "mgmt:1"},
    {"login failed", 104, 0, "mgmt:6"}, {"name taken", 108, 0, "mgmt:14"},    {"server error", {}, 500, "mgmt:0"},
    // Last: the client blocks the service after it, and the blocked calls report the same.
    {"bad gateway", {}, 502, "mgmt:13"},
};

TEST_F(Account_Manager_Test, CreateAccountChecksInputAndReportsTheOutcome) {
  const auto taken = seed("taken@example.com");
  auto manager = make(0);
  const std::string long_name(101, 'n');
  const struct {
    std::string email, password, name;
    Account_Error result;
    std::string reported;  // empty: nothing sent
  } cases[] = {
      {"new@example.com", "8chars!!", "n", Account_Error::no_error, "mgmt:2"},
      {"taken@example.com", "8chars!!", "n", Account_Error::no_error, "mgmt:3"},
      {"x@example.com", "7chars!", "n", Account_Error::invalid_data, ""},
      {"x@examplecom", "8chars!!", "n", Account_Error::invalid_data, ""},
      {"x@example.com", "8chars!!", "", Account_Error::invalid_data, ""},
      {"x@example.com", "8chars!!", long_name, Account_Error::invalid_data, ""},
      {"x@example.com", std::string("8chars\0!", 8), "n", Account_Error::invalid_data, ""},
  };
  for (const auto& c : cases) {
    events.clear();
    const int before = service.calls("addUser");
    EXPECT_EQ(manager->create_account(text(c.email), text(c.password), text(c.name)), c.result) << c.email;
    if (c.reported.empty()) {
      EXPECT_EQ(service.calls("addUser"), before) << c.email;
      continue;
    }
    ASSERT_TRUE(events.wait(c.reported)) << c.email;
    EXPECT_EQ(events.all(), std::vector<std::string>{c.reported}) << c.email;  // no status change, no login
  }
  const auto made = service.account("new@example.com");
  EXPECT_EQ(made.login_hash, enc::derive_login_hash("8chars!!", "new@example.com"));
  EXPECT_EQ(made.user_name, "n");
  EXPECT_EQ(service.account(taken.email).login_hash, taken.login_hash);
  EXPECT_EQ(manager->get_account_status(), ca::Account_Status::disconnected);
  manager->shutdown();
}

TEST_F(Account_Manager_Test, CreateAccountRefusals) {
  auto manager = make(0);
  for (const auto& r : refusals) {
    events.clear();
    cvtest::account::LoginService::Switches switches;
    switches.add_error = r.error_code;
    service.set_switches(switches);
    if (r.http_status) peer.push_fault(cvtest::account::Fault::with_status(r.http_status));
    ASSERT_EQ(manager->create_account(text("r@example.com"), text("8chars!!"), text("n")), Account_Error::no_error);
    ASSERT_TRUE(events.wait(r.reported)) << r.name;
    EXPECT_EQ(events.all(), std::vector<std::string>{r.reported}) << r.name;
  }
  manager->shutdown();
}

TEST_F(Account_Manager_Test, ChangePasswordChecksBeforeSending) {
  const auto s = seed("pw@example.com");
  auto manager = make(0);
  EXPECT_EQ(manager->change_password(text(s.password), text("new password"), nullptr), Account_Error::property_not_set);
  sign_in(*manager, s);
  const struct {
    std::string current, next;
    Account_Error result;
  } cases[] = {
      {s.password, "7chars!", Account_Error::invalid_data},
      {"", "new password", Account_Error::invalid_password},
      {"wrong password", "new password", Account_Error::invalid_password},
      {s.login_hash, "new password", Account_Error::invalid_password},
  };
  for (const auto& c : cases)
    EXPECT_EQ(manager->change_password(text(c.current), text(c.next), nullptr), c.result) << c.current;
  EXPECT_EQ(service.calls("updateUser"), 0);
  manager->shutdown();
}

TEST_F(Account_Manager_Test, PasswordChangeAcceptedReencryptsAndLogsIn) {
  LogCapture log;
  const auto s = seed("pwok@example.com");
  auto manager = make(0);
  sign_in(*manager, s);
  events.clear();
  const std::string next = "the new password";
  const std::string new_hash = enc::derive_login_hash(next, s.email);
  const std::string new_item_key = enc::derive_item_encryption_key(next, s.email);
  ASSERT_EQ(manager->change_password(text(s.password), text(next), nullptr), Account_Error::no_error);
  ASSERT_TRUE(events.wait("mgmt:4"));
  ASSERT_TRUE(events.wait("common:5"));  // signed in again, with the new login hash
  EXPECT_TRUE(manager->check_password(text(next)));
  EXPECT_FALSE(manager->check_password(text(s.password)));
  std::string stored_item_key;
  ASSERT_EQ(manager->account_data()->get_encryption_password(stored_item_key), Account_Error::no_error);
  EXPECT_EQ(stored_item_key, new_item_key);
  manager->shutdown();

  const auto stored = service.account(s.email);
  EXPECT_EQ(stored.login_hash, new_hash);
  enc::Encryption check;
  ASSERT_EQ(check.check_encryption_version(stored.key, new_hash, new_item_key, s.uuid), 0);
  EXPECT_EQ(check.decrypt_item(s.account_key_check_item), "an item only the account key opens");
  for (const auto& e : log.entries())
    for (const std::string& secret : {s.password, next, s.login_hash, new_hash})
      EXPECT_EQ(e.message.find(secret), std::string::npos) << e.message;
}

TEST_F(Account_Manager_Test, RefusedChangesKeepWhatIsStored) {
  const auto s = seed("pwno@example.com");
  auto manager = make(0);
  sign_in(*manager, s);
  for (const auto& r : refusals) {
    for (bool password : {true, false}) {
      events.clear();
      cvtest::account::LoginService::Switches switches;
      switches.update_without_code = r.error_code == 0;
      switches.update_error = r.error_code.value_or(0);
      service.set_switches(switches);
      if (r.http_status) peer.push_fault(cvtest::account::Fault::with_status(r.http_status));
      const Account_Error sent = password ? manager->change_password(text(s.password), text("new password"), nullptr)
                                          : manager->change_user_name(text("another name"), nullptr);
      ASSERT_EQ(sent, Account_Error::no_error) << r.name;
      ASSERT_TRUE(events.wait("mgmt:5")) << r.name;
      EXPECT_EQ(events.all(), (std::vector<std::string>{r.reported, "mgmt:5"})) << r.name << password;
    }
  }
  EXPECT_TRUE(manager->check_password(text(s.password)));
  std::string item_key, key, name;
  const auto data = manager->account_data();
  ASSERT_EQ(data->get_encryption_password(item_key), Account_Error::no_error);
  EXPECT_EQ(item_key, s.item_key);
  ASSERT_EQ(data->get_key(key), Account_Error::no_error);
  EXPECT_EQ(key, s.key);
  ASSERT_EQ(data->get_user_name(name), Account_Error::no_error);
  EXPECT_EQ(name, "user " + s.email);
  manager->shutdown();
}

TEST_F(Account_Manager_Test, UserNameChange) {
  const auto s = seed("name@example.com");
  auto manager = make(0);
  EXPECT_EQ(manager->change_user_name(text("early"), nullptr), Account_Error::not_initialized);
  sign_in(*manager, s);
  EXPECT_EQ(manager->change_user_name(text(""), nullptr), Account_Error::invalid_data);
  EXPECT_EQ(manager->change_user_name(text(std::string(101, 'x')), nullptr), Account_Error::invalid_data);
  EXPECT_EQ(service.calls("updateUser"), 0);
  events.clear();
  const std::string name(100, 'x');
  ASSERT_EQ(manager->change_user_name(text(name), nullptr), Account_Error::no_error);
  ASSERT_TRUE(events.wait("mgmt:4"));
  ASSERT_TRUE(events.wait("common:5"));
  std::string stored;
  ASSERT_EQ(manager->account_data()->get_user_name(stored), Account_Error::no_error);
  EXPECT_EQ(stored, name);
  EXPECT_EQ(service.account(s.email).user_name, name);
  manager->shutdown();
}

}  // namespace
}  // namespace account_test

namespace account_test {
namespace {

// A change whose answer comes after a logout changes nothing and reports nothing: the same
// change sent after signing in again, answered later in the same way, is the only one reported.
TEST_F(Account_Manager_Test, ChangeAnsweredAfterLogoutIsDropped) {
  const auto s = seed("stale@example.com");
  auto manager = make(0);
  sign_in(*manager, s);
  peer.push_fault({cvtest::account::Fault::silence});
  ASSERT_EQ(manager->change_user_name(text("first"), nullptr), Account_Error::no_error);
  // The silence must take the change, not the logout's session delete.
  const auto change_arrived = [&] {
    for (const auto& call : peer.calls())
      if (call.method == "updateUser") return true;
    return false;
  };
  for (int i = 0; i < 4000 && !change_arrived(); ++i) std::this_thread::sleep_for(5ms);  // bounds a hang only
  ASSERT_TRUE(change_arrived());
  manager->logout();
  ASSERT_TRUE(events.wait("status:0"));
  events.clear();
  sign_in(*manager, s);
  peer.push_fault({cvtest::account::Fault::silence});
  ASSERT_EQ(manager->change_user_name(text("second"), nullptr), Account_Error::no_error);
  ASSERT_TRUE(events.wait("mgmt:5"));
  EXPECT_EQ(events.of("mgmt").size(), 2u);  // the second change's failure, then 5
  manager->shutdown();
  std::string name;
  ASSERT_EQ(manager->account_data()->get_user_name(name), Account_Error::no_error);
  EXPECT_EQ(name, "user " + s.email);
}

}  // namespace
}  // namespace account_test
