// The account-service peer's messenger connector: answers requestCreateMessengerAccount on
// "/messenger" with a chosen return code for the account's session (100, creation failed, for any
// other session) and records every session it was asked with. With a creator set, the creator
// decides instead: it makes the messenger account of the session's account (a back end of its
// own) and answers the return code.
#pragma once

#include <functional>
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
  // Replaces the fixed session and return code: every request's session goes to `creator`, which
  // answers the return code. Called on the peer's threads, outside this service's lock.
  void set_creator(std::function<int(const std::string& session)> creator);

 private:
  mutable std::mutex mutex_;
  std::string session_;
  int return_code_ = 1;
  std::function<int(const std::string&)> creator_;
  std::vector<std::string> sessions_;
};

}  // namespace cvtest::account
