// The account-service peer's messenger connector: answers requestCreateMessengerAccount on
// "/messenger" with a chosen return code for the account's session (100, creation failed, for any
// other session) and records every session it was asked with.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "account_service/account_service_peer.h"

namespace cvtest::account {

class MessengerService {
 public:
  explicit MessengerService(std::string session) : session_(std::move(session)) {}
  void install(AccountServicePeer& peer);

  // The return code answered from now on (default 1, created); any number goes out as it is.
  void set_return_code(int code);
  std::vector<std::string> sessions() const;

 private:
  mutable std::mutex mutex_;
  std::string session_;
  int return_code_ = 1;
  std::vector<std::string> sessions_;
};

}  // namespace cvtest::account
