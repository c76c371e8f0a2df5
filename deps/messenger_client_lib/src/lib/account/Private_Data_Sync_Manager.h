// Moves the encrypted backup of the account's own key pairs between the back end and the local
// key store. A pull downloads, decrypts and stores it (re-uploading a version-1 backup at once as
// version 2); a push reads every private identity's pairs, encrypts them and uploads them with
// the back end's upload count + 1. One manager per Client_Root; worker thread only, no lock.
// Each callback runs exactly once: exceptions of the steps become error codes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "messenger_client_lib/src/lib/account/Login_Data.h"
#include "messenger_client_lib/src/lib/account/Private_Data_Encryptor.h"
#include "secret_memory/secret_bytes.h"

namespace com::corvelant::messenger::api {
class SetPrivateDataRequest;
}

namespace com::corvelant::messenger::lib {
class Client_Root;
}

namespace com::corvelant::messenger::lib::account {

class Private_Data_Sync_Manager {
public:
    using Callback = std::function<void(const std::error_code&)>;

    explicit Private_Data_Sync_Manager(Client_Root& root);
    virtual ~Private_Data_Sync_Manager();

    virtual void set_login_data(const Login_Data& login);
    virtual void pull_remote_private_keys(Callback callback);
    virtual void push_local_private_keys(Callback callback);

    // Zeroes the kept login data (the logout).
    void wipe_login_data();
    int32_t private_data_version() const { return private_data_version_; }
    // Where the kept secret and password hash are held (null while none is): memory that core
    // dumps leave out. For tests.
    std::pair<const void*, const void*> secret_addresses() const { return {secret_.data(), password_hash_.data()}; }

private:
    void get_private_data_upload_count(std::function<void(const std::error_code&, int64_t)> callback);
    void send_set_private_data_request_to_server(const api::SetPrivateDataRequest& request,
                                                 Callback callback);
    std::unique_ptr<api::SetPrivateDataRequest> make_set_private_data_request(
        const std::vector<uint8_t>& container, int64_t upload_count);
    std::pair<Identity_Keys_List, std::error_code> get_local_private_keys(
        const std::vector<identity::Id>& identities);
    void on_pulled(const std::error_code& error, int32_t version, const std::string& data,
                   const Callback& callback);
    // The kept login with its secrets as plain text, for the encryptors; the caller wipes it.
    Login_Data login_data() const;

    Client_Root& root_;
    const int32_t private_data_version_ = 2;
    Login_Data login_data_;  // the login without its two secrets, which are kept below
    cvplatform::Secret_Bytes secret_;
    cvplatform::Secret_Bytes password_hash_;
    std::unique_ptr<Private_Data_Encryptor_V1> encryptor_v1_;
    std::unique_ptr<Private_Data_Encryptor_V2> encryptor_v2_;
    // Replies hold this weakly: a reply after the root is gone touches nothing.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace com::corvelant::messenger::lib::account
