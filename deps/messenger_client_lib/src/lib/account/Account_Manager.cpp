// The account manager's construction, command handlers, accessors, version check, logout and
// identity update. The login and the local account set-up are in Account_Login.cpp.
#include "messenger_client_lib/src/lib/account/Account_Manager.h"

#include <boost/asio/post.hpp>

#include "messenger_client_lib/src/lib/account/Account_Messages.h"
#include "messenger_client_lib/src/lib/account/Private_Data_Sync_Manager.h"
#include "crypto/Crypto_Types.h"
#include "messenger_client_lib/src/lib/errors/Client_Error_Category.h"
#include "root/Client_Root.h"
#include "client_errors.pb.h"

namespace com::corvelant::messenger::lib::account {
namespace {

// Ends a queued command once: by `done`, or when the last copy of its chain is destroyed.
struct Command_Token {
    // Holds what must happen when the command ends. Empty means the end has already been handled,
    // so a later call does nothing.
    std::function<void()> on_end;
    // The function is moved out and the field set to null before the call, because a moved-from
    // std::function has no guaranteed state. A second end(), or the destructor after an explicit
    // end(), then finds nothing to run.
    void end() {
        auto call = std::move(on_end);
        on_end = nullptr;
        if (call) call();
    }
    ~Command_Token() { end(); }
};

// Gives null both for an empty command and for one of another type, so a handler needs a single
// null check before it reads any field.
template <typename Message>
const Message* command_as(const Message_Ptr& command) {
    return dynamic_cast<const Message*>(command.get());
}

}  // namespace

// An empty domain accepts every datacenter; otherwise the match is exact or on a whole label. With
// domain "chat", "eu.chat" passes because the character before the suffix is a dot, "mychat" fails
// on its 'y', and ".chat" fails the size test (5 > 5). That test comes first because the unsigned
// subtractions after it would wrap on a shorter name.
bool datacenter_in_domain(const std::string& datacenter, const std::string& domain) {
    if (domain.empty()) return true;
    if (datacenter == domain) return true;
    return datacenter.size() > domain.size() + 1 &&
           datacenter.compare(datacenter.size() - domain.size(), domain.size(), domain) == 0 &&
           datacenter[datacenter.size() - domain.size() - 1] == '.';
}

Account_Manager::Account_Manager(Client_Root& root)
    : log_("Account_Manager"),
      account_dao_(std::make_unique<Account_Dao>(root.database_manager()->database())),
      root_(root),
      device_timers_(make_periodic_timer_factory(root.timer_factory())) {
    Log_Line(log_, __FILE__, __LINE__, LOG_INFO) << "ctor";
}

// The flag is lowered first because a weak pointer to it does not expire until the member itself
// is destroyed. A command token that ends during the destruction still locks the pointer, reads
// false and posts nothing.
Account_Manager::~Account_Manager() {
    Log_Line(log_, __FILE__, __LINE__, LOG_INFO) << "dtor";
    *alive_ = false;
    account_name_.clear();
    account_dao_.reset();
    device_.reset();
}

// ---- commands ----

void Account_Manager::setup_callbacks() {
    root_.register_message_handler(7, [this](Message_Ptr command, Reply_Callback reply) {
        const auto* login = command_as<External_Message_Login>(command);
        // The secret seals the account's keys: without one nothing may be made or opened.
        if (login == nullptr || login->secret.empty()) {
            reply(std::make_shared<External_Message_Empty>(make_client_error_code(client_errors::ILLEGAL_STATE)));
            return;
        }
        // A queued job is a copyable std::function, so the credentials sit behind a shared
        // pointer: every copy of the job refers to the same data, and one wipe clears it for all
        // of them.
        auto data = std::make_shared<Login_Data>(
            Login_Data{login->username, login->password_hash, login->domain, login->secret, login->new_account});
        enqueue_command([this, data, reply](std::function<void()> done) {
            Login_Data login_data = *data;
            wipe(*data);
            do_login(std::move(login_data), [reply, done](const std::error_code& error) {
                reply(std::make_shared<External_Message_Empty>(error));
                done();
            });
        });
    });
    root_.register_message_handler(8, [this](Message_Ptr, Reply_Callback reply) {
        // Logout goes through the same queue as login, so it waits for a running login to answer
        // instead of tearing down the session halfway through.
        enqueue_command([this, reply](std::function<void()> done) {
            do_logout([reply, done](const std::error_code& error) {
                reply(std::make_shared<External_Message_Empty>(error));
                done();
            });
        });
    });
    // This handler and the ones below answer without queueing, so they can run while a login or
    // logout is still in progress and must cope with a missing device.
    root_.register_message_handler(11, [this](Message_Ptr command, Reply_Callback reply) {
        const auto* message = command_as<External_Message_Set_MyCorvelantID>(command);
        if (message == nullptr) {
            reply(std::make_shared<External_Message_Empty>(make_client_error_code(client_errors::ILLEGAL_STATE)));
            return;
        }
        const auto error = account_dao_->set_mycorvelant_id(message->id);
        Log_Line(log_, __FILE__, __LINE__, LOG_INFO) << "Setting myCV ID: " << message->id;
        reply(std::make_shared<External_Message_Empty>(error));
    });
    root_.register_message_handler(12, [this](Message_Ptr, Reply_Callback reply) {
        auto [error, datacenter] = account_dao_->get_datacenter();
        if (error) {
            // A datacenter that was never stored is reported as a wrong state, not as a missing
            // item; other read errors pass through unchanged.
            if (error == make_client_error_code(client_errors::NOT_FOUND))
                error = make_client_error_code(client_errors::ILLEGAL_STATE);
            reply(std::make_shared<External_Message_Desktop_Push_Init_Return>(error, "", ""));
            return;
        }
        if (!device_) {
            reply(std::make_shared<External_Message_Desktop_Push_Init_Return>(
                make_client_error_code(client_errors::NO_DEVICE_SET), "", ""));
            return;
        }
        reply(std::make_shared<External_Message_Desktop_Push_Init_Return>(std::error_code(), datacenter,
                                                                          device_->token()));
    });
    root_.register_message_handler(14, [this](Message_Ptr command, Reply_Callback reply) {
        const auto* message = command_as<External_Message_Mobile_Push_Init>(command);
        if (message == nullptr || !device_) {
            reply(std::make_shared<External_Message_Empty>(make_client_error_code(
                message == nullptr ? client_errors::ILLEGAL_STATE : client_errors::NO_DEVICE_SET)));
            return;
        }
        // The token is set before the update because update_push_data takes no token of its own.
        device_->set_token(message->token);
        device_->update_push_data([reply](const std::error_code& error) {
            reply(std::make_shared<External_Message_Empty>(error));
        });
    });
    root_.register_message_handler(15, [this](Message_Ptr, Reply_Callback reply) {
        auto [error, list] = account_dao_->get_user_identities_and_display_names();
        reply(std::make_shared<External_Message_Get_Private_Identities_Return>(error, std::move(list)));
    });
}

// Starts the job at once when nothing is running, possibly before this call returns; otherwise the
// job waits its turn in order of arrival. The queue and its flag have no lock, so callers must not
// enter from several threads at once.
void Account_Manager::enqueue_command(Command_Job job) {
    pending_commands_.push_back(std::move(job));
    if (!command_running_) run_next_command();
}

void Account_Manager::run_next_command() {
    if (pending_commands_.empty()) {
        command_running_ = false;
        return;
    }
    command_running_ = true;
    // The job leaves the queue before it runs, since it may enqueue further commands itself.
    Command_Job job = std::move(pending_commands_.front());
    pending_commands_.pop_front();
    auto token = std::make_shared<Command_Token>();
    // command_running_ stays true until the posted call runs, so a command enqueued in between is
    // queued behind the others and does not start early.
    token->on_end = [this, alive = std::weak_ptr<bool>(alive_)] {
        // A chain dropped with the I/O context's handlers may end after this manager is gone.
        if (const auto flag = alive.lock(); !flag || !*flag) return;
        // Posted: the next command must not start inside the end of the one before.
        boost::asio::post(*root_.io_context(), [this, alive] {
            if (!alive.expired()) run_next_command();
        });
    };
    // After this call returns, the token lives only in copies of this callback. A job that drops
    // them all without calling, or that throws, still ends through the token's destructor, and the
    // queue moves on.
    job([token] { token->end(); });
}

// ---- accessors ----

std::tuple<std::error_code, std::string> Account_Manager::get_datacenter() {
    return account_dao_->get_datacenter();
}

std::tuple<std::error_code, std::string> Account_Manager::get_mycorvelant_id() {
    return account_dao_->get_mycorvelant_id();
}

std::tuple<std::error_code, std::vector<identity::Id>> Account_Manager::get_private_identities() {
    return account_dao_->get_private_identities_baseclass();
}

std::tuple<std::error_code, std::vector<identity::Id>> Account_Manager::get_private_identity_ids() {
    return account_dao_->get_user_identities();
}

std::tuple<std::error_code, std::vector<identity::Private_Id>>
Account_Manager::get_private_identities_and_display_names() {
    return account_dao_->get_user_identities_and_display_names();
}

// Both the id and the datacenter must match. False also covers a failed read, so it does not prove
// that the identity belongs to someone else.
bool Account_Manager::is_private_identity(const identity::Id& id) {
    auto [error, list] = account_dao_->get_user_identities_and_display_names();
    if (error) return false;
    for (const auto& entry : list) {
        if (entry.id.id == id.id && entry.id.datacenter == id.datacenter) return true;
    }
    return false;
}

// ---- version check, refused credentials, logout, identity update ----

void Account_Manager::on_server_data_available() {
    IRpc* rpc = root_.rpc();
    if (rpc == nullptr) return;
    const auto [server_version, minimal_version] = rpc->get_server_information();
    // Both versions must be positive before anything is compared or stored; otherwise the flags
    // and the stored version stay as they were.
    if (server_version <= 0 || minimal_version <= 0) return;
    // A client exactly at the minimum is accepted: with a minimum of 5, interface version 5 passes
    // and 4 is outdated.
    if (minimal_version > root_.interface_version()) {
        Log_Line(log_, __FILE__, __LINE__, LOG_INFO) << "Client version mismatch detected";
        client_outdated_ = true;
    }
    // The flag reflects the latest call only. With 3 stored and 4 reported it becomes true and 4
    // is stored; another call reporting 4 sets it back to false. The read must therefore come
    // before the write, and a failed read does not count as a change.
    server_version_changed_ = false;
    const auto [stored, read_error] = account_dao_->get_last_known_server_version();
    if (!read_error && stored != server_version) server_version_changed_ = true;
    if (const auto error = account_dao_->set_last_known_server_version(server_version)) {
        Log_Line(log_, __FILE__, __LINE__, LOG_WARNING)
            << "Failed to store last known server version: " << error.category().name() << ":"
            << error.value();
    }
    if (client_outdated_) root_.emit_ui_event("outdated_state", std::make_shared<External_Message_Outdated_State>());
}

void Account_Manager::on_user_not_found() {
    if (login_running_) {
        // The running login meets the same refusal in its own chain and answers with it.
        Log_Line(log_, __FILE__, __LINE__, LOG_INFO) << "Credentials refused during a login";
        return;
    }
    // The check of refusal_logged_out_ sits inside the job, so it is made when the job's turn
    // comes: several refusals may queue up, and those after the first find the flag set. The next
    // login clears it.
    enqueue_command([this](std::function<void()> done) {
        // Calls that were still queued (the services' own at shut-down among them) meet the same
        // refusal: one log-out per login.
        if (refusal_logged_out_) {
            done();
            return;
        }
        refusal_logged_out_ = true;
        do_logout([this, done](const std::error_code&) {
            root_.emit_ui_event("loggedout_state", std::make_shared<External_Message_Logged_Out_State>(
                                                       make_client_error_code(client_errors::NOT_FOUND)));
            done();
        });
    });
}

// Wipes the login data, stops the timers, shuts the services down, then closes the account file
// and the connection. Without a device it only wipes the data and closes the connection, and
// reports success.
void Account_Manager::do_logout(Callback callback) {
    root_.private_data_sync_manager().wipe_login_data();
    if (!device_) {
        Log_Line(log_, __FILE__, __LINE__, LOG_WARNING) << "Missing device on shutdown";
        root_.close_rpc();
        callback({});
        return;
    }
    device_->stop_timers();
    // The shutdown's own error is ignored, so the file and the connection are closed either way.
    // The caller receives only the result of closing the file.
    root_.on_account_shutdown([this, callback](std::error_code) {
        Log_Line(log_, __FILE__, __LINE__, LOG_INFO) << "Done service shutdown";
        const std::error_code closed = root_.database_manager()->close_account();
        // The account's connection and token end with it; the next login opens its own.
        root_.close_rpc();
        callback(closed);
    });
}

void Account_Manager::handle_private_identity_updated(Callback callback) {
    // The set-up tells the page the identities it stored.
    do_setup_private_identities(std::move(callback));
}

}  // namespace com::corvelant::messenger::lib::account
