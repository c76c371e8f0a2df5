// The login chain of the account manager: local key, lookup client, local account (a new
// account's old file set aside once the back end took its login), device with its validity
// check, services, private-key pull and key update, inbox.
// Every step's continuation is guarded: an exception ends the login with EXCEPTION (1002), and
// the login is answered exactly once.
#include <boost/asio/post.hpp>

#include <algorithm>
#include <exception>
#include <filesystem>

#include "messenger_client_lib/src/lib/account/Account_Manager.h"
#include "messenger_client_lib/src/lib/account/Answer_Once.h"
#include "messenger_client_lib/src/lib/account/Private_Data_Encryptor.h"
#include "messenger_client_lib/src/lib/account/Private_Data_Sync_Manager.h"
#include "messenger_client_lib/src/lib/errors/Client_Error_Category.h"
#include "keys/Key_Update_Service.h"
#include "root/Client_Root.h"

#include "incoming.pb.h"
#include "messages.pb.h"
#include "user_notification.pb.h"
#include "client_errors.pb.h"

namespace com::corvelant::messenger::lib::account {

namespace {
constexpr int32_t kDesktop = static_cast<int32_t>(device::Device_Type::DESKTOP);
constexpr int32_t kCvpm = static_cast<int32_t>(device::Push_Service_Type::CVPM);

// The state of one login: its data (wiped at the end) and its once-only answer.
struct Login_Run {
    Login_Data login;
    Account_Manager::Callback callback;
    ~Login_Run() { wipe(login); }
};

// A continuation of the login whose exceptions end the login instead of leaving it unanswered.
Account_Manager::Callback guarded(Log_Source& log, const std::shared_ptr<Login_Run>& run,
                                  std::function<void(const std::error_code&)> step) {
    return [&log, run, step = std::move(step)](const std::error_code& error) {
        try {
            step(error);
        } catch (const std::exception& e) {
            Log_Line(log, __FILE__, __LINE__, LOG_WARNING) << "Login step failed: " << e.what();
            run->callback(make_client_error_code(client_errors::EXCEPTION));
        }
    };
}

}  // namespace

std::error_code Account_Manager::open_account_database(const std::string& username) {
    auto* manager = root_.database_manager();
    if (const auto error = manager->set_local_key({local_key_.data(), local_key_.size()})) return error;
    if (const auto error = manager->open_account(username)) return error;
    login_opened_file_ = true;
    return {};
}

void Account_Manager::end_unfinished_login() {
    // Nothing a failed login opened stays open: the next login opens the file itself (an open
    // file would refuse it) and dials the back end with its own credentials.
    if (device_) device_->stop_timers();
    device_.reset();
    // The login has answered a refusal of its connection itself: one arriving now logs nothing out.
    refusal_logged_out_ = true;
    if (const auto error = root_.database_manager()->close_account()) {
        Log_Line(log_, __FILE__, __LINE__, LOG_WARNING) << "Failed to close the account file: " << error.value();
    }
    // Posted: what the back end's last reply posted before (its server version, which may mark the
    // client outdated) still finds the connection. The next command is posted after this.
    boost::asio::post(*root_.io_context(), [this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.expired() || login_running_ || root_.account_initialised()) return;
        root_.close_rpc();
    });
}

void Account_Manager::replace_device(std::string id, int32_t type, std::string token, int32_t push_service) {
    device_.reset();  // the old device's timers stop before the new one's start
    device_ = std::make_shared<Device>(root_, device_timers_, std::move(id), static_cast<device::Device_Type>(type),
                                       std::move(token), static_cast<device::Push_Service_Type>(push_service));
}

