// messenger::ui::Messenger: the UI side's messenger object. It builds and owns the messenger
// application's Program, forwards page calls to it, runs one worker that polls the Program's
// callback queue and hands every record to the record handler, and is the presence service through
// which the account side logs the messenger in and out with the account's own credentials.
//
// Life: constructed (worker waiting, no Program: page calls are answered at once with the error
// text "Not initialised") -> initialised (`init` built the Program: the worker polls) -> stopping
// (destruction: stop flag, poll interrupted, worker joined, Program destroyed).
//
// Threads: `init` and destruction on the thread that builds the binding; `call_method` on the
// message-handler thread; the presence operations on the account side's threads; the record
// handler on the worker (never on the caller of `call_method`, except for "Not initialised"
// answers). Destruction never runs on the worker itself.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/Program_Interface.h"
#include "messenger_config/messenger_config.h"
#include "vivevuzoze_sync_client_lib/src/lib/presence/global_presence_service.h"

namespace messenger::ui {

// The account's messenger credentials as the account side keeps them; secrets, never logged.
struct Account_Credentials {
    std::string account_id;
    std::string login_hash;
    std::string token;
};
// Fills the credentials and returns true when the account has all three; false otherwise.
using Credentials_Query = std::function<bool(Account_Credentials&)>;
// (error, name, return id, payload) of one record.
using Record_Handler =
    std::function<void(const std::string&, const std::string&, const std::string&, const std::string&)>;
using Program_Factory =
    std::function<std::unique_ptr<messenger::app::Program_Interface>(const messenger::web::Program_Config&)>;

// The error text of page calls that come before `init` (or after a failed one).
inline constexpr const char* kNotInitialised = "Not initialised";

class Messenger final : public com::corvelant::mycorvelant::global_presence::Global_Presence_Service {
public:
    // Starts the worker, which waits for `init` or destruction. `make_program` defaults to the
    // real Program. Throws std::system_error when the thread cannot be started.
    Messenger(Record_Handler records, std::string app_data_folder, std::string executable_folder,
              std::string logs_folder, Program_Factory make_program = {});
    // Runs `shutdown`.
    ~Messenger() override;
    Messenger(const Messenger&) = delete;
    Messenger& operator=(const Messenger&) = delete;

    // Builds the Program for `config` and hands it the credentials callable; `credentials` may be
    // empty (no account side). A second call is refused (logged); a Program that cannot be built
    // leaves the messenger answering "Not initialised" and the exception reaches the caller.
    void init(const Messenger_Config& config, Credentials_Query credentials);
    // Stops the worker and destroys the Program (which stops the library first); later calls are
    // answered as before `init`. Idempotent; never on the worker itself.
    void shutdown();
    // Answered by one record with the same name and return id.
    void call_method(const std::string& name, const std::string& params, const std::string& return_id);
    // What the Program's login functions get whenever they need credentials.
    messenger::web::Login_Credentials credentials() const;

    // The presence service.
    void set_callbacks(std::shared_ptr<com::corvelant::mycorvelant::global_presence::Global_Presence_Callbacks>
                           callbacks) override;
    void login(const std::string& account_id, const std::string& login_hash, const std::string& token) override;
    void logout() override;
    std::string create_secret() override;
    void set_account_service_id(const std::string& account_id) override;
    void reset_account() override;
    void account_setup_failed() override;

    bool reset_pending() const { return reset_.load(); }

private:
    void worker_loop();
    // The Program while it exists; callers hold it for the length of their call.
    std::shared_ptr<messenger::app::Program_Interface> program() const;
    std::shared_ptr<com::corvelant::mycorvelant::global_presence::Global_Presence_Callbacks> callbacks() const;

    const std::string app_data_folder_;
    const std::string executable_folder_;
    const std::string logs_folder_;
    const Record_Handler records_;
    const Program_Factory make_program_;

    // Written once by `init` before the Program is published; read-only afterwards.
    Messenger_Config config_;
    Credentials_Query credentials_;
    bool has_config_ = false;

    // The worker waits on `changed_` until the Program is published or the stop flag is set.
    mutable std::mutex state_mutex_;
    std::condition_variable changed_;
    std::shared_ptr<messenger::app::Program_Interface> program_;  // guarded by state_mutex_
    std::atomic<bool> stop_{false};
    bool initialised_ = false;  // guarded by state_mutex_
    std::atomic<bool> reset_{false};

    // The credentials of the login that holds ("" when none): the account side may log in again
    // with the same ones, which would otherwise end a working session. Cleared by a failed login,
    // a logout (ours, the page's or the library's "on_logout") and a reset.
    std::mutex session_mutex_;
    std::string session_;  // guarded by session_mutex_
    // The credentials of a login still on its way ("" when none), and how many later logins with
    // the same ones wait for its answer.
    std::string pending_session_;  // guarded by session_mutex_
    int joined_logins_ = 0;        // guarded by session_mutex_
    void set_session(std::string credentials);

    mutable std::mutex callbacks_mutex_;
    std::shared_ptr<com::corvelant::mycorvelant::global_presence::Global_Presence_Callbacks> callbacks_;

    std::thread worker_;  // last: starts once everything above exists
};

}  // namespace messenger::ui
