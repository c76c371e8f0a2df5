// The account cloud the end-to-end tests run against, on one account-service peer: the sync
// service beside the login service (installed on the peer already), checking sessions with it and
// having it tell an account's other devices of a change; the login service's push notices go out
// through the push peer, which also learns every device's token; every device has a session of
// its own. Header only: a test using it links the login and sync services and the push peer.
#pragma once

#include <string>

#include "account_service/account_service_peer.h"
#include "account_service/login_service.h"
#include "account_service/sync_service.h"
#include "push_peer/push_peer.h"

namespace cvtest::account {

// The services and the push peer are used from the peer's threads until the peer stops.
inline void join_account_cloud(AccountServicePeer& peer, LoginService& login, SyncService& sync,
                               cvtest::push::Push_Peer& push) {
  sync.install(peer);
  sync.set_session_check([&login](const std::string& s) { return login.session_live(s); });
  sync.set_change_notifier([&login](const std::string& s) { login.notify_other_devices(s); });
  login.set_push_sender(push.sender());
  login.set_push_token_registrar([&push](const std::string& token) { push.add_token(token); });
  LoginService::Switches switches;
  switches.device_sessions = true;
  login.set_switches(switches);
}

}  // namespace cvtest::account
