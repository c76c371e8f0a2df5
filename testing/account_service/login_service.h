// The account-service peer's login and user services over seeded accounts: login, session
// checks and deletes, user updates (key, backup copy, login hash, name, dropping the account-id
// data), the backup copy's download and the issue of account-id data, signed with the last key
// of a chain from the given issuer; new accounts (addUser, 101 for a taken address) start without
// a key and get a user certificate whose last block (type 6) signs their own avatar's
// description, which later logins carry. Switches make the service hostile; the expiry switch
// sends SESSION_EXPIRED through a push sender. Any thread.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "account_service/account_service_peer.h"
#include "chain_issuer/chain_issuer.h"

namespace cvtest::account {

struct Seeded_Account {
  std::string email;
  std::string login_hash;  // compared as opaque text
  std::string uuid;
  std::string user_name;
  std::string push_token;
  std::string key;          // empty for a new account
  std::string backup_copy;  // the account key under the backup key
  std::vector<std::string> permissions;
  std::string id_data;      // serialized account-id data once issued (service byte order)
  std::string user_certificate;
  std::string session;      // the current one, empty when none
  std::string avatar;       // serialized signed description of the own avatar, empty when none
};

class LoginService {
 public:
  enum class Limits { all, missing_one, unknown_id };
  struct Switches {
    std::optional<int> login_error;  // answer this ErrorCommon to a matching login (0: left out)
    bool bad_uuid = false;           // a login ok whose uuid is no uuid
    Limits limits = Limits::all;
    bool empty_push_token = false;
    std::optional<std::string> key;      // handed out in place of the stored key
    std::optional<std::string> id_data;  // handed out once, to the next login, in place of the stored data
    std::optional<int> session_error;    // answer this to every session check
    bool session_other_uuid = false;     // a session ok naming another account
    int update_error = 0;                // updateUser refuses with this ErrorReturnCode
    bool update_without_code = false;    // updateUser refuses with no error code at all
    std::optional<int> add_error;        // addUser refuses with this ErrorReturnCode (0: none set)
    // Several devices: every login opens a session of its own with a push token of its own, and
    // each stays valid until deleted.
    bool device_sessions = false;
    int new_id_error = 0;                // setNewUserPublicKey refuses with this
    bool new_id_short = false;           // setNewUserPublicKey answers a 32-byte id
    // A service that others on the machine reach: sessions and push tokens are random, not
    // counted, and a user name is one account's only (addUser and updateUser refuse a taken one).
    bool durable = false;
  };

  // Account-id data is signed with the last key of a chain `issuer` issues, whose last block is
  // valid for `signer_valid_seconds` from now.
  explicit LoginService(chain_issuer::Chain_Issuer& issuer, int64_t signer_valid_seconds = 30 * 86400);

  // Serves the login service on "/authentication" and "/session" and the user service on "/user".
  void install(AccountServicePeer& peer);
  void seed(Seeded_Account account);
  Seeded_Account account(const std::string& email) const;
  void set_switches(const Switches& switches);
  // The sender the expiry switch uses (a push peer's sender()).
  void set_push_sender(std::function<bool(const std::string& token, const std::string& payload)> sender);
  // Ends the account's session and pushes SESSION_EXPIRED to its token; false when not sent.
  bool expire_session(const std::string& email);
  // Re-issues the signing chain with its last block valid for `seconds` from now.
  void reissue_signer(int64_t seconds);
  // With device sessions: the registrar learns each push token handed out (a push peer's
  // add_token); the check tells a live session; the notifier pushes SYNC_DATA_CHANGED to the
  // account's tokens but the given session's (a synchronisation service's change notifier).
  void set_push_token_registrar(std::function<void(const std::string& token)> registrar);
  bool session_live(const std::string& session) const;
  // The account a current session belongs to (a device's or the account's own), none when none.
  std::optional<Seeded_Account> account_by_session(const std::string& session) const;
  void notify_other_devices(const std::string& session);
  // Signs a new own avatar of the session's account, (state, image address) pairs, under the
  // user certificate the service issued it, for its later logins, and pushes SYNC_DATA_CHANGED
  // with a relogin to every device of the account (the push sender's tokens). False when the
  // session is unknown or the account has no account id or certificate of the service's.
  bool set_own_avatar(const std::string& session, const std::vector<std::pair<int, std::string>>& images);
  // Calls served, by method name.
  int calls(const std::string& method) const;

  // The accounts and their sessions as JSON text, and back (false, nothing changed, when the text
  // is not such a snapshot). The issued user certificates' keys are not kept: an account of an
  // earlier run cannot set a new own avatar.
  std::string snapshot() const;
  bool restore(const std::string& text);

  // The signed account-id data the service would issue now (service byte order).
  std::string issue_id_data(const std::string& public_key, const std::string& encrypted_private_key,
                            uint64_t creation_time, const std::string& account_id);

 private:
  std::optional<std::string> login(const RpcCall& call);
  std::optional<std::string> session(const RpcCall& call);
  std::optional<std::string> delete_session(const RpcCall& call);
  std::optional<std::string> add_user(const RpcCall& call);
  std::optional<std::string> update_user(const RpcCall& call);
  std::optional<std::string> get_backup_key(const RpcCall& call);
  std::optional<std::string> set_new_user_public_key(const RpcCall& call);
  Seeded_Account* find_by_session(const std::string& session);  // under the lock
  bool user_name_taken(const std::string& user_name, const std::string& except_email) const;  // under the lock
  std::string issue_id_data_locked(const std::string& public_key, const std::string& encrypted_private_key,
                                   uint64_t creation_time, const std::string& account_id);

  mutable std::mutex mutex_;
  chain_issuer::Chain_Issuer& issuer_;
  chain_issuer::Issued_Chain signer_;
  std::map<std::string, Seeded_Account> accounts_;  // by e-mail
  Switches switches_;
  std::function<bool(const std::string&, const std::string&)> push_sender_;
  std::function<void(const std::string&)> token_registrar_;
  struct Device_Session {
    std::string email;
    std::string push_token;
  };
  std::map<std::string, Device_Session> device_sessions_;  // by session
  std::map<std::string, chain_issuer::Issued_Chain> user_chains_;  // by e-mail: issued user certificates
  std::map<std::string, int> calls_;
  int next_session_ = 1;
};

}  // namespace cvtest::account
