// The login engine and the session web methods: login_predefined_credentials, logout, ui_loaded,
// _login, do_login with its reply and the push initialisation, and the UI-callback registration
// it triggers.
#include <exception>

#include "app/Program_Callbacks.h"
#include "app/WebFunctions.h"
#include "app/WebFunctions_MyCv.h"
#include "app/Web_Requests.h"
#include "messenger_client_lib/src/lib/account/Account_Messages.h"
#include "messenger_client_lib/src/lib/rpc/Backend_Endpoints.h"
#include "web_api.pb.h"

namespace messenger::web {

namespace {

bool is_retried(int code) {
    switch (code) {
        case 0:
        case client_errors::NOT_FOUND:
        case client_errors::CANCELLED:
        case client_errors::CLIENT_VERSION_OUTDATED:
        case client_errors::RPC_PERMISSION_DENIED:
        case client_errors::RPC_INVALID_CREDENTIALS:  // the account side logs in again when its credentials change
            return false;
        default: return true;
    }
}

}  // namespace

void WebFunctions::clear_pending_login() {
    std::lock_guard lock(login_mutex_);
    stored_credentials_ = Login_Credentials{};
    stored_login_callback_ = nullptr;
}

void WebFunctions::login_predefined_credentials(const wpb::LoginPredefCredParams*, wpb::LoginPredefCredReturn* ret,
                                                const Completion& done) {
    auto state = make_completion_state(done, ret);
    std::function<Login_Credentials()> credentials_callback;
    {
        std::lock_guard lock(login_mutex_);
        credentials_callback = credentials_callback_;
    }
    if (!ui_loaded_.load() || !credentials_callback) {
        state->set_error(client_errors::ILLEGAL_STATE);
        return;
    }
    const Login_Credentials credentials = credentials_callback();
    if (credentials.account_id.empty() || credentials.domain.empty() || credentials.login_hash.empty() ||
        credentials.token.empty()) {
        state->set_error(client_errors::ILLEGAL_STATE);
        return;
    }
    no_autologin_.store(false);
    _login(credentials, [state](int code, std::string_view) {
        if (code != 0) state->set_error(code);
    });
}

void WebFunctions::_login(const Login_Credentials& credentials, Login_Callback callback) {
    {
        std::lock_guard lock(login_mutex_);
        stored_credentials_ = credentials;
        stored_login_callback_ = callback;
    }
    if (!ui_loaded_.load()) return;
    if (no_autologin_.load()) {
        clear_pending_login();
        if (callback) callback(0, "");
        return;
    }
    auto result = std::make_shared<Do_Login_Return>();
    do_login(credentials, result, [this, credentials, result, callback](int code) {
        login_completion(credentials, *result, callback, code);
    });
}

void WebFunctions::login_completion(const Login_Credentials& credentials, const Do_Login_Return& result,
                                    const Login_Callback& callback, int code) {
    if (stopping_.load()) return;
    if (const int32_t reason = logged_out_reason_.load(); reason != 0) code = reason;
    // Every outcome is told: a view that waits for its login's answer must never wait for ever.
    // A set-up's logins all find no account until it appears: the view hears that once. Told
    // before the callback, which may end the set-up at once (its end must come last).
    bool tell = true;
    {
        std::lock_guard lock(login_mutex_);
        const bool setting_up = code == client_errors::NOT_FOUND;
        tell = !(setting_up && account_setup_told_);
        account_setup_told_ = setting_up;
    }
    if (tell) {
        wpb::OnLoginReturn event;
        event.set_error(code);
        if (code == 0) event.set_domain(result.domain);
        callbacks_->queue_callback("on_login", event);
    }
    if (callback) callback(code, code == 0 ? std::string_view(result.domain) : std::string_view());
    stop_relogin();
    if (is_retried(code)) schedule_relogin(credentials, callback);
    if (code == 0) clear_pending_login();
}

void WebFunctions::report_account_setup_failed() {
    if (stopping_.load()) return;
    {
        std::lock_guard lock(login_mutex_);
        account_setup_told_ = false;
    }
    wpb::OnLoginReturn event;
    event.set_error(kAccountSetupFailedError);
    callbacks_->queue_callback("on_login", event);
    if (get_client()) schedule_client_shutdown(/*keep_registration=*/true);
}

void WebFunctions::do_login(const Login_Credentials& credentials, std::shared_ptr<Do_Login_Return> result,
                            std::function<void(int)> completion) {
    // A reason left by an earlier session must not decide this login.
    logged_out_reason_.exchange(0);
    // A delayed shutdown scheduled by the last login is collected here, never on the library's
    // worker thread (whose client that shutdown destroys).
    join_shutdown_thread();
    {
        std::lock_guard client_lock(client_mutex_);
        if (!get_client()) {
            try {
                lib::Backend_Endpoints endpoints;
                endpoints.resolve = config_.resolve;
                std::unique_ptr<lib::IMessenger_Client> made =
                    config_.client_factory
                        ? config_.client_factory(config_.app_data_folder, config_.executable_folder, config_.flag,
                                                 config_.certificate, endpoints)
                        : lib::create_messenger_client(config_.app_data_folder, config_.executable_folder,
                                                       config_.flag, config_.certificate, endpoints);
                if (made) {
                    made->initialise(config_.system_identity_id);
                    made->start();
                    {
                        std::lock_guard lock(client_ref_mutex_);
                        client_ = std::move(made);
                    }
                    _configure_general_ui_callbacks();
                    _configure_chats_ui_callbacks();
                    _configure_contacts_ui_callbacks();
                    _configure_filestorage_ui_callbacks();
                    _configure_presence_ui_callbacks();
                }
            } catch (const std::exception& e) {
                lib::Log_Line(web_log(), __FILE__, __LINE__, lib::LOG_WARNING)
                    << "messenger client could not be started: " << e.what();
            }
        }
    }
    auto state = make_completion_state(std::move(completion), result.get());
    auto client = get_client();
    if (!client) {
        state->set_error(client_errors::ILLEGAL_STATE);
        return;
    }
    auto command = std::make_shared<lib::External_Message_Login>(credentials.account_id, credentials.login_hash,
                                                                 credentials.domain, credentials.token,
                                                                 credentials.reset_account);
    client->send_message(command, [this, state, domain = credentials.domain](lib::Message_Ptr reply) {
        if (stopping_.load()) return;
        if (state->error.load() != 0) return;
        auto empty = std::dynamic_pointer_cast<lib::External_Message_Empty>(reply);
        if (!empty) {
            state->set_error(client_errors::ILLEGAL_STATE);
            schedule_client_shutdown(/*keep_registration=*/true);
            return;
        }
        if (empty->error) {
            int code = empty->error.value();
            if (code == client_errors::RPC_FAILED_PRECONDITION) code = client_errors::CLIENT_VERSION_OUTDATED;
            state->set_error(code);
            if (code != client_errors::NOT_FOUND) schedule_client_shutdown(/*keep_registration=*/true);
            return;
        }
        state->ret->domain = domain;
        {
            std::lock_guard lock(login_mutex_);
            login_domain_ = domain;
        }
        if (mycv_ != nullptr) mycv_->init();
        auto current = get_client();
        if (!current) {
            state->set_error(client_errors::ILLEGAL_STATE);
            return;
        }
        current->send_message(std::make_shared<lib::External_Message_Desktop_Push_Init>(),
                              [this, state](lib::Message_Ptr push_reply) {
                                  if (state->error.load() != 0) return;
                                  int32_t error = 0;
                                  on_push_init_reply(push_reply, error);
                                  if (error != 0) state->set_error(error);
                              });
    });
}

void WebFunctions::on_push_init_reply(const lib::Message_Ptr& reply, int32_t& error_out) {
    auto typed = std::dynamic_pointer_cast<lib::External_Message_Desktop_Push_Init_Return>(reply);
    if (!typed) {
        error_out = client_errors::ILLEGAL_STATE;
        return;
    }
    if (typed->error) {
        error_out = typed->error.value();
        return;
    }
    if (!config_.push_system_factory) return;
    std::string endpoint = typed->datacenter + ":" + std::to_string(9100);
    // The push port is dialled through the same redirects as the messenger's own targets.
    if (const auto redirect = config_.resolve.find(endpoint); redirect != config_.resolve.end())
        endpoint = redirect->second;
    std::shared_ptr<Push_System_Interface> push;
    try {
        push = config_.push_system_factory(endpoint, get_client().get(), typed->token);
    } catch (const std::exception& e) {
        lib::Log_Line(web_log(), __FILE__, __LINE__, lib::LOG_WARNING) << "push system not started: " << e.what();
        return;
    }
    std::shared_ptr<Push_System_Interface> previous;
    {
        std::lock_guard lock(client_ref_mutex_);
        previous = std::move(push_system_);
        push_system_ = push;
    }
    previous.reset();
    if (push) push->start();
}

void WebFunctions::ui_loaded(const wpb::UiLoadedParams* params, wpb::UiLoadedReturn* ret, const Completion& done) {
    auto state = make_completion_state(done, ret);
    const bool no_autologin = params->no_autologin();
    no_autologin_.store(no_autologin);
    ui_loaded_.store(true);
    {
        // A page that loads has heard nothing yet.
        std::lock_guard lock(login_mutex_);
        account_setup_told_ = false;
    }
    Login_Callback stored;
    Login_Credentials credentials;
    std::string domain;
    {
        std::lock_guard lock(login_mutex_);
        stored = stored_login_callback_;
        credentials = stored_credentials_;
        domain = login_domain_;
    }
    if (!no_autologin && stored) {
        _login(credentials, [stored](int code, std::string_view text) { stored(code, text); });
        return;
    }
    if (no_autologin && !get_client()) {
        state->set_error(client_errors::CANCELLED);
        return;
    }
    if (!domain.empty()) {
        if (get_client()) {
            wpb::OnLoginReturn event;
            event.set_domain(domain);
            callbacks_->queue_callback("on_login", event);
        } else {
            state->set_error(client_errors::CANCELLED);
        }
    }
}

void WebFunctions::logout(const wpb::LogoutParams*, wpb::LogoutReturn* ret, const Completion& done) {
    auto state = make_completion_state(done, ret);
    {
        std::lock_guard lock(login_mutex_);
        account_setup_told_ = false;
    }
    if (!get_client()) return;
    shutdown_client(/*keep_registration=*/false);
    wpb::OnLogoutReturn event;
    event.set_error(client_errors::CANCELLED);
    callbacks_->queue_callback("on_logout", event);
}

}  // namespace messenger::web
