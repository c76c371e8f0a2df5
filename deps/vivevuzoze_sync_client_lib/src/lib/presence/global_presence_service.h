// The presence service as the account manager sees it: the messenger layer signs the user in to
// the presence account with (account uuid, login hash, presence token) and reports back through a
// shared set of three callbacks.
//
// Global_Presence_Callbacks: each callback sits behind its own reader-writer lock. The service
// invokes it holding that lock shared (an empty one is skipped); the owner sets or clears it
// holding it exclusively, so a clear waits for an invocation under way and none starts after it.
// A callback must therefore never clear itself (nor call anything that does) while it runs.
// Any thread may invoke; the service's callbacks arrive on the messenger layer's threads and may
// arrive at once, on the thread that called the service.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <utility>

namespace com::corvelant::mycorvelant::global_presence {

// The result of a presence login. The service may report any number; values outside 0 to 4 are
// unknown results.
enum class Global_Presence_Error : uint32_t {
  logged_in = 0,
  no_account = 1,
  invalid_credentials = 2,
  critical = 3,
  permission_denied = 4,
};

// The result of a presence account reset; 0 is success, anything else a failure.
enum class Account_Reset_Error : uint32_t {
  success = 0,
};

class Global_Presence_Callbacks {
 public:
  using Login_Result = std::function<void(Global_Presence_Error)>;
  using Logged_Out = std::function<void()>;
  using Account_Reset_Result = std::function<void(Account_Reset_Error, std::string new_token)>;

  void set_login_result(Login_Result f) { login_result_.set(std::move(f)); }
  void set_logged_out(Logged_Out f) { logged_out_.set(std::move(f)); }
  void set_account_reset_result(Account_Reset_Result f) { account_reset_result_.set(std::move(f)); }
  void clear_login_result() { login_result_.set(nullptr); }
  void clear_logged_out() { logged_out_.set(nullptr); }
  void clear_account_reset_result() { account_reset_result_.set(nullptr); }
  // Clears the three, one after the other.
  void clear_all() {
    clear_login_result();
    clear_logged_out();
    clear_account_reset_result();
  }

  // The service's side: each runs the callback when it is set; false when it is not.
  bool login_result(Global_Presence_Error result) const { return login_result_.invoke(result); }
  bool logged_out() const { return logged_out_.invoke(); }
  bool account_reset_result(Account_Reset_Error error, std::string new_token) const {
    return account_reset_result_.invoke(error, std::move(new_token));
  }

 private:
  template <class F>
  class Guarded {
   public:
    void set(F f) {
      F old;
      {
        std::unique_lock lock(mutex_);
        old = std::exchange(fn_, std::move(f));
      }
      // `old` goes here, outside the lock: what it captured may itself take locks.
    }
    template <class... A>
    bool invoke(A&&... args) const {
      std::shared_lock lock(mutex_);
      if (!fn_) return false;
      fn_(std::forward<A>(args)...);
      return true;
    }

   private:
    mutable std::shared_mutex mutex_;
    F fn_;
  };

  Guarded<Login_Result> login_result_;
  Guarded<Logged_Out> logged_out_;
  Guarded<Account_Reset_Result> account_reset_result_;
};

// Served by the messenger bridge; the account manager's presence manager is its only caller.
class Global_Presence_Service {
 public:
  virtual ~Global_Presence_Service() = default;
  // Keeps the callbacks, replacing earlier ones; every later callback goes through them.
  virtual void set_callbacks(std::shared_ptr<Global_Presence_Callbacks> callbacks) = 0;
  // Starts a login; its result arrives at the login-result callback, possibly before this returns.
  virtual void login(const std::string& user_id, const std::string& password, const std::string& token) = 0;
  virtual void logout() = 0;
  // A new random secret for the presence token; empty when the service cannot make one.
  virtual std::string create_secret() = 0;
  virtual void set_account_service_id(const std::string& account_id) = 0;
  // The next login resets the presence account; the new token arrives at the account-reset callback.
  virtual void reset_account() = 0;
  // The messenger account could not be set up: the account service refused to make it, or the
  // logins after the account service made it still found none. Said once per such end; the
  // service tells its user (the messenger view) so.
  virtual void account_setup_failed() = 0;
};

}  // namespace com::corvelant::mycorvelant::global_presence
