// The account manager's own global presence manager: the service handed over at start reaches
// the account id and the logout, and the credentials slot reads the synchronised token with the
// stored account uuid and login hash.
#include <gmock/gmock.h>

#include "account_manager_fixture.h"
#include "vivevuzoze_sync_client_lib/src/lib/presence/presence_config.h"
#include "presence_fake/presence_fake.h"

namespace account_test {
namespace {

struct Credentials {
  bool found = false;
  std::string user, password, token;
};

Credentials credentials_of(ca::Account_Manager_Impl& manager) {
  ci::Std_Wrapper_String<std::string> user, password, token;
  Credentials c;
  c.found = manager.get_global_presence_credentials(user, password, token);
  c.user.assign(user.data(), user.size());
  c.password.assign(password.data(), password.size());
  c.token.assign(token.data(), token.size());
  return c;
}

TEST_F(Account_Manager_Test, PresenceServiceAndCredentials) {
  const auto s = seed("presence@example.com");
  cvtest::presence::Presence_Fake presence;
  auto manager = make(0);
  manager->init_global_presence(&presence);
  EXPECT_FALSE(credentials_of(*manager).found);

  sign_in(*manager, s);
  ASSERT_TRUE(events.wait("status:2"));
  EXPECT_FALSE(credentials_of(*manager).found);  // no token yet
  const auto stored = com::corvelant::global_presence::store_presence_token(*manager->get_sync_client(), "tok");
  ASSERT_EQ(stored.outcome, com::corvelant::global_presence::Token_Store_Result::Outcome::stored);
  const Credentials c = credentials_of(*manager);
  EXPECT_TRUE(c.found);
  EXPECT_EQ(c.user, s.uuid);
  EXPECT_EQ(c.password, s.login_hash);
  EXPECT_EQ(c.token, "tok");

  manager->logout();
  EXPECT_FALSE(credentials_of(*manager).found);
  manager->shutdown();
  const auto seen = presence.events();
  EXPECT_THAT(seen, ::testing::Contains(::testing::StartsWith("id ")));
  EXPECT_THAT(seen, ::testing::Contains("logout"));
}

}  // namespace
}  // namespace account_test
