// The account manager's keys and account-id data against the account-service peer: the password
// check, a new backup key while one is pending, a right and a wrong backup key, the password
// asked for when the record lacks the item key, and the account-id data the service hands out.
#include <gmock/gmock.h>

#include <future>
#include <thread>

#include "vivevuzoze_sync_client_lib/src/lib/account/account_id.h"
#include "Account_Serializing.pb.h"
#include "account_manager_fixture.h"
#include "accountcallbacks/hideous_callbacks.h"
#include "corvelant_common_lib/src/encryption/base64.h"
#include "vivevuzoze_sync_client_lib/src/lib/encryption/encryption_impl.h"
#include "log_capture.h"
#include "mycorvelant_user.pb.h"

namespace account_test {
namespace {

using ca::Account_Error;
namespace pb = com::corvelant::mycorvelant::proto;

pb::MyCorvelantIdData id_data_of(const cvtest::account::Seeded_Account& account) {
  pb::MyCorvelantIdData data;
  data.ParseFromString(account.id_data);
  return data;
}

TEST_F(Account_Manager_Test, CheckPasswordTakesOnlyThePassword) {
  const auto s = seed("check@example.com");
  auto manager = make(0);
  sign_in(*manager, s);
  const struct {
    std::string text;
    bool accepted;
  } cases[] = {{s.password, true}, {s.login_hash, false}, {"wrong", false}, {"", false}};
  for (const auto& c : cases) EXPECT_EQ(manager->check_password(text(c.text)), c.accepted) << c.text;
  EXPECT_EQ(manager->request_new_backup_key(text(s.login_hash), nullptr), Account_Error::invalid_password);
  manager->shutdown();
}

// While a new backup key's text has not been reported, another request says so (8) instead of
// answering 0 for a key that never comes.
TEST_F(Account_Manager_Test, NewBackupKeyWhileOneIsPending) {
  const auto s = seed("pending@example.com");
  auto manager = make(0);
  sign_in(*manager, s);
  std::promise<void> release;
  auto released = release.get_future().share();
  peer.on("/user", "updateUser", [&](const cvtest::account::RpcCall&) -> std::optional<std::string> {
    released.wait();
    pb::user::ReturnCode reply;
    reply.set_success(true);
    return reply.SerializeAsString();
  });
  EXPECT_EQ(manager->request_new_backup_key(text(s.password), nullptr), Account_Error::no_error);
  EXPECT_EQ(manager->request_new_backup_key(text(s.password), nullptr), Account_Error::in_process);
  release.set_value();
  ASSERT_TRUE(events.wait("text:4"));
  ASSERT_EQ(events.texts().size(), 1u);
  EXPECT_FALSE(events.texts()[0].empty());
  EXPECT_EQ(manager->request_new_backup_key(text(s.password), nullptr), Account_Error::no_error);
  ASSERT_TRUE(events.wait("text:4", 2));
  manager->shutdown();
}

// A backup key is tried apart from the shared key: a wrong one leaves the items readable and
// uploads nothing; the right one is installed and uploaded.
TEST_F(Account_Manager_Test, BackupKeyRightAndWrong) {
  const auto s = seed("backup@example.com");
  const auto other = seed("backup-other@example.com");
  auto manager = make(0);
  sign_in(*manager, s);
  auto readable = [&] {
    return manager->encryption()->decrypt_item(s.account_key_check_item) == "an item only the account key opens";
  };
  ASSERT_TRUE(readable());
  EXPECT_EQ(manager->use_backup_key(text(""), nullptr), Account_Error::invalid_data);

  const int uploads = service.calls("updateUser");
  // Not stored yet: fetched first, then tried.
  EXPECT_EQ(manager->use_backup_key(text(other.backup_text), nullptr), Account_Error::request_triggered);
  ASSERT_TRUE(events.wait("mgmt:8"));
  EXPECT_TRUE(readable());
  // Stored now: tried at once.
  for (const std::string& wrong : {other.backup_text, std::string("not base64 at all"), s.login_hash}) {
    EXPECT_EQ(manager->use_backup_key(text(wrong), nullptr), Account_Error::invalid_data);
    EXPECT_TRUE(readable());
  }
  EXPECT_EQ(service.calls("updateUser"), uploads);

  EXPECT_EQ(manager->use_backup_key(text(s.backup_text), nullptr), Account_Error::no_error);
  ASSERT_TRUE(events.wait("common:5", 2));  // the upload's success signs in again
  EXPECT_EQ(service.calls("updateUser"), uploads + 1);
  EXPECT_TRUE(readable());
  manager->shutdown();
}

// The backup copy fetched first, then the right key: 9 reported, the key uploaded. An upload the
// service refuses as "key already present" logs out.
TEST_F(Account_Manager_Test, BackupKeyAfterDownloadAndKeyAlreadyPresent) {
  const auto s = seed("download@example.com");
  auto manager = make(0);
  sign_in(*manager, s);
  const int uploads = service.calls("updateUser");
  EXPECT_EQ(manager->use_backup_key(text(s.backup_text), nullptr), Account_Error::request_triggered);
  ASSERT_TRUE(events.wait("mgmt:9"));
  ASSERT_TRUE(events.wait("common:5", 2));
  EXPECT_EQ(service.calls("updateUser"), uploads + 1);

  LogCapture log;
  cvtest::account::LoginService::Switches sw;
  sw.update_error = 113;
  service.set_switches(sw);
  EXPECT_EQ(manager->use_backup_key(text(s.backup_text), nullptr), Account_Error::request_triggered);
  ASSERT_TRUE(events.wait("status:0"));
  manager->shutdown();
  for (const char* line : {"key already present", "critical account error occured, account data invalid",
                           "force logout"})
    EXPECT_TRUE(log.has(LogLevel_ERROR, "", line)) << line;
  EXPECT_TRUE(manager->get_session().empty());
  service.set_switches({});
}

// After a start that resumed the kept record (no login reply), the backup key is checked against
// the account-id private key the record holds: the right key is taken (9), a wrong one is not (8).
// Each case resumes a record of its own: taking the right key uploads it and signs in again, which
// replaces the session an earlier record holds.
TEST_F(Account_Manager_Test, BackupKeyAfterAResumedSession) {
  const auto s = seed("resumed@example.com");
  const auto other = seed("resumed-other@example.com");
  const struct {
    const char* name;
    std::string key;
    const char* event;
  } cases[] = {{"right", s.backup_text, "mgmt:9"}, {"wrong", other.backup_text, "mgmt:8"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events.clear();
    std::string record;
    {
      auto manager = make(0);
      manager->set_allow_unencrypted_record(true);
      sign_in(*manager, s);
      ci::Std_Wrapper_String<std::string> exported;
      ASSERT_EQ(manager->export_account_data(exported), Account_Error::no_error);
      record = exported.str();
      manager->shutdown();
    }
    events.clear();
    auto manager = make(0);
    manager->set_allow_unencrypted_record(true);
    ASSERT_EQ(manager->login_with_account_data(text(record), nullptr), Account_Error::no_error);
    ASSERT_TRUE(events.wait("common:2"));
    EXPECT_EQ(manager->use_backup_key(text(c.key), nullptr), Account_Error::request_triggered);
    EXPECT_TRUE(events.wait(c.event));
    manager->shutdown();
  }
}

// A key of the older version is wrapped anew and uploaded; after the upload a new backup key is
// made and its text reported.
TEST_F(Account_Manager_Test, OlderKeyVersionIsUpgraded) {
  const auto s = seed("v1@example.com", /*without_id=*/false, /*key_version=*/1);
  auto manager = make(0);
  sign_in(*manager, s);
  ASSERT_TRUE(events.wait("text:4"));
  ASSERT_TRUE(events.wait("status:3"));
  const std::string uploaded = service.account(s.email).key;
  ASSERT_FALSE(uploaded.empty());
  EXPECT_EQ(uploaded[0], '\x02');
  ASSERT_EQ(events.texts().size(), 1u);
  const std::string backup_text = events.texts()[0];
  ASSERT_TRUE(events.wait("common:5", 2));  // the upload's success signs in again

  // The service offers the version-1 key again: it is neither taken nor upgraded a second time.
  cvtest::account::LoginService::Switches sw;
  sw.key = s.key;
  sw.session_other_uuid = true;  // every session check fails: a full login follows
  service.set_switches(sw);
  events.clear();
  // A session check now fails (3); the login after it is answered with the old key. A login the
  // upgrade started may still be finishing, and a login asked for meanwhile is refused: ask again
  // until one has run.
  const auto expired_then_signed_in = [&] {
    const auto all = events.all();
    const auto expired = std::find(all.begin(), all.end(), "common:3");
    return expired != all.end() && std::find(expired, all.end(), "common:5") != all.end();
  };
  bool signed_in = false;
  for (int attempt = 0; attempt < 12 && !signed_in; ++attempt) {
    manager->relogin();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(signed_in = expired_then_signed_in()) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ASSERT_TRUE(signed_in);
  manager->shutdown();
  EXPECT_THAT(events.all(), ::testing::Not(::testing::Contains("status:3")));
  std::string kept;
  ASSERT_EQ(manager->account_data()->get_key(kept), Account_Error::no_error);
  EXPECT_EQ(kept, uploaded);
  EXPECT_EQ(service.account(s.email).key, uploaded);
  service.set_switches({});
  // The reported text opens the uploaded backup copy to the account key the upgrade kept.
  com::corvelant::sync::encryption::Encryption check;
  ASSERT_TRUE(check.restore_from_backup_key(backup_text, service.account(s.email).backup_copy));
  com::corvelant::sync::encryption::Encryption upgraded;
  ASSERT_EQ(upgraded.check_encryption_version(uploaded, s.login_hash, s.item_key, s.uuid), 0);
  std::string opened;
  EXPECT_TRUE(upgraded.decrypt_key_blob(s.encrypted_private_key, opened));
  EXPECT_TRUE(check.decrypt_key_blob(s.encrypted_private_key, opened));
}

// A device that opened its key keeps it whatever a login reply offers: the service's own key
// wrapped as version 1 (from the login hash and the uuid, which it holds), another key, an
// unknown version or none. Nothing is uploaded, and what is encrypted afterwards opens only
// under the device's key.
TEST_F(Account_Manager_Test, LoginReplyCannotReplaceTheKeyThisDeviceHolds) {
  namespace enc = com::corvelant::sync::encryption;
  const auto s = seed("held@example.com");
  enc::Encryption service_side;
  auto v1 = enc::create_encryption(1);
  const std::string service_v1 =
      "\x01" + v1->wrap(v1->random_bytes(32), service_side.derive_wrapping_key(s.login_hash, "", s.uuid, *v1, 1));
  ASSERT_EQ(service_side.check_encryption_version(service_v1, s.login_hash, "not the password", s.uuid), 2);
  enc::Encryption other_device;
  const std::string another_key = other_device.create_account_key(s.login_hash, s.item_key, s.uuid);
  ASSERT_EQ(other_device.check_encryption_version(another_key, s.login_hash, s.item_key, s.uuid), 0);
  const struct {
    const char* name;
    std::string offered;
  } cases[] = {{"the service's version 1", service_v1},
               {"another key under the password", another_key},
               {"unknown version", "\x07" + s.key.substr(1)},
               {"none", ""}};

  auto manager = make(0);
  sign_in(*manager, s);
  const int uploads = service.calls("updateUser");
  int logins = 1;
  for (const auto& c : cases) {
    cvtest::account::LoginService::Switches sw;
    sw.key = c.offered;
    sw.session_other_uuid = true;  // every session check fails: a full login follows
    service.set_switches(sw);
    manager->relogin();
    ASSERT_TRUE(events.wait("common:5", ++logins)) << c.name;
    std::string kept;
    ASSERT_EQ(manager->account_data()->get_key(kept), Account_Error::no_error);
    EXPECT_EQ(kept, s.key) << c.name;
    EXPECT_EQ(manager->get_account_status(), ca::Account_Status::connected) << c.name;

    const std::string blob = manager->encryption()->encrypt_item("written after the login");
    ASSERT_FALSE(blob.empty()) << c.name;
    EXPECT_TRUE(service_side.decrypt_item(blob).empty()) << c.name;
    EXPECT_TRUE(other_device.decrypt_item(blob).empty()) << c.name;
    enc::Encryption mine;
    ASSERT_EQ(mine.check_encryption_version(s.key, s.login_hash, s.item_key, s.uuid), 0);
    EXPECT_EQ(mine.decrypt_item(blob), "written after the login") << c.name;
  }
  manager->shutdown();
  EXPECT_EQ(service.calls("updateUser"), uploads);
  EXPECT_EQ(service.account(s.email).key, s.key);
  service.set_switches({});
}

// Logout discards the record, but not what this device knows of the account: once it opened a
// version-2 key, a later sign-in refuses a version-1 key (whose wrapping the service derives
// from what it holds), in the same manager and in a new one given the same memory (a restart).
// The service may also name a fresh account for the same e-mail, with a version-1 key of its own
// for it: that sign-in is refused with its own result. Either way nothing is uploaded, the sync
// stays off, and whatever is encrypted afterwards the service cannot open.
TEST_F(Account_Manager_Test, VersionOneKeyRefusedAfterLogoutOnceVersionTwoWasOpened) {
  namespace enc = com::corvelant::sync::encryption;
  struct Case {
    bool restart;
    bool new_uuid;
    const char* email;
  };
  for (const Case c : {Case{false, false, "again@example.com"}, Case{true, false, "restart@example.com"},
                       Case{false, true, "again-new-uuid@example.com"},
                       Case{true, true, "restart-new-uuid@example.com"}}) {
    SCOPED_TRACE(c.email);
    const auto s = seed(c.email);
    ca::Memory_Account_Key_Memory memory;
    key_memory = &memory;
    auto manager = make(0);
    sign_in(*manager, s);
    ASSERT_TRUE(manager->encryption()->has_active_key());
    manager->logout();
    if (c.restart) {
      manager->shutdown();
      manager = make(0);
    }
    const int uploads = service.calls("updateUser");

    // The service's choice: the same account, or a fresh uuid under the same e-mail.
    std::string uuid = s.uuid;
    if (c.new_uuid) {
      com::corvelant::sync::UUID fresh;
      fresh.generate();
      uuid = fresh.to_string();
    }
    enc::Encryption service_side;
    auto v1 = enc::create_encryption(1);
    const std::string service_v1 =
        "\x01" + v1->wrap(v1->random_bytes(32), service_side.derive_wrapping_key(s.login_hash, "", uuid, *v1, 1));
    ASSERT_EQ(service_side.check_encryption_version(service_v1, s.login_hash, "not the password", uuid), 2);
    auto chosen = service.account(s.email);
    chosen.uuid = uuid;
    if (c.new_uuid) chosen.key = service_v1;
    service.seed(chosen);
    cvtest::account::LoginService::Switches sw;
    sw.key = service_v1;
    service.set_switches(sw);
    events.clear();
    LogCapture log;
    sign_in(*manager, s, c.new_uuid ? "common:13" : "common:5");
    std::string kept;
    (void)manager->account_data()->get_key(kept);
    EXPECT_NE(kept, service_v1);
    if (c.new_uuid) {
      EXPECT_EQ(manager->get_account_status(), ca::Account_Status::disconnected);
      EXPECT_TRUE(log.contains("login reply names another account than this device opened under the e-mail"));
    } else {
      EXPECT_EQ(manager->get_account_status(), ca::Account_Status::connected);
      EXPECT_TRUE(eventually_true([&] {
        return manager->get_sync_client()->status() == com::corvelant::sync::Sync_Status::sync_deactivated;
      }));
      EXPECT_TRUE(log.contains("login reply offers an older account key than this device opened"));
    }

    // Encrypted afterwards: nothing, or nothing the service opens.
    const std::string blob = manager->encryption()->encrypt_item("written after the second login");
    if (!blob.empty()) {
      EXPECT_TRUE(service_side.decrypt_item(blob).empty());
    }
    manager->shutdown();
    EXPECT_THAT(events.all(), ::testing::Not(::testing::Contains("status:3")));
    EXPECT_EQ(service.calls("updateUser"), uploads);
    EXPECT_EQ(service.account(s.email).key, c.new_uuid ? service_v1 : s.key);
    service.set_switches({});
    key_memory = nullptr;
    events.clear();
  }
}

// The first login of a new account: a key is made and uploaded with its backup copy, the backup
// key's text is reported, and account-id data is asked for once the key is on the service.
TEST_F(Account_Manager_Test, NewAccountGetsKeyBackupAndAccountId) {
  const auto s = seed("new@example.com", /*without_id=*/true);
  auto fresh = service.account(s.email);
  fresh.key.clear();
  fresh.backup_copy.clear();
  service.seed(fresh);
  auto manager = make(0);
  sign_in(*manager, s);
  ASSERT_TRUE(events.wait("text:4"));
  ASSERT_TRUE(events.wait("status:2"));
  for (int i = 0; i < 2000 && manager->get_account_id().empty(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(manager->is_account_data_complete());
  manager->shutdown();
  const auto stored = service.account(s.email);
  ASSERT_FALSE(stored.key.empty());
  EXPECT_EQ(stored.key[0], '\x02');
  EXPECT_FALSE(stored.id_data.empty());
  EXPECT_EQ(manager->get_account_id(), id_data_of(stored).my_corvelant_id());
  com::corvelant::sync::encryption::Encryption check;
  ASSERT_EQ(events.texts().size(), 1u);
  EXPECT_TRUE(check.restore_from_backup_key(events.texts()[0], stored.backup_copy));
  EXPECT_EQ(events.of("status").front(), "status:1");
  EXPECT_THAT(events.of("status"), ::testing::Contains("status:3"));
}

// A record without the item key: the owner is asked for the password until the right one comes.
// A version-1 key is not even opened before that (its wrapping the service could have made), and
// is upgraded once the password is there.
TEST_F(Account_Manager_Test, PasswordAskedWhenTheItemKeyIsMissing) {
  for (const int version : {2, 1}) {
    SCOPED_TRACE(version);
    const auto s = seed("asked-v" + std::to_string(version) + "@example.com", false, version);
    std::string record;
    {
      auto manager = make(0);
      manager->set_allow_unencrypted_record(true);
      sign_in(*manager, s);
      if (version == 1) {  // the upgrade and its sign-in are over before the record is taken
        ASSERT_TRUE(events.wait("text:4"));
        ASSERT_TRUE(events.wait("common:5", 2));
      }
      ci::Std_Wrapper_String<std::string> exported;
      ASSERT_EQ(manager->export_account_data(exported), Account_Error::no_error);
      manager->shutdown();
      com::corvelant::account::proto::Account_Data parsed;
      ASSERT_TRUE(parsed.ParseFromString(exported.str()));
      parsed.clear_encryption_password();
      parsed.set_key(s.key);  // as written before any upgrade
      record = parsed.SerializeAsString();
    }
    events.clear();
    auto manager = make(0);
    manager->set_allow_unencrypted_record(true);
    ASSERT_EQ(manager->login_with_account_data(text(record), nullptr), Account_Error::no_error);
    ASSERT_TRUE(events.wait("password"));
    EXPECT_TRUE(events.wait("status:4"));
    EXPECT_FALSE(manager->encryption()->has_active_key());
    EXPECT_FALSE(manager->set_password_from_user(text("wrong")));
    ASSERT_TRUE(events.wait("password", 2));
    EXPECT_FALSE(manager->encryption()->has_active_key());
    EXPECT_THAT(events.all(), ::testing::Not(::testing::Contains("status:3")));
    EXPECT_TRUE(manager->set_password_from_user(text(s.password)));
    for (int i = 0; i < 2000 && !manager->encryption()->has_active_key(); ++i) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(manager->encryption()->has_active_key());
    if (version == 1) {
      EXPECT_TRUE(events.wait("status:3"));
    }
    manager->shutdown();
    events.clear();
  }
}

// ---- account-id data --------------------------------------------------------------------------


struct Id_Case {
  const char* name;
  std::function<void(pb::MyCorvelantIdData&, Account_Manager_Test&, const Account_Secrets&)> change;
  int64_t signer_seconds;  // the seeded data's signing chain is valid this long
  bool kept;               // the handed-out data is stored as it was
  int renewals;            // setNewUserPublicKey calls
  const char* log_line;
};

class Account_Id_Test : public Account_Manager_Test {
 public:
  using Account_Manager_Test::revocation;
  using Account_Manager_Test::service;
};

TEST_F(Account_Id_Test, CheckedAndRenewed) {
  const int64_t day = 86400;
  const Id_Case cases[] = {
      {"valid", nullptr, 30 * day, true, 0, nullptr},
      {"expires in 9 days and an hour", nullptr, 9 * day + 3600, true, 0, nullptr},
      {"expires in 8 days 23 hours", nullptr, 9 * day - 3600, false, 1,
       "current mycvid data expires within 10 days - request new"},
      {"signature of 64 bytes",
       [](pb::MyCorvelantIdData& d, auto&, auto&) { d.set_public_signature(d.public_signature().substr(0, 64)); },
       30 * day, false, 1, "current mycvid data is invalid - request new"},
      {"signature of 2113 bytes",
       [](pb::MyCorvelantIdData& d, auto&, auto&) { d.mutable_public_signature()->resize(2113, 'x'); }, 30 * day,
       false, 1, "current mycvid data is invalid - request new"},
      {"id of 32 bytes", [](pb::MyCorvelantIdData& d, auto&, auto&) { d.mutable_my_corvelant_id()->resize(32); },
       30 * day, false, 1, "current mycvid data is invalid - request new"},
      {"id starting with 2", [](pb::MyCorvelantIdData& d, auto&, auto&) { (*d.mutable_my_corvelant_id())[0] = 2; },
       30 * day, false, 1, "current mycvid data is invalid - request new"},
      {"creation time changed",
       [](pb::MyCorvelantIdData& d, auto&, auto&) { d.set_account_creation_time(d.account_creation_time() + 1); },
       30 * day, false, 1, "current mycvid data is invalid - request new"},
      {"signed under another root",
       [](pb::MyCorvelantIdData& d, auto&, auto&) {
         chain_issuer::Chain_Issuer stranger;
         const auto chain = stranger.issue({{0, "account id signer", 1, 4102444800}});
         std::string field = d.public_signature().substr(0, 64);
         field.append(chain.bytes.begin(), chain.bytes.end());
         d.set_public_signature(field);
       },
       30 * day, false, 1, "current mycvid data is invalid - request new"},
      {"public key revoked",
       [](pb::MyCorvelantIdData& d, Account_Manager_Test& t, auto&) {
         static_cast<Account_Id_Test&>(t).revocation.revoke(d.user_public_key());
       },
       30 * day, false, 1, "current mycvid data is invalid - request new"},
      {"private key that does not open",
       [](pb::MyCorvelantIdData& d, auto&, auto&) {
         d.mutable_user_private_key()->set_encrypted_user_private_key(std::string(80, 'z'));
       },
       30 * day, false, 0, "current mycvid data is invalid - blocked to request new"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    events.clear();
    service.reissue_signer(c.signer_seconds);
    const std::string email = std::string("id-") + std::to_string(&c - cases) + "@example.com";
    const auto s = seed(email);
    service.reissue_signer(30 * day);  // what a renewal gets
    auto handed_out = id_data_of(service.account(email));
    if (c.change) c.change(handed_out, *this, s);
    cvtest::account::LoginService::Switches sw;
    sw.id_data = handed_out.SerializeAsString();
    service.set_switches(sw);
    const int renewals = service.calls("setNewUserPublicKey");
    auto manager = make(0);
    sign_in(*manager, s);
    if (c.renewals) {
      ASSERT_TRUE(events.wait("common:5", 2));  // the renewal's login
      EXPECT_EQ(manager->get_account_id(), service.account(email).id_data.empty()
                                               ? std::string()
                                               : id_data_of(service.account(email)).my_corvelant_id());
    }
    manager->shutdown();
    EXPECT_EQ(service.calls("setNewUserPublicKey") - renewals, c.renewals);
    if (c.kept) {
      EXPECT_EQ(manager->get_account_id(), handed_out.my_corvelant_id());
    }
    if (c.log_line) {
      EXPECT_TRUE(log.has(LogLevel_INFO, "", c.log_line));
    }
    if (!c.kept && !c.renewals) {
      EXPECT_TRUE(manager->get_account_id().empty());
    }
    service.set_switches({});
  }
}

// The stored record keeps the creation time with its bytes reversed; data that stops verifying
// is refused by get_account_id_data, and a revocation-list download starts a renewal.
TEST_F(Account_Id_Test, StoredOrderRevocationAndRenewalAnswers) {
  const auto s = seed("order@example.com");
  auto manager = make(0);
  manager->set_allow_unencrypted_record(true);
  sign_in(*manager, s);
  const auto issued = id_data_of(service.account(s.email));
  ci::Std_Wrapper_String<std::string> exported;
  ASSERT_EQ(manager->export_account_data(exported), Account_Error::no_error);
  com::corvelant::account::proto::Account_Data record;
  ASSERT_TRUE(record.ParseFromString(exported.str()));
  EXPECT_EQ(record.mycorvelantid_data().account_creation_time(), __builtin_bswap64(issued.account_creation_time()));

  ci::Std_Wrapper_String<std::string> out;
  ASSERT_EQ(manager->get_account_id_data(out), Account_Error::no_error);
  EXPECT_FALSE(out.str().empty());

  revocation.revoke(issued.user_public_key());
  ci::Std_Wrapper_String<std::string> untouched("before");
  EXPECT_EQ(manager->get_account_id_data(untouched), Account_Error::invalid_data);
  EXPECT_EQ(untouched.str(), "before");

  // The voice library's call-back after a list download: a renewal, then a login with new data.
  const int renewals = service.calls("setNewUserPublicKey");
  EXPECT_TRUE(com::corvelant3::cv_common::Hideous_Callbacks_Registry::instance().check_account_id_data(0));
  ASSERT_TRUE(events.wait("common:5", 2));
  EXPECT_EQ(service.calls("setNewUserPublicKey"), renewals + 1);
  EXPECT_NE(manager->get_account_id_data(out), Account_Error::invalid_data);
  manager->shutdown();
}

// A request for new account-id data that goes unanswered (the service fails it once) is sent
// again after a back-off wait, and its answer then signs the account in with the data.
TEST_F(Account_Id_Test, AnUnansweredRenewalIsAskedAgainAfterABackOff) {
  LogCapture log;
  const auto s = seed("late@example.com", /*without_id=*/true);
  peer.on("/user", "setNewUserPublicKey", [&](const cvtest::account::RpcCall&) -> std::optional<std::string> {
    service.install(peer);  // the next request meets the service again
    return std::nullopt;    // not answered (404)
  });
  auto manager = make(0);
  sign_in(*manager, s);
  ASSERT_TRUE(id_timer->wait_count(1));
  EXPECT_EQ(id_timer->all(), std::vector<int64_t>{5});
  EXPECT_TRUE(log.contains("set_new_mycorvelant_id returned connection error"));
  EXPECT_TRUE(manager->get_account_id().empty());
  EXPECT_EQ(service.calls("setNewUserPublicKey"), 0);

  id_timer->fire_now();
  ASSERT_TRUE(events.wait("common:5", 2));
  EXPECT_EQ(service.calls("setNewUserPublicKey"), 1);
  EXPECT_EQ(manager->get_account_id(), id_data_of(service.account(s.email)).my_corvelant_id());
  manager->shutdown();
  EXPECT_EQ(id_timer->all().size(), 1u);
}

TEST_F(Account_Id_Test, NewAccountIdAndHostileRenewalAnswers) {
  // No data yet: requested after the login, stored from the renewal, confirmed by the next login.
  {
    const auto s = seed("fresh@example.com", /*without_id=*/true);
    auto manager = make(0);
    sign_in(*manager, s);
    ASSERT_TRUE(events.wait("common:5", 2));
    EXPECT_EQ(manager->get_account_id(), id_data_of(service.account(s.email)).my_corvelant_id());
    EXPECT_TRUE(manager->is_account_data_complete());
    manager->shutdown();
  }
  // A renewal answered with a 32-byte id is refused: one request, nothing stored.
  {
    LogCapture log;
    events.clear();
    const auto s = seed("short@example.com", /*without_id=*/true);
    cvtest::account::LoginService::Switches sw;
    sw.new_id_short = true;
    service.set_switches(sw);
    auto manager = make(0);
    const int renewals = service.calls("setNewUserPublicKey");
    sign_in(*manager, s);
    for (int i = 0; i < 2000 && !log.contains("set_new_mycorvelant_id returned internal error"); ++i)
      std::this_thread::sleep_for(5ms);
    manager->shutdown();
    EXPECT_TRUE(log.contains("set_new_mycorvelant_id returned internal error"));
    EXPECT_EQ(service.calls("setNewUserPublicKey"), renewals + 1);
    EXPECT_TRUE(manager->get_account_id().empty());
    service.set_switches({});
  }
  // "Still valid on the service's side" (107): logged, and a new login fetches the data.
  {
    LogCapture log;
    events.clear();
    const auto s = seed("notallowed@example.com", /*without_id=*/true);
    peer.on("/user", "setNewUserPublicKey", [&](const cvtest::account::RpcCall&) -> std::optional<std::string> {
      // The service issues the data meanwhile, so the next login carries it.
      cvtest::account::Seeded_Account a = service.account(s.email);
      a.id_data = service.issue_id_data(s.public_key, s.encrypted_private_key, 1234, std::string(1, '\x01') + std::string(32, 'n'));
      service.seed(a);
      pb::user::NewUserPublicKeyDataResponse reply;
      reply.set_error(pb::user::ERROR_NOT_ALLOWED);
      return reply.SerializeAsString();
    });
    auto manager = make(0);
    sign_in(*manager, s);
    ASSERT_TRUE(events.wait("common:5", 2));
    manager->shutdown();
    EXPECT_TRUE(log.has(LogLevel_INFO, "", "tried to update mycvid data but still valid on mycv server side"));
    EXPECT_TRUE(log.has(LogLevel_INFO, "", "do a login to get the mycvid on server side"));
    EXPECT_EQ(manager->get_account_id(), std::string(1, '\x01') + std::string(32, 'n'));
  }
}

}  // namespace
}  // namespace account_test
