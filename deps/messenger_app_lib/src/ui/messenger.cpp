#include "ui/messenger.h"

#include "app/Program.h"
#include "messenger_client_lib/src/lib/errors/Log_Line.h"
#include "messenger_app_lib/src/push/push_system.h"

#include <utility>

namespace messenger::ui {

namespace gp = com::corvelant::mycorvelant::global_presence;
namespace lib = com::corvelant::messenger::lib;

namespace {

lib::Log_Source& log_source() {
    static lib::Log_Source source("Messenger");
    return source;
}

gp::Global_Presence_Error presence_error(messenger::app::Login_Result result) {
    switch (static_cast<int>(result)) {
        case 0: return gp::Global_Presence_Error::logged_in;
        case 1: return gp::Global_Presence_Error::no_account;
        case 2: return gp::Global_Presence_Error::invalid_credentials;
        case 4: return gp::Global_Presence_Error::permission_denied;
        default: return gp::Global_Presence_Error::critical;
    }
}

}  // namespace

Messenger::Messenger(Record_Handler records, std::string app_data_folder, std::string executable_folder,
                     std::string logs_folder, Program_Factory make_program)
    : app_data_folder_(std::move(app_data_folder)),
      executable_folder_(std::move(executable_folder)),
      logs_folder_(std::move(logs_folder)),
      records_(std::move(records)),
      make_program_(make_program ? std::move(make_program)
                                 : Program_Factory([](const messenger::web::Program_Config& config) {
                                       return std::unique_ptr<messenger::app::Program_Interface>(
                                           new messenger::app::Program(config));
                                   })),
      worker_([this] { worker_loop(); }) {}

Messenger::~Messenger() { shutdown(); }

void Messenger::shutdown() {
    std::shared_ptr<messenger::app::Program_Interface> program;
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        stop_.store(true);
        program = program_;
    }
    changed_.notify_all();
    if (program) program->interrupt_poll();
    if (worker_.joinable()) worker_.join();
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        program_.reset();
    }
    if (program) program->hook_stopped();
    {
        std::lock_guard<std::mutex> lock(callbacks_mutex_);
        callbacks_.reset();
    }
    // Destroyed here unless a call under way still holds it; it goes when that call returns.
    program.reset();
}

std::shared_ptr<messenger::app::Program_Interface> Messenger::program() const {
    std::lock_guard<std::mutex> lock(state_mutex_);
    return program_;
}

void Messenger::worker_loop() {
    std::shared_ptr<messenger::app::Program_Interface> program;
    {
        // Nothing to poll before `init`: wait for it (or for the end) instead of spinning.
        std::unique_lock<std::mutex> lock(state_mutex_);
        changed_.wait(lock, [this] { return stop_.load() || program_ != nullptr; });
        if (stop_.load()) return;
        program = program_;
    }
    while (!stop_.load()) {
        messenger::web::Callback_Data record;
        // The stop flag is read under the queue's lock, so a stop between this check and the
        // poll's start is not missed.
        program->poll_callback(record, &stop_);
        if (!record.valid) continue;
        if (record.name == "on_logout") set_session({});
        if (records_) records_(record.error, record.name, record.return_id, record.payload);
    }
}

void Messenger::init(const Messenger_Config& config, Credentials_Query credentials) {
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        if (initialised_ || stop_.load()) {
            lib::Log_Line(log_source(), __FILE__, __LINE__, lib::LOG_ERROR)
                << "the messenger is initialised already or stopped";
            return;
        }
        initialised_ = true;
    }
    Messenger_Config defaults;
    make_default_messenger_backend(defaults);
    config_ = config;
    credentials_ = std::move(credentials);
    has_config_ = true;

    messenger::web::Program_Config program_config;
    program_config.app_data_folder = app_data_folder_;
    program_config.executable_folder = executable_folder_;
    program_config.logs_folder = logs_folder_;
    program_config.flag = false;
    program_config.certificate = config.certificate.empty() ? defaults.certificate : config.certificate;
    program_config.system_identity_id = config.system_identity_id;
    program_config.resolve = config.resolve;
    program_config.push_system_factory = messenger::web::corvelant_push_system_factory();

    std::shared_ptr<messenger::app::Program_Interface> program = make_program_(program_config);
    program->set_credentials_callback([this] { return this->credentials(); });
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        program_ = std::move(program);
    }
    changed_.notify_all();
}

void Messenger::call_method(const std::string& name, const std::string& params, const std::string& return_id) {
    if (auto held = program()) {
        held->call_method(name, params, return_id);
        return;
    }
    if (records_) records_(kNotInitialised, name, return_id, "");
}

