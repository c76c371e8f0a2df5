// The synchronisation service of many accounts: "/synchronization" calls go to the items of the
// account whose session they carry, each account a SyncService of its own, so that no account
// ever reads or changes another's items. A call whose session no account holds is refused as
// expired. Any thread.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "account_service/account_service_peer.h"
#include "account_service/login_service.h"
#include "account_service/sync_service.h"

namespace cvtest::account {

class AccountSync {
 public:
  // Sessions are checked with `login`, which also tells an account's other devices of a change.
  explicit AccountSync(LoginService& login) : login_(login) {}
  void install(AccountServicePeer& peer);

  // Every account's items as JSON text, and back (false, nothing changed, when the text is not
  // such a snapshot).
  std::string snapshot() const;
  bool restore(const std::string& text);
  // The items of the account `uuid` (a new, empty service when it has none yet).
  SyncService& of(const std::string& uuid);

 private:
  std::string serve(const std::string& request, bool upload);
  std::unique_ptr<SyncService> make(const std::string& uuid);

  LoginService& login_;
  mutable std::mutex mutex_;
  std::map<std::string, std::unique_ptr<SyncService>> accounts_;  // by account uuid
};

}  // namespace cvtest::account
