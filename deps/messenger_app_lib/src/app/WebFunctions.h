// The object behind the page's messenger web methods. It owns the messenger library client (from a
// login to the next logout or lost login), the push system, the pending login request, the delayed
// client shutdown and the re-login worker.
//
// Threads: web methods run on the caller's thread (the page call thread); replies, events and
// login completions on the library's worker thread; the delayed shutdown and the re-login worker
// on their own threads. Web methods reach the client through a shared reference taken under a
// short lock (client_ref_mutex_), never held across a wait. client_mutex_ serialises creating the
// client (do_login) with destroying it (the delayed shutdown). Lock order: client_mutex_ before
// client_ref_mutex_; login_mutex_ and relogin_mutex_ are never held while calling out.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "app/Program_Config.h"
#include "app/WebFunctions_Interface.h"

namespace messenger::web {

class Program_Callbacks;
class WebFunctions_MyCv;

// The result of one do_login: the code and the domain of a successful login.
struct Do_Login_Return {
    int code = 0;
    std::string domain;
    void Clear() {
        code = 0;
        domain.clear();
    }
};

// The page's "on_login" during a first login, whose messenger account the account side has the
// account service make: NOT_FOUND means the account is being set up, told once per set-up (not
// for each login of it; again after a page load, a logout or another outcome). This error ends a
// set-up that gave no account: the account service's "account creation failed" (it refused, or
// the account it said it made never appeared).
inline constexpr int kAccountSetupFailedError = 100;

// The re-login worker's wait before its n-th attempt (n from 1): 5 s more per attempt, at most 60 s.
std::chrono::seconds relogin_wait(int attempt);

class WebFunctions final : public WebFunctions_Interface {
public:
    using Login_Callback = std::function<void(int code, std::string_view text)>;

    WebFunctions(Program_Callbacks& callbacks, const Program_Config& config);
    ~WebFunctions() override;
    WebFunctions(const WebFunctions&) = delete;
    WebFunctions& operator=(const WebFunctions&) = delete;

#define CV_OVERRIDE_WEB_FUNCTION(name, Params, Return) \
    void name(const wpb::Params* params, wpb::Return* ret, const Completion& done) override;
    CV_WEB_FUNCTIONS(CV_OVERRIDE_WEB_FUNCTION)
#undef CV_OVERRIDE_WEB_FUNCTION

    void set_credentials_callback(std::function<Login_Credentials()> callback);
    void set_mycv(WebFunctions_MyCv* mycv);

    // Without a client `done` runs at once; else the client is shut down (deregistering the
    // device), "on_logout" is queued with 1100 when cancelled else 0, then `done` runs.
    void logout_client(bool cancelled, std::function<void()> done);
    // Deregisters unless keep_registration, releases the push system and destroys the client.
    // Never call it on the library's worker thread.
    void shutdown_client(bool keep_registration);
    // shutdown_client on a thread of its own one second (on the clock) after it holds
    // client_mutex_; does nothing while an earlier one has not been joined.
    void schedule_client_shutdown(bool keep_registration);
    void join_shutdown_thread();
    void schedule_relogin(const Login_Credentials& credentials, Login_Callback callback);
    void stop_relogin();

    void _login(const Login_Credentials& credentials, Login_Callback callback);
    // The account side gave up setting the messenger account up: "on_login" with
    // kAccountSetupFailedError, and the client (kept for the set-up's logins) goes a second later.
    void report_account_setup_failed();
    void do_login(const Login_Credentials& credentials, std::shared_ptr<Do_Login_Return> result,
                  std::function<void(int)> completion);
    void deregister_account();

    void _configure_general_ui_callbacks();
    void _configure_chats_ui_callbacks();
    void _configure_contacts_ui_callbacks();
    void _configure_filestorage_ui_callbacks();
    void _configure_presence_ui_callbacks();

    // The destructor's work: stop the workers and destroy the client, so that no completion the
    // library holds runs afterwards. Idempotent; the Program calls it before its method table goes.
    void stop();

    // The current client, or null while logged out. Any thread.
    std::shared_ptr<com::corvelant::messenger::lib::IMessenger_Client> get_client() const;
    Program_Callbacks& callbacks() { return *callbacks_; }
    WebFunctions_MyCv* mycv() const { return mycv_; }
    int relogin_attempts() const;
    int32_t logged_out_reason() const { return logged_out_reason_.load(); }
    void store_logged_out_reason(int32_t code) { logged_out_reason_.exchange(code); }
    std::string login_domain() const;
    Wait_Clock& clock() { return *clock_; }

    // The busy flags of the two multi-request methods (one call of each at a time).
    std::atomic<bool> invite_busy{false};
    std::atomic<bool> remove_busy{false};

private:
    void register_callback(const std::string& event_name, std::function<void(const std::shared_ptr<
                                                                   com::corvelant::messenger::lib::External_Message>&)>
                                                                   body);
    void on_push_init_reply(const std::shared_ptr<com::corvelant::messenger::lib::External_Message>& reply,
                            int32_t& error_out);
    // Waits until no web method holds the client any more, then destroys it (which stops the
    // library) on this thread.
    static void release_client(std::shared_ptr<com::corvelant::messenger::lib::IMessenger_Client> client);
    void login_completion(const Login_Credentials& credentials, const Do_Login_Return& result,
                          const Login_Callback& callback, int code);
    void clear_pending_login();
    void configure_removed_from_chat_callback();

    mutable std::mutex client_ref_mutex_;
    std::shared_ptr<com::corvelant::messenger::lib::IMessenger_Client> client_;
    std::shared_ptr<Push_System_Interface> push_system_;
    Program_Callbacks* callbacks_;
    Program_Config config_;
    std::shared_ptr<Wait_Clock> clock_;
    std::atomic<bool> ui_loaded_{false};
    mutable std::mutex login_mutex_;  // the pending request, login_domain_, credentials_callback_
    Login_Callback stored_login_callback_;
    Login_Credentials stored_credentials_;
    std::string login_domain_;
    std::atomic<bool> no_autologin_{false};
    bool account_setup_told_ = false;  // under login_mutex_: "on_login" with NOT_FOUND went out
    std::function<Login_Credentials()> credentials_callback_;
    std::mutex shutdown_thread_mutex_;
    std::unique_ptr<std::thread> shutdown_thread_;
    WebFunctions_MyCv* mycv_ = nullptr;
    std::mutex client_mutex_;
    std::atomic<int32_t> logged_out_reason_{0};
    std::atomic<bool> stopping_{false};
    std::mutex relogin_thread_mutex_;
    std::unique_ptr<std::thread> relogin_thread_;
    mutable std::mutex relogin_mutex_;
    std::condition_variable relogin_cv_;
    bool relogin_stop_ = false;  // under relogin_mutex_
    int relogin_attempts_ = 0;   // under relogin_mutex_; never reset
    std::once_flag stop_once_;
    std::mutex shutdown_wait_mutex_;
    std::condition_variable shutdown_wait_cv_;  // ends the delayed shutdown's wait at stop()
};

}  // namespace messenger::web
