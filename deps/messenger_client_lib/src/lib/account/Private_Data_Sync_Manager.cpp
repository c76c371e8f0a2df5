/*
 * Pulling fetches the container, picks the decryptor by the version sent with it, stores the keys
 * and, for a version older than the one written here, goes straight on to a push. Pushing runs the
 * other way: identity ids, their pairs from the local store, encryption, the server's count, then
 * the upload. Both use the login kept at the moment they decrypt or encrypt, so set_login_data has
 * to come first.
 */
#include "messenger_client_lib/src/lib/account/Private_Data_Sync_Manager.h"

#include "messenger_client_lib/src/lib/account/Answer_Once.h"

#include <exception>

#include "database/Database_Row.h"
#include "messenger_client_lib/src/lib/errors/Client_Error_Category.h"
#include "root/Client_Root.h"

#include "messages.pb.h"
#include "user.pb.h"
#include "client_errors.pb.h"

namespace com::corvelant::messenger::lib::account {
namespace {

template <typename Step>
void guarded(const Private_Data_Sync_Manager::Callback& callback, Step step) {
    run_guarded(callback, std::move(step));
}
}  // namespace

Private_Data_Sync_Manager::Private_Data_Sync_Manager(Client_Root& root)
    : root_(root),
      encryptor_v1_(std::make_unique<Private_Data_Encryptor_V1>()),
      encryptor_v2_(std::make_unique<Private_Data_Encryptor_V2>()) {}

// Releasing alive_ after this body, along with the other members, is what makes the weak pointers
// in pending replies expire.
Private_Data_Sync_Manager::~Private_Data_Sync_Manager() { *alive_ = false; }

void Private_Data_Sync_Manager::set_login_data(const Login_Data& login) {
    // The empty braces leave the secret and the password hash out of this plain copy; they go into
    // Secret_Bytes below.
    login_data_ = Login_Data{login.username, {}, login.domain, {}, login.new_account};
    secret_ = cvplatform::Secret_Bytes(login.secret);
    password_hash_ = cvplatform::Secret_Bytes(login.password_hash);
}

void Private_Data_Sync_Manager::wipe_login_data() {
    wipe(login_data_);
    secret_ = cvplatform::Secret_Bytes();
    password_hash_ = cvplatform::Secret_Bytes();
}

Login_Data Private_Data_Sync_Manager::login_data() const {
    Login_Data login = login_data_;
    login.secret.assign(secret_.view());
    login.password_hash.assign(password_hash_.view());
    return login;
}

void Private_Data_Sync_Manager::pull_remote_private_keys(Callback callback) {
    IRpc* rpc = root_.rpc();
    if (rpc == nullptr) {
        callback(make_client_error_code(client_errors::ILLEGAL_STATE));
        return;
    }
    rpc->get_private_data(
        std::make_unique<google::protobuf::Empty>(),
        [this, alive = std::weak_ptr<bool>(alive_), callback](
            const std::error_code& error, std::shared_ptr<api::PrivateDataContainer> reply) {
            // Has to stay ahead of any use of `this`, which dangles once the manager is destroyed.
            if (alive.expired()) return;
            guarded(callback, [&](const Callback& once) {
                // A missing reply without an error becomes version 0 with no data, which on_pulled
                // answers with CLIENT_VERSION_OUTDATED.
                on_pulled(error, reply ? reply->version() : 0, reply ? reply->private_data() : std::string(),
                          once);
            });
        });
}

void Private_Data_Sync_Manager::on_pulled(const std::error_code& error, int32_t version,
                                          const std::string& data, const Callback& callback) {
    if (error) {
        callback(error);
        return;
    }
    I_Private_Data_Encryptor* encryptor = nullptr;
    // The server's version selects the format: 1 and 2 can be read, while a 3 ends here before the
    // login's secrets are unpacked.
    if (version == 1) {
        encryptor = encryptor_v1_.get();
    } else if (version == 2) {
        encryptor = encryptor_v2_.get();
    } else {
        callback(make_client_error_code(client_errors::CLIENT_VERSION_OUTDATED));
        return;
    }
    Login_Data login = login_data();
    // Placed right after the copy so that each later return, and a throw from decrypt, leaves the
    // plain secrets wiped.
    const cvplatform::Wipe_At_Exit wipe_login{&login.secret, &login.password_hash};
    auto [entries, decrypt_error] = encryptor->decrypt(std::vector<uint8_t>(data.begin(), data.end()), login);
    if (decrypt_error) {
        callback(decrypt_error);
        return;
    }
    // An id that cannot be stored would make the store refuse every identity's keys.
    Identity_Keys_List storable;
    // Entries with such an id are skipped without an error; the remaining ones are still stored.
    for (auto& entry : entries) {
        if (database::is_storable_id(entry.identity.id, entry.identity.datacenter))
            storable.push_back(std::move(entry));
    }
    // Storing comes before the push because the push reads its keys back from this store, not from
    // `entries`.
    if (auto store_error = root_.get_keys_service().store_private_keys(storable)) {
        callback(store_error);
        return;
    }
    // With 2 written here, a version 2 backup is finished at this point, whereas version 1 (1 < 2)
    // is uploaded anew and the callback then reports the outcome of that upload.
    if (version >= private_data_version_) {
        callback({});
        return;
    }
    push_local_private_keys(callback);
}

void Private_Data_Sync_Manager::push_local_private_keys(Callback caller_callback) {
    guarded(caller_callback, [&](const Callback& callback) {
        auto [ids_error, ids] = root_.account_manager().get_private_identity_ids();
        if (ids_error) {
            callback(ids_error);
            return;
        }
        auto [keys, keys_error] = get_local_private_keys(ids);
        if (keys_error) {
            callback(keys_error);
            return;
        }
        // The same private_data_version_ labels the request later, so container format and version
        // number agree.
        I_Private_Data_Encryptor& encryptor =
            private_data_version_ == 1 ? static_cast<I_Private_Data_Encryptor&>(*encryptor_v1_)
                                       : static_cast<I_Private_Data_Encryptor&>(*encryptor_v2_);
        Login_Data login = login_data();
        const cvplatform::Wipe_At_Exit wipe_login{&login.secret, &login.password_hash};
        // Encrypting before the count is requested means a failure here uploads nothing. The reply
        // may run after this scope has ended and holds just the sealed bytes, shared so that
        // copying the lambda does not copy them.
        auto container = std::make_shared<std::vector<uint8_t>>(encryptor.encrypt(keys, login));
        get_private_data_upload_count(
            [this, alive = std::weak_ptr<bool>(alive_), callback, container](const std::error_code& error,
                                                                             int64_t count) {
                if (alive.expired()) return;
                if (error) {
                    callback(error);
                    return;
                }
                // The outer guard covers only the steps up to the request, so the reply needs one
                // of its own.
                guarded(callback, [&](const Callback& once) {
                    // A count of 4 is uploaded as 5.
                    const auto request = make_set_private_data_request(*container, count + 1);
                    send_set_private_data_request_to_server(*request, once);
                });
            });
    });
}

void Private_Data_Sync_Manager::get_private_data_upload_count(
    std::function<void(const std::error_code&, int64_t)> callback) {
    IRpc* rpc = root_.rpc();
    if (rpc == nullptr) {
        callback(make_client_error_code(client_errors::ILLEGAL_STATE), 0);
        return;
    }
    rpc->get_private_data_upload_count(
        std::make_unique<google::protobuf::Empty>(),
        [callback](const std::error_code& error, std::shared_ptr<api::PrivateDataUploadCount> reply) {
            // No reply and no error counts as 0, so the upload that follows carries 1.
            callback(error, reply ? reply->upload_count() : 0);
        });
}

void Private_Data_Sync_Manager::send_set_private_data_request_to_server(
    const api::SetPrivateDataRequest& request, Callback callback) {
    IRpc* rpc = root_.rpc();
    if (rpc == nullptr) {
        callback(make_client_error_code(client_errors::ILLEGAL_STATE));
        return;
    }
    // The RPC takes ownership of its message, hence the copy; the reply's content is not looked
    // at, the error alone decides.
    rpc->set_private_data(std::make_unique<api::SetPrivateDataRequest>(request),
                          [callback](const std::error_code& error, std::shared_ptr<api::SuccessReply>) {
                              callback(error);
                          });
}

std::unique_ptr<api::SetPrivateDataRequest> Private_Data_Sync_Manager::make_set_private_data_request(
    const std::vector<uint8_t>& container, int64_t upload_count) {
    auto request = std::make_unique<api::SetPrivateDataRequest>();
    request->mutable_device_id()->set_device_guid(root_.account_manager().current_device_id());
    auto* data = request->mutable_private_data();
    data->set_private_data(container.data(), container.size());
    data->set_upload_count(upload_count);
    data->set_version(private_data_version_);
    return request;
}

std::pair<Identity_Keys_List, std::error_code> Private_Data_Sync_Manager::get_local_private_keys(
    const std::vector<identity::Id>& identities) {
    auto [error, keys] = root_.get_keys_service().get_private_keys_for_identities(identities);
    return {std::move(keys), error};
}

}  // namespace com::corvelant::messenger::lib::account
