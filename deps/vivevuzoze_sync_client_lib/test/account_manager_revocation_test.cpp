// A key revoked on the revocation-list service reaches the account manager through the voice
// library: its list download, the call-back it makes after each success, and the lists it
// publishes, which the manager queries. Both services sign under the one test root.
#include <gtest/gtest.h>

#include "account_manager_fixture.h"
#include "clientlib/clientlib_private.h"
#include "clientlib_api/cv3client.h"
#include "log_capture.h"
#include "revocation_peer/revocation_peer.h"

namespace account_test {
namespace {

TEST_F(Account_Manager_Test, RevokedKeyFromTheListServiceStartsARenewal) {
  LogCapture log;
  const auto s = seed("revoked@example.com");
  auto manager = make(0, {}, /*real_revocation=*/true);
  sign_in(*manager, s);
  const std::string old_id = manager->get_account_id();
  ASSERT_FALSE(old_id.empty());
  const int renewals = service.calls("setNewUserPublicKey");

  revocation_test::Revocation_List_Peer lists(std::nullopt, test_root());
  lists.set_account_ids({s.public_key});
  ClientLibPrivate::setRevocationListBaseUrl(lists.base_url());
  ClientUIFunctions ui{};
  ClientUIFunctionsRare rare{};
  ASSERT_EQ(cv3client_initClientLib(&ui, &rare, 0, nullptr, ""), 0u);
  (void)cv3client_loadClientLibCache(nullptr, 0);  // no cache: the library downloads the lists now

  const bool renewed = events.wait("common:5", 2);  // the renewal's login
  if (!renewed) {
    for (const auto& e : log.entries()) ADD_FAILURE() << e.level << " " << e.message;
  }
  ASSERT_TRUE(renewed);
  EXPECT_EQ(service.calls("setNewUserPublicKey"), renewals + 1);
  ci::Std_Wrapper_String<std::string> out;
  EXPECT_EQ(manager->get_account_id_data(out), ca::Account_Error::no_error);  // the new key is not listed
  manager->shutdown();
  cv3client_destroyClientLib();
}

}  // namespace
}  // namespace account_test