void Account_Manager::do_login(Login_Data login, Callback callback) {
    auto run = std::make_shared<Login_Run>();
    run->login = std::move(login);
    wipe(login);
    login_running_ = true;
    login_opened_file_ = false;
    refusal_logged_out_ = false;
    run->callback = answer_once(Callback([this, callback, alive = std::weak_ptr<bool>(alive_)](
                                             const std::error_code& error) {
        if (alive.expired()) return;
        login_running_ = false;
        local_key_ = cvplatform::Secret_Bytes();
        // A login refused because the client is too old reports that, whatever step met it. The
        // back end's refusal (FAILED_PRECONDITION) can reach the chain before the version check
        // that it also triggers has run.
        const bool outdated =
            client_outdated_ || error == make_client_error_code(client_errors::RPC_FAILED_PRECONDITION);
        // A login that failed once its services run leaves a session that a logout ends.
        if (error && login_opened_file_ && !root_.account_initialised()) end_unfinished_login();
        login_opened_file_ = false;
        callback(error && outdated ? make_client_error_code(client_errors::CLIENT_VERSION_OUTDATED) : error);
    }));
    guarded(log_, run, [this, run](const std::error_code&) {
        const Login_Data& login = run->login;
        if (login.domain.empty()) return run->callback(make_client_error_code(client_errors::ILLEGAL_STATE));
        {
            auto key = derive_account_local_key(login);
            local_key_ = cvplatform::Secret_Bytes(key.key.data(), key.key.size());
        }
        if (const auto error = root_.do_lookup_rpc_init(login.domain)) return run->callback(error);
        do_local_account_configuration(login, guarded(log_, run, [this, run](const std::error_code& error) {
            if (error) return run->callback(error);
            account_name_ = run->login.username;
            initialise_device(run->login.username, run->login.secret,
                              guarded(log_, run, [this, run](const std::error_code& error) {
                if (error) return run->callback(error);
                if (!device_) {
                    Log_Line(log_, __FILE__, __LINE__, LOG_WARNING) << "Device is not valid, something is very wrong";
                    return run->callback(make_client_error_code(client_errors::ILLEGAL_STATE));
                }
                root_.setup_service_tables();
                root_.on_account_initialised(guarded(log_, run, [this, run](const std::error_code&) {
                    auto& sync = root_.private_data_sync_manager();
                    sync.set_login_data(run->login);
                    auto after_pull = guarded(log_, run, [this, run](const std::error_code& outcome) {
                        handle_get_remote_private_keys_response(
                            outcome, run->login, guarded(log_, run, [this, run](const std::error_code& error) {
                                if (!error && run->login.new_account) return clear_server_inbox(run->callback);
                                run->callback(error);
                            }));
                    });
                    if (run->login.new_account) return after_pull({});
                    sync.pull_remote_private_keys(after_pull);
                }));
            }));
        }));
    })({});
}

std::error_code Account_Manager::ensure_no_local_account(const std::string& username) {
    // The new account starts in a new file; the old one is kept whole, and the new file records
    // it until its unsent messages are carried in.
    auto* manager = root_.database_manager();
    if (const auto error = manager->set_aside_for_replacement(username)) return error;
    std::error_code fs_error;
    const bool exists = std::filesystem::exists(manager->get_database_path(username), fs_error);
    if (exists || fs_error) return make_client_error_code(client_errors::ILLEGAL_STATE);
    return {};
}

void Account_Manager::initialise_device(const std::string& username, const std::string& secret,
                                        Callback callback) {
    auto [error, data] = account_dao_->get_current_device_data();
    if (!error) {
        replace_device(data.device_id, data.device_type, data.token, data.push_service_type);
        IRpc* rpc = root_.rpc();
        if (rpc == nullptr) return callback(make_client_error_code(client_errors::ILLEGAL_STATE));
        auto request = std::make_unique<api::DeviceId>();
        request->set_device_guid(data.device_id);
        rpc->update_device_validity(
            std::move(request),
            [this, username, secret, callback, alive = std::weak_ptr<bool>(alive_)](
                const std::error_code& error, std::shared_ptr<api::DeviceValidityInfoReply> reply) {
                if (alive.expired()) return;
                on_device_validity(error, reply && reply->is_valid(), username, secret, callback);
            });
        return;
    }
    if (error != make_client_error_code(client_errors::NOT_FOUND)) return callback(error);
    std::string id = make_random_uuid_string();
    replace_device(id, kDesktop, "", kCvpm);
    if (const auto store_error = account_dao_->set_current_device_data({id, kDesktop, kCvpm, ""})) {
        return callback(store_error);
    }
    device_->update_push_data(callback);
}

