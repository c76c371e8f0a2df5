// The messenger account of one Client_Root: it answers the account commands (login 7, logout 8,
// account-service id 11, push set-ups 12 and 14, private identities 15), owns the current Device
// and the account tables, and raises "outdated_state", "loggedout_state",
// "private_identities_updated" and "unsent_messages_not_carried". Worker thread only; no lock.
//
// A login for a new account of a name whose file exists (an account reset) leaves that file as
// it is until the back end has accepted the new account's login; only then is it set aside and
// a new file made, which records the kept one until its unsent messages are carried in.
//
// Login and logout commands run one at a time in arrival order; each is answered exactly once.
// A login derives the account's local key (Argon2id over the secret, salted with SHA-256 of the
// user name) and hands it to the Database_Manager before any account file is opened; the file's
// sealing subkey is wiped at close, and the sync manager's copy of the login data at logout.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include "messenger_client_lib/src/lib/account/Account_Dao.h"
#include "messenger_client_lib/src/lib/account/Device.h"
#include "messenger_client_lib/src/lib/account/Login_Data.h"
#include "messenger_client_lib/src/lib/errors/Log_Line.h"
#include "identity/Identity_Id.h"
#include "secret_memory/secret_bytes.h"

namespace com::corvelant::messenger::lib {

class Client_Root;

namespace account {

// True when `datacenter` is `domain` or a host below it ("<x>.<domain>"); an empty domain passes.
bool datacenter_in_domain(const std::string& datacenter, const std::string& domain);

class Account_Manager {
public:
    using Callback = std::function<void(const std::error_code&)>;

    explicit Account_Manager(Client_Root& root);
    ~Account_Manager();
    Account_Manager(const Account_Manager&) = delete;
    Account_Manager& operator=(const Account_Manager&) = delete;

    void setup_callbacks();

    // ---- login (each callback once) ----
    void do_login(Login_Data login, Callback callback);
    [[nodiscard]] std::error_code ensure_no_local_account(const std::string& username);
    void initialise_device(const std::string& username, const std::string& secret, Callback callback);
    [[nodiscard]] std::error_code handle_invalid_device(const std::string& username,
                                                        const std::string& secret);
    void handle_get_remote_private_keys_response(const std::error_code& outcome, const Login_Data& login,
                                                 Callback callback);
    void clear_server_inbox(Callback callback);

    // ---- local account set-up ----
    void do_local_account_configuration(const Login_Data& login, Callback callback);
    // `replacing`: the account's file exists and is set aside once the back end takes the login.
    void do_create_local_account(const Login_Data& login, bool replacing, Callback callback);
    void do_open_local_account(const Login_Data& login, Callback callback);
    void lookup_user(const std::string& username, const std::string& domain,
                     std::function<void(const std::error_code&, const contact::Lookup_User_Result&)> callback);
    void do_setup_private_identities(Callback callback);
    // The unsent messages of every kept file the open one records as pending, into its outbox,
    // once each; what cannot be taken stays in the kept file, and the user is told.
    void carry_over_unsent_messages(const std::string& username);

    // ---- what the back end reports, and the logout ----
    void on_server_data_available();
    void on_user_not_found();
    void do_logout(Callback callback);
    void handle_private_identity_updated(Callback callback);

    // ---- accessors for the services ----
    std::tuple<std::error_code, std::string> get_datacenter();
    std::tuple<std::error_code, std::string> get_mycorvelant_id();
    std::tuple<std::error_code, std::vector<identity::Id>> get_private_identities();
    std::tuple<std::error_code, std::vector<identity::Id>> get_private_identity_ids();
    std::tuple<std::error_code, std::vector<identity::Private_Id>> get_private_identities_and_display_names();
    bool is_private_identity(const identity::Id& id);

    // The current device's id, "" without a device.
    std::string current_device_id() const { return device_ ? device_->id() : std::string(); }
    const std::shared_ptr<Device>& device() const { return device_; }
    Account_Dao& account_dao() { return *account_dao_; }
    bool client_outdated() const { return client_outdated_; }
    bool server_version_changed() const { return server_version_changed_; }
    // Tests run the device's timers on a clock of their own.
    void set_device_timer_factory(Periodic_Timer_Factory factory) { device_timers_ = std::move(factory); }

private:
    using Command_Job = std::function<void(std::function<void()> done)>;

    // Queues a login or logout; it starts once every earlier one has answered.
    void enqueue_command(Command_Job job);
    void run_next_command();
    void replace_device(std::string id, int32_t type, std::string token, int32_t push_service);
    // Opens the account file with the login's local key in place.
    [[nodiscard]] std::error_code open_account_database(const std::string& username);
    // Closes the file, the device and the back-end connection of a login that failed before its
    // services started.
    void end_unfinished_login();
    void on_device_validity(const std::error_code& error, bool is_valid, const std::string& username,
                            const std::string& secret, const Callback& callback);
    void finish_open_local_account(const Login_Data& login, const Auth_Data& token, Callback callback);
    // The create path once the back end took the login: the file, the tokens, the identities.
    void finish_create_local_account(const std::shared_ptr<Login_Data>& login, const std::string& datacenter,
                                     Callback callback);
    void check_and_init_datacenter(const Login_Data& login, const Auth_Data& token,
                                   const std::string& datacenter, Callback callback);

    Log_Source log_;
    std::shared_ptr<Device> device_;
    std::unique_ptr<Account_Dao> account_dao_;
    Client_Root& root_;
    std::string account_name_;
    bool client_outdated_ = false;
    bool server_version_changed_ = false;

    Periodic_Timer_Factory device_timers_;
    cvplatform::Secret_Bytes local_key_;  // only while a login runs
    std::deque<Command_Job> pending_commands_;
    bool command_running_ = false;
    bool login_running_ = false;
    // Whether the running login opened the account file.
    bool login_opened_file_ = false;
    // Set by the log-out that refused credentials caused, and by a failed login that closed what it
    // opened; cleared when a login starts.
    bool refusal_logged_out_ = false;
    // Posted work holds this weakly: it finds nothing once the manager is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace account
}  // namespace com::corvelant::messenger::lib
