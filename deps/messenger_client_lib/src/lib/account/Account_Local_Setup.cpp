// The local account stage of a login: open or create the account file, look the user up, make
// the datacenter client, log in or check the stored token, and refresh the private identities.
// Before any datacenter client exists, the datacenter must lie in the login's domain: the user
// name and password hash go to no other host.
#include <filesystem>
#include <stdexcept>

#include "messenger_client_lib/src/lib/account/Account_Manager.h"
#include "messenger_client_lib/src/lib/account/Account_Messages.h"
#include "database/Database_Row.h"
#include "messenger_client_lib/src/lib/errors/Client_Error_Category.h"
#include "root/Client_Root.h"
#include "messenger_client_lib/src/lib/rpc/ILookup_Rpc.h"
#include "outgoing/Outgoing_Dao.h"

#include "contact_lookup.pb.h"
#include "messages.pb.h"
#include "user.pb.h"
#include "client_errors.pb.h"

namespace com::corvelant::messenger::lib::account {
namespace {

// A look-up outcome as the login sees it: success with a usable datacenter, or the error.
std::error_code lookup_outcome(const std::error_code& error, const contact::Lookup_User_Result& result) {
    if (error) return error;
    if (result.result == contact::Lookup_Result::LOOKUP_NOT_FOUND)
        return make_client_error_code(client_errors::NOT_FOUND);
    if (result.result == contact::Lookup_Result::LOOKUP_ERROR) return make_client_error_code(client_errors::RPC_ERROR);
    if (result.datacenter.empty()) return make_client_error_code(client_errors::ILLEGAL_STATE);
    return {};
}

// The checks before the datacenter client is made with the credentials.
std::error_code datacenter_client_preconditions(const Login_Data& login, const std::string& datacenter) {
    if (datacenter.empty()) return make_client_error_code(client_errors::ILLEGAL_STATE);
    if (!datacenter_in_domain(datacenter, login.domain)) return make_client_error_code(client_errors::CANCELLED);
    if (login.username.empty() || login.password_hash.empty()) return make_client_error_code(client_errors::ILLEGAL_STATE);
    return {};
}

std::shared_ptr<Login_Data> share(const Login_Data& login) {
    return std::shared_ptr<Login_Data>(new Login_Data(login), [](Login_Data* data) {
        wipe(*data);
        delete data;
    });
}

}  // namespace

void Account_Manager::do_local_account_configuration(const Login_Data& login, Callback callback) {
    // A refused login over a stored account answers the refusal and leaves the file as it is: the
    // refusal may be a password changed elsewhere or an outage of the back end's credential store,
    // and the file holds the history, the unsent messages and the inbox state.
    const bool exists = root_.database_manager()->database_exists(login.username);
    if (!exists || login.new_account) {
        do_create_local_account(login, /*replacing=*/exists, std::move(callback));
        return;
    }
    do_open_local_account(login, std::move(callback));
}

void Account_Manager::do_create_local_account(const Login_Data& login, bool replacing, Callback callback) {
    auto kept = share(login);
    lookup_user(login.username, login.domain, [this, kept, replacing, callback](
                                                  const std::error_code& error, const contact::Lookup_User_Result& result) {
        if (const auto outcome = lookup_outcome(error, result)) return callback(outcome);
        const std::string datacenter = result.datacenter;
        if (const auto refused = datacenter_client_preconditions(*kept, datacenter)) {
            Log_Line(log_, __FILE__, __LINE__, LOG_WARNING) << "Refused the looked-up datacenter: " << datacenter;
            return callback(refused);
        }
        if (const auto init_error = root_.do_rpc_init({kept->username, kept->password_hash}, Auth_Data{}, datacenter)) {
            return callback(init_error);
        }
        if (replacing) {
            // The account's file stays the account's until the back end has taken the new
            // account's login: a refusal, or a login that never gets this far, changes nothing.
            root_.rpc()->login([this, kept, datacenter, callback](const std::error_code& error) {
                if (error) {
                    end_unfinished_login();
                    return callback(error);
                }
                // A new file that cannot be made (a full disk) leaves the old one the account's, and
                // the login a failure: nothing of this login stays open for the next.
                std::error_code replace_error = ensure_no_local_account(kept->username);
                if (!replace_error) replace_error = open_account_database(kept->username);
                if (replace_error) {
                    end_unfinished_login();
                    return callback(replace_error);
                }
                finish_create_local_account(kept, datacenter, callback);
            });
            return;
        }
        if (const auto open_error = open_account_database(kept->username)) return callback(open_error);
        root_.rpc()->login([this, kept, datacenter, callback](const std::error_code& error) {
            if (error) {
                if (error == make_client_error_code(client_errors::RPC_PERMISSION_DENIED)) {
                    // The file was made by this login and holds nothing of the user's yet.
                    (void)root_.database_manager()->delete_database(kept->username);
                }
                return callback(error);
            }
            finish_create_local_account(kept, datacenter, callback);
        });
    });
}

void Account_Manager::finish_create_local_account(const std::shared_ptr<Login_Data>& login,
                                                  const std::string& datacenter, Callback callback) {
    account_dao_->create_tables();
    carry_over_unsent_messages(login->username);
    if (const auto store_error = account_dao_->set_user_authentication_token(root_.rpc()->get_auth_data())) {
        Log_Line(log_, __FILE__, __LINE__, LOG_WARNING) << "Failed to store the current authentication token: "
                                                        << store_error.category().name() << ":" << store_error.value();
    }
    if (const auto store_error = account_dao_->set_datacenter(datacenter)) {
        Log_Line(log_, __FILE__, __LINE__, LOG_WARNING) << "Failed to store the current datacenter: "
                                                        << store_error.category().name() << ":" << store_error.value();
    }
    do_setup_private_identities(std::move(callback));
}

void Account_Manager::lookup_user(
    const std::string& username, const std::string& domain,
    std::function<void(const std::error_code&, const contact::Lookup_User_Result&)> callback) {
    ILookup_Rpc* lookup = root_.lookup_rpc();
    if (lookup == nullptr) {
        callback(make_client_error_code(client_errors::ILLEGAL_STATE), {contact::Lookup_Result::LOOKUP_NOT_FOUND, ""});
        return;
    }
    api::LookupUserRequest request;
    request.mutable_request()->set_username(username);
    request.mutable_request()->set_domain(domain);
    lookup->lookup_user(request, [callback](const std::error_code& error, const api::LookupUserReply& reply) {
        if (error) return callback(error, {contact::Lookup_Result::LOOKUP_NOT_FOUND, ""});
        contact::Lookup_Result result;
        switch (reply.reply().result()) {
        case api::CONTACT_LOOKUP_FOUND:
            result = contact::Lookup_Result::LOOKUP_FOUND;
            break;
        case api::CONTACT_LOOKUP_NOT_FOUND:
            result = contact::Lookup_Result::LOOKUP_NOT_FOUND;
            break;
        case api::CONTACT_LOOKUP_RESULT_INVALID:
        case api::CONTACT_LOOKUP_ERROR:
            result = contact::Lookup_Result::LOOKUP_ERROR;
            break;
        default:
            // A value this client does not know: a server error, not a crash.
            return callback(make_client_error_code(client_errors::RPC_ERROR),
                            {contact::Lookup_Result::LOOKUP_ERROR, ""});
        }
        callback({}, {result, reply.reply().datacenter()});
    });
}

void Account_Manager::do_open_local_account(const Login_Data& login, Callback callback) {
    if (const auto error = open_account_database(login.username)) return callback(error);
    // A file a newer version wrote holds what this one does not know: it is not written to.
    if (const int version = std::get<0>(root_.database_manager()->database()->get_version());
        version > database::kCurrentSchemaVersion) {
        Log_Line(log_, __FILE__, __LINE__, LOG_WARNING)
            << "The account file was written by a newer version (" << version << "); it is left as it is";
        (void)root_.database_manager()->close_account();
        return callback(make_client_error_code(client_errors::CLIENT_VERSION_OUTDATED));
    }
    account_dao_->create_tables();
    // Kept files that an earlier login recorded but could not carry (it ended first, or the
    // program did) are carried by this one.
    carry_over_unsent_messages(login.username);
    auto [token_error, token] = account_dao_->get_user_authentication_token();
    if (token_error) token = Auth_Data{};
    auto [datacenter_error, datacenter] = account_dao_->get_datacenter();
    if (!datacenter_error) {
        check_and_init_datacenter(login, token, datacenter, std::move(callback));
        return;
    }
    auto kept = share(login);
    lookup_user(login.username, login.domain, [this, kept, token = token, callback](
                                                  const std::error_code& error, const contact::Lookup_User_Result& result) {
        if (const auto outcome = lookup_outcome(error, result)) return callback(outcome);
        check_and_init_datacenter(*kept, token, result.datacenter, callback);
    });
}

void Account_Manager::check_and_init_datacenter(const Login_Data& login, const Auth_Data& token,
                                                 const std::string& datacenter, Callback callback) {
    if (const auto refused = datacenter_client_preconditions(login, datacenter)) {
        Log_Line(log_, __FILE__, __LINE__, LOG_WARNING) << "Refused the account's datacenter: " << datacenter;
        return callback(refused);
    }
    if (const auto error = root_.do_rpc_init({login.username, login.password_hash}, token, datacenter)) {
        return callback(error);
    }
    std::error_code migration_error;
    if (!root_.database_manager()->do_migration_if_necessary(login.username, migration_error)) {
        finish_open_local_account(login, token, std::move(callback));
        return;
    }
    // The file of a replaced version is the account's again, closed, when its new one was not made:
    // the login fails, and the next one tries the migration anew.
    if (migration_error) return callback(migration_error);
    Log_Line(log_, __FILE__, __LINE__, LOG_INFO) << "Completed full-wipe migration, restoring auth data and datacenter";
    account_dao_->create_tables();
    carry_over_unsent_messages(login.username);
    Log_Line(log_, __FILE__, __LINE__, LOG_INFO) << "Re-started the DAO";
    if (const auto error = account_dao_->set_user_authentication_token(token)) {
        Log_Line(log_, __FILE__, __LINE__, LOG_WARNING) << "Failed to store the current authentication token: "
                                                        << error.category().name() << ":" << error.value();
    }
    if (const auto error = account_dao_->set_datacenter(datacenter)) {
        Log_Line(log_, __FILE__, __LINE__, LOG_WARNING) << "Failed to store the current datacenter: "
                                                        << error.category().name() << ":" << error.value();
    }
    auto kept = share(login);
    do_setup_private_identities([this, kept, token, callback](const std::error_code&) {
        Log_Line(log_, __FILE__, __LINE__, LOG_INFO) << "Re-fetched private identities";
        finish_open_local_account(*kept, token, callback);
    });
}

void Account_Manager::finish_open_local_account(const Login_Data&, const Auth_Data&, Callback callback) {
    root_.rpc()->validate_current_token(
        std::make_unique<google::protobuf::Empty>(),
        [this, callback](const std::error_code& error, std::shared_ptr<api::SuccessReply>) {
            if (error) return callback(error);
            do_setup_private_identities([this, callback](const std::error_code& error) {
                if (error) {
                    Log_Line(log_, __FILE__, __LINE__, LOG_WARNING) << "Failed to fetch private identities: " << error.value();
                    return callback(error);
                }
                if (const auto store_error = account_dao_->set_user_authentication_token(root_.rpc()->get_auth_data())) {
                    Log_Line(log_, __FILE__, __LINE__, LOG_WARNING) << "Failed to store the current authentication token: "
                                                                    << store_error.category().name() << ":" << store_error.value();
                }
                callback({});
            });
        });
}

void Account_Manager::carry_over_unsent_messages(const std::string& username) {
    auto* manager = root_.database_manager();
    const auto kept_files = manager->pending_carry_overs(username);
    if (kept_files.empty()) return;
    outgoing::Outgoing_Dao outbox(manager->database());
    try {
        outbox.create_tables();
    } catch (const std::logic_error& e) {
        Log_Line(log_, __FILE__, __LINE__, LOG_WARNING) << "The unsent messages stay in the kept files: " << e.what();
        return;
    }
    // One round: a kept file's own pending files become the open file's, for the next login.
    for (const auto& path : kept_files) {
        const std::string name = std::filesystem::path(path).filename().string();
        std::error_code missing;
        if (!std::filesystem::exists(path, missing) && !missing) {
            Log_Line(log_, __FILE__, __LINE__, LOG_WARNING) << "The kept file " << name << " is gone; its unsent messages with it";
            if (const auto error = manager->drop_carry_over(path)) {
                Log_Line(log_, __FILE__, __LINE__, LOG_WARNING) << "Failed to drop the carry-over row: " << error.value();
            }
            root_.emit_ui_event("unsent_messages_not_carried",
                                std::make_shared<External_Message_Unsent_Messages_Not_Carried>(name, false));
            continue;
        }
        const auto [error, taken] = outbox.take_unsent_messages_of(
            path, [manager, &path](const std::string& schema) { return manager->end_carry_over(path, schema); });
        if (error) {
            root_.emit_ui_event("unsent_messages_not_carried",
                                std::make_shared<External_Message_Unsent_Messages_Not_Carried>(name, true));
            continue;
        }
        Log_Line(log_, __FILE__, __LINE__, LOG_INFO) << "Took " << taken << " unsent messages from " << name;
    }
}

void Account_Manager::do_setup_private_identities(Callback callback) {
    IRpc* rpc = root_.rpc();
    if (rpc == nullptr) return callback(make_client_error_code(client_errors::ILLEGAL_STATE));
    rpc->get_identities(std::make_unique<google::protobuf::Empty>(),
                        [this, callback](const std::error_code& error, std::shared_ptr<api::GetIdentitiesReply> reply) {
        if (error) return callback(error);
        std::vector<identity::Private_Id> identities;
        if (reply) {
            for (const auto& entry : reply->identity_and_alias_list()) {
                identity::Private_Id id{{entry.identity_id().identity(), entry.identity_id().datacenter()}, entry.alias()};
                if (!database::is_storable_id(id.id.id, id.id.datacenter)) {
                    Log_Line(log_, __FILE__, __LINE__, LOG_WARNING) << "Refused a private identity that cannot be stored";
                    continue;
                }
                identities.push_back(std::move(id));
            }
        }
        if (const auto stored = account_dao_->set_user_identities(identities)) return callback(stored);
        // The page learns its own identities at every sign-in, not only when they change: a new
        // account has no chat to learn them from, and adding a contact needs them.
        auto [read_error, list] = account_dao_->get_user_identities_and_display_names();
        if (read_error) return callback(read_error);
        root_.emit_ui_event("private_identities_updated",
                            std::make_shared<External_Message_Private_Identities_Updated>(std::move(list)));
        callback({});
    });
}

}  // namespace com::corvelant::messenger::lib::account