void Account_Manager::on_device_validity(const std::error_code& error, bool is_valid,
                                         const std::string& username, const std::string& secret,
                                         const Callback& callback) {
    if (error) return callback(error);
    if (client_outdated_) {
        Log_Line(log_, __FILE__, __LINE__, LOG_INFO) << "Client version outdated, cancelling login attempt";
        return callback(make_client_error_code(client_errors::CLIENT_VERSION_OUTDATED));
    }
    bool valid = is_valid;
    if (server_version_changed_) {
        Log_Line(log_, __FILE__, __LINE__, LOG_INFO)
            << "Server version mismatch detected, forcing a device invalidation";
        valid = false;
    }
    if (!valid) {
        if (const auto recovery_error = handle_invalid_device(username, secret)) return callback(recovery_error);
    }
    device_->update_push_data(callback);
}

std::error_code Account_Manager::handle_invalid_device(const std::string&, const std::string&) {
    // The back end no longer knows this device (or runs a new version): the account goes on in
    // the same file under a new device, whose push token is fetched anew. The history, the unsent
    // messages, the inbox state and the received nonces belong to the user, not to the device.
    Log_Line(log_, __FILE__, __LINE__, LOG_INFO) << "Replacing the device; the account file is kept";
    std::string id = make_random_uuid_string();
    replace_device(id, kDesktop, "", kCvpm);
    return account_dao_->set_current_device_data({id, kDesktop, kCvpm, ""});
}

void Account_Manager::handle_get_remote_private_keys_response(const std::error_code& outcome, const Login_Data&,
                                                              Callback callback) {
    const auto key_update = [this]() -> keys::Key_Update_Service& {
        return dynamic_cast<keys::Key_Update_Service&>(root_.get_service(Service_Kind::KEY_UPDATE));
    };
    const auto maintain = [key_update, callback] {
        key_update().on_private_data_pulled([callback](std::error_code error) { callback(error); });
    };
    if (outcome == make_client_error_code(client_errors::DECRYPTION_ERROR)) {
        // The backup does not open (a changed secret, or a damaged byte on the server). The own
        // pairs that still open are kept; only those that do not are replaced, by the key
        // maintenance below, which also uploads a backup when it makes any. When every pair
        // opens it makes none, so a fresh backup of the local pairs is uploaded here.
        auto [ids_error, ids] = account_dao_->get_user_identities();
        if (ids_error) return callback(ids_error);
        auto [keys_error, stored] = root_.get_keys_service().get_private_keys_for_identities(ids);
        if (keys_error) return callback(keys_error);
        bool complete = stored.size() == ids.size();
        for (const auto& entry : stored) {
            for (const auto usage : key_update().usages_to_maintain()) {
                complete = complete && std::any_of(entry.key_pairs.begin(), entry.key_pairs.end(),
                                                   [usage](const auto& pair) { return pair.key_usage == usage; });
            }
        }
        if (!complete) return maintain();
        Log_Line(log_, __FILE__, __LINE__, LOG_WARNING)
            << "The key backup does not open; the own keys are kept and backed up again";
        return root_.private_data_sync_manager().push_local_private_keys(
            [alive = std::weak_ptr<bool>(alive_), callback, maintain](const std::error_code& error) {
                if (alive.expired()) return;
                if (error) return callback(error);
                run_guarded(callback, [&](const Callback&) { maintain(); });
            });
    }
    if (outcome && outcome != make_client_error_code(client_errors::NOT_FOUND)) return callback(outcome);
    maintain();
}

void Account_Manager::clear_server_inbox(Callback callback) {
    IRpc* rpc = root_.rpc();
    if (rpc == nullptr) return callback(make_client_error_code(client_errors::ILLEGAL_STATE));
    rpc->clear_inbox(std::make_unique<api::ClearInboxRequest>(),
                     [callback](const std::error_code& error, std::shared_ptr<api::SuccessReply>) {
                         callback(error);
                     });
}

}  // namespace com::corvelant::messenger::lib::account
