/*
 * Builds the accounts and managers the account tests run on. Seeding derives an account's secrets
 * with the real encryption code, stores the service's share of them in the in-process login
 * service, and returns the full set to the test. The manager built afterwards reaches that service
 * through the peer, with its timers and revocation view replaced by objects the fixture owns, and
 * signing in drives it by the recorded events.
 */
#include "account_manager_fixture.h"

#include <chrono>

#include "cloud/cloud_sync.h"
#include "corvelant_common_lib/src/encryption/ed25519.h"
#include "vivevuzoze_sync_client_lib/src/lib/encryption/encryption_impl.h"
#include "vivevuzoze_sync_lib/src/lib/push/push_wrapper.h"

namespace account_test {

chain_issuer::Chain_Issuer& test_root() { return chain_issuer::process_test_root(); }

Account_Manager_Test::Account_Manager_Test() { service.install(peer); }

Account_Manager_Test::~Account_Manager_Test() = default;

Account_Secrets Account_Manager_Test::seed(const std::string& email, bool without_id, int key_version) {
  namespace enc = com::corvelant::sync::encryption;
  Account_Secrets s;
  s.email = email;
  s.password = "password of " + email;
  s.login_hash = enc::derive_login_hash(s.password, email);
  s.item_key = enc::derive_item_encryption_key(s.password, email);
  com::corvelant::sync::UUID uuid;
  uuid.generate();
  s.uuid = uuid.to_string();
  enc::Encryption e;
  if (key_version == 1) {
    auto v1 = enc::create_encryption(1);
    const std::string wrapping = e.derive_wrapping_key(s.login_hash, s.item_key, s.uuid, *v1, 1);
    // The first byte names the version and the wrapped 32 random bytes follow. Those bytes are
    // kept nowhere else, so `e` gets the key only through the check below; it answers 2 for this
    // older version and 0 for a current one. The items encrypted further down need that key.
    s.key = std::string(1, '\x01') + v1->wrap(v1->random_bytes(32), wrapping);
    EXPECT_EQ(e.check_encryption_version(s.key, s.login_hash, s.item_key, s.uuid), 2);
  } else {
    s.key = e.create_account_key(s.login_hash, s.item_key, s.uuid);
    EXPECT_EQ(e.check_encryption_version(s.key, s.login_hash, s.item_key, s.uuid), 0);
  }
  s.account_key_check_item = e.encrypt_item("an item only the account key opens");
  EXPECT_TRUE(e.create_backup_key(s.backup_text, s.backup_copy));
  uint8_t pub[32], priv[32];
  EXPECT_EQ(ed25519_create_key_pair(pub, priv), 0);
  s.public_key.assign(reinterpret_cast<char*>(pub), 32);
  s.private_key.assign(reinterpret_cast<char*>(priv), 32);
  s.encrypted_private_key = e.encrypt_key_blob(s.private_key);

  // The service's share: login hash, wrapped key and backup copy, but not the password, item key
  // or backup text.
  cvtest::account::Seeded_Account a;
  a.email = email;
  a.login_hash = s.login_hash;
  a.uuid = s.uuid;
  a.user_name = "user " + email;
  a.push_token = "push-token-of-" + email;
  a.key = s.key;
  a.backup_copy = s.backup_copy;
  a.permissions = {"perm.a"};
  a.user_certificate = "certificate of " + email;
  if (!without_id) {
    const auto now = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                               std::chrono::system_clock::now().time_since_epoch())
                                               .count());
    // 33 bytes: a leading 1, then 32 of id. The tests expect 32 bytes, or a leading 2, to be
    // refused.
    std::string id(1, '\x01');
    id += std::string(32, 'i');
    a.id_data = service.issue_id_data(s.public_key, s.encrypted_private_key, now, id);
  }
  service.seed(a);
  return s;
}

std::unique_ptr<ca::Account_Manager_Impl> Account_Manager_Test::make(
    uint32_t relogin_interval_seconds, std::unique_ptr<com::corvelant::push::Push_Wrapper_Base> push,
    bool real_revocation) {
  auto io = std::make_unique<boost::asio::io_context>();
  // Takes `*io` before the pointer is moved into the manager; the move leaves the context at the
  // same address.
  auto cloud = std::make_shared<com::corvelant::mycorvelant::sync::Cloud_Sync_Impl>(
      *io, cvtest::account::endpoints_at(peer), 5, cvtest::account::test_options());
  ca::Account_Manager_Options options;
  auto fake_timers = [](std::shared_ptr<Timer_State> state) {
    return [state](boost::asio::io_context& context, std::function<void()> fire) {
      std::lock_guard lock(state->mutex);
      // A later manager on the same state overwrites both fields, so `fire_now` reaches the newest
      // one.
      state->fire = std::move(fire);
      state->io = &context;
      return std::make_unique<Fake_Timer>(state);
    };
  };
  options.relogin_timer = fake_timers(timer);
  options.account_id_retry_timer = fake_timers(id_timer);
  if (!real_revocation) options.revocation = &revocation;
  options.push_login_clock = push_login_clock;
  if (push_sync_timer) options.push_sync_timer = fake_timers(push_sync_timer);
  options.key_memory = key_memory;
  return std::make_unique<ca::Account_Manager_Impl>(&events, std::move(cloud), std::move(io),
                                                    relogin_interval_seconds, std::move(push), options);
}

void Account_Manager_Test::sign_in(ca::Account_Manager_Impl& manager, const Account_Secrets& s,
                                   const std::string& result) {
  // Assertions here leave only this function. An earlier `result` still recorded satisfies the
  // wait at once, so clear the events before signing in again.
  ASSERT_EQ(manager.login_with_credentials(text(s.email), text(s.password), nullptr), ca::Account_Error::no_error);
  ASSERT_TRUE(events.wait(result));
}

}  // namespace account_test
