// Global_Presence_Manager: signs the user in to the presence account with (account uuid, login
// hash, presence token), creates the token when the account has none, asks the account service
// for the messenger account when the presence service reports none, and resets the presence
// account for the item fallback. The token lives in the synchronised configuration item, so every
// device of the account uses the same one.
//
// States (an atomic number; every transition below is one compare-and-set):
//   0 idle          construction, set_idle
//   1 ready         mark_ready, only from 0
//   2 logging in    login_if_idle (from 0), on_sync_in_sync (from 1, 3 or 4), just before try_login
//   3 token asked   create_token
//   4 login sent    login_with_token with user id and password present; an account created or
//                   already there
// try_login does not move the state: an attempt that stops for want of a user id or password
// stays at 2 until a logout. A login is sent only when (account uuid, token) differs from the
// last one sent (a SHA-256 fingerprint; cleared by logout, permission denied, a token creation
// attempt and a created account).
//
// Threads: the account manager's callers, its worker thread (RPC completions, the sync client's
// in-sync hook, the item fallback) and the presence service's threads, which may answer on the
// calling thread. One mutex guards everything but the state; it is never held while the manager
// calls the presence service, the sync client or the cloud client. stop() (and the destructor)
// waits for a service callback under way and must not be called from one; after it nothing
// reaches the collaborators. The service, the cloud client and the sync client must outlive
// their use until stop(); the account record is held shared, so a logout may replace it.
// Logs never carry the token or the login hash.
//
// The messenger account's set-up chain (a first login): a login that finds no account asks the
// account service to make it at once; each answer "made" or "exists" logs in again at once. A
// login that still finds none, a call that failed or got an unknown answer, and a creation that
// had no session to ask with wait (account_setup_retry.h) before asking again; after the policy's
// number of attempts the chain ends: the service is told once that the set-up failed, as it is at
// once when the account service refuses. A login that succeeds, a logout, set_idle or stop ends
// the chain (a wait under way is cancelled). One creation is asked for at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "vivevuzoze_sync_client_lib/src/lib/presence/account_setup_retry.h"
#include "vivevuzoze_sync_client_lib/src/lib/presence/global_presence_service.h"

class Cryptlib;

namespace com::corvelant::mycorvelant::sync {
class ICloud_Sync;
}
namespace com::corvelant::sync {
class Sync_Client_Lib_Impl;
}
namespace com::corvelant::account {
class Account_Data;
}

namespace com::corvelant::global_presence {

using mycorvelant::global_presence::Account_Reset_Error;
using mycorvelant::global_presence::Global_Presence_Callbacks;
using mycorvelant::global_presence::Global_Presence_Error;
using mycorvelant::global_presence::Global_Presence_Service;

enum class Presence_State : uint32_t { idle = 0, ready = 1, logging_in = 2, token_requested = 3, logged_in = 4 };

class Global_Presence_Manager {
 public:
  using Cloud = mycorvelant::sync::ICloud_Sync;
  using Sync_Client = sync::Sync_Client_Lib_Impl;
  using Account = std::shared_ptr<account::Account_Data>;

  // The provider outlives the manager. A null timer: the steady one.
  explicit Global_Presence_Manager(Cryptlib& crypto, std::unique_ptr<Setup_Retry_Timer> timer = nullptr,
                                   Account_Setup_Policy policy = {});
  ~Global_Presence_Manager();
  Global_Presence_Manager(const Global_Presence_Manager&) = delete;
  Global_Presence_Manager& operator=(const Global_Presence_Manager&) = delete;

  // Keeps the collaborators and hands the service a new set of callbacks (an earlier set is
  // cleared). Starts no login.
  void init(Global_Presence_Service* service, Cloud* cloud, Account account, Sync_Client* sync);
  // Clears the callbacks (waiting for one under way) and forgets the collaborators.
  void stop();
  void set_dependencies(Cloud* cloud, Account account, Sync_Client* sync);
  void mark_ready();
  void login_if_idle();
  // The sync client's hook after a run that ended in sync.
  void on_sync_in_sync();
  void set_account_id(const std::string& account_id);
  void logout();
  void set_idle();
  // The item fallback's last step: log in with the synchronised token, or have the service reset
  // the presence account and issue a new one.
  void reset();
  void try_login();

  Presence_State state() const { return static_cast<Presence_State>(state_.load()); }
  // The creations asked for in the chain under way (answered, failed or not sent for want of a
  // session).
  uint32_t setup_creations() const;

 private:
  struct Liveness;
  struct Parts {
    Global_Presence_Service* service = nullptr;
    Cloud* cloud = nullptr;
    Account account;
    Sync_Client* sync = nullptr;
  };

  Parts parts();
  void create_token();
  void login_with_token(const std::string& token);
  void create_account();
  void on_login_result(Global_Presence_Error result);
  void on_account_reset_result(Account_Reset_Error error, std::string token);
  void on_create_account_reply(uint64_t chain, int return_code);
  // After a login found no account: asks for it now, after a wait, or ends the chain.
  void next_setup_step();
  // Counts an attempt that gave no answer to go on with, then ask_again_later.
  void retry_failed_attempt();
  // create_account after the wait for `attempts`, or the chain's end once they are the policy's.
  void ask_again_later(uint32_t attempts);
  void end_setup_chain();
  void setup_failed();
  // Writes the token into the configuration item; false (logged) when it was not stored.
  bool store_token(Sync_Client& sync, const std::string& token, bool& login_now);
  void clear_fingerprint();
  // Moves from any of `from` (a bit per state) to `to`; false when the state was none of them.
  bool move_state(uint32_t from_mask, Presence_State to);

  Cryptlib& crypto_;
  const Account_Setup_Policy policy_;
  std::atomic<uint32_t> state_{0};

  mutable std::mutex mutex_;  // guards the members below; never held while calling out
  std::string fingerprint_;
  Parts parts_;
  std::shared_ptr<Global_Presence_Callbacks> callbacks_;
  uint32_t setup_creations_ = 0;
  bool creation_asked_ = false;  // a creation's answer is awaited
  uint64_t setup_chain_ = 0;     // counts ended chains; an answer for an ended one is dropped

  std::unique_ptr<Setup_Retry_Timer> timer_;  // its calls need no lock of the manager's

  std::shared_ptr<Liveness> liveness_;
};

}  // namespace com::corvelant::global_presence