messenger::web::Login_Credentials Messenger::credentials() const {
    messenger::web::Login_Credentials out;
    if (!has_config_ || !credentials_) return out;
    out.domain = config_.domain;
    Account_Credentials account;
    if (credentials_(account)) {
        out.account_id = std::move(account.account_id);
        out.login_hash = std::move(account.login_hash);
        out.token = std::move(account.token);
    }
    return out;
}

std::shared_ptr<gp::Global_Presence_Callbacks> Messenger::callbacks() const {
    std::lock_guard<std::mutex> lock(callbacks_mutex_);
    return callbacks_;
}

void Messenger::set_callbacks(std::shared_ptr<gp::Global_Presence_Callbacks> callbacks) {
    std::shared_ptr<gp::Global_Presence_Callbacks> old;
    {
        std::lock_guard<std::mutex> lock(callbacks_mutex_);
        old = std::exchange(callbacks_, std::move(callbacks));
    }
}

void Messenger::login(const std::string& account_id, const std::string& login_hash, const std::string& token) {
    auto program = this->program();
    if (!program || !has_config_ || !credentials_ || account_id.empty() || login_hash.empty() || token.empty()) {
        if (auto held = callbacks()) held->login_result(gp::Global_Presence_Error::critical);
        return;
    }
    // Length-prefixed, so that no two different triples give the same text.
    std::string session = std::to_string(account_id.size()) + ':' + account_id + std::to_string(login_hash.size()) +
                          ':' + login_hash + token;
    bool held_already = false;
    {
        std::lock_guard<std::mutex> lock(session_mutex_);
        const bool same_as_held = !session_.empty() && session_ == session;
        const bool same_as_pending = !pending_session_.empty() && pending_session_ == session;
        if (!reset_.load() && same_as_pending) {
            // A login with these is still on its way: a second one would be refused by the
            // library and end the session the first is opening. This one is answered with it.
            ++joined_logins_;
            return;
        }
        held_already = !reset_.load() && same_as_held;
        if (!held_already) {
            pending_session_ = session;
            joined_logins_ = 0;
        }
    }
    if (held_already) {
        // Logged in with these already: a second login would replace a working session.
        if (auto held = callbacks()) held->login_result(gp::Global_Presence_Error::logged_in);
        return;
    }
    messenger::web::Login_Credentials credentials{account_id, config_.domain, login_hash, token, reset_.load()};
    program->login(credentials, [this, session = std::move(session)](messenger::app::Login_Result result) {
        const bool ok = result == messenger::app::Login_Result::ok;
        int joined = 0;
        {
            std::lock_guard<std::mutex> lock(session_mutex_);
            session_ = ok ? session : std::string();
            if (pending_session_ == session) {
                pending_session_.clear();
                joined = std::exchange(joined_logins_, 0);
            }
        }
        auto held = callbacks();
        if (!held) return;
        reset_.store(false);
        held->login_result(presence_error(result));
        // Logins that joined this one share its outcome: each is told, a failure too.
        for (int i = 0; i < joined; ++i)
            held->login_result(ok ? gp::Global_Presence_Error::logged_in : presence_error(result));
    });
}

void Messenger::set_session(std::string credentials) {
    std::lock_guard<std::mutex> lock(session_mutex_);
    session_ = std::move(credentials);
    if (session_.empty()) {
        // A logout or reset: a login still on its way no longer stands for a later one.
        pending_session_.clear();
        joined_logins_ = 0;
    }
}

void Messenger::logout() {
    set_session({});
    auto program = this->program();
    if (!program) return;
    program->logout([this] {
        if (auto held = callbacks()) held->logged_out();
    });
}

std::string Messenger::create_secret() {
    auto program = this->program();
    if (!program) return {};
    try {
        return program->make_random_secret();
    } catch (const std::exception& error) {
        lib::Log_Line(log_source(), __FILE__, __LINE__, lib::LOG_ERROR) << "no random secret: " << error.what();
        return {};
    }
}

void Messenger::set_account_service_id(const std::string& account_id) {
    if (auto program = this->program()) program->set_account_service_id(account_id);
}

void Messenger::reset_account() {
    reset_.store(true);
    set_session({});
    auto held = callbacks();
    if (!held) return;
    held->account_reset_result(gp::Account_Reset_Error::success, create_secret());
}

void Messenger::account_setup_failed() {
    if (auto program = this->program()) program->account_setup_failed();
}

}  // namespace messenger::ui
