// Account_Requestor: hands new account-id data (a new user key pair with its proof) to the
// account service and the reply back to the caller, dropping replies of an earlier login
// generation. Account_Requestor_Cloud_Sync does it through the cloud RPC client.
//
// send_new_mycorvelant_id_data runs on the account manager's threads; `done` runs on the thread
// the cloud RPC client completes on, exactly once per call whose completion runs (at once on the
// calling thread after the client's shutdown).
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "values/values.h"

namespace com::corvelant::mycorvelant {
namespace proto::user {
class NewUserPublicKeyData;
class NewUserPublicKeyDataResponse;
}  // namespace proto::user
namespace sync {
class ICloud_Sync;
}
}  // namespace com::corvelant::mycorvelant

namespace com::corvelant::account {

class Account_Requestor {
public:
    using New_Id_Request = mycorvelant::proto::user::NewUserPublicKeyData;
    using New_Id_Response = mycorvelant::proto::user::NewUserPublicKeyDataResponse;
    // The filled response, or null when the call failed or belongs to an earlier generation.
    using New_Id_Done = std::function<void(std::shared_ptr<New_Id_Response>)>;

    virtual ~Account_Requestor() = default;
    // The caller fills the whole request; nothing is added to it.
    virtual void send_new_mycorvelant_id_data(std::shared_ptr<New_Id_Request> request, New_Id_Done done) = 0;
    // Starts a new generation: replies still under way reach `done` as null.
    virtual void reset() = 0;
};

class Account_Requestor_Cloud_Sync final : public Account_Requestor {
public:
    explicit Account_Requestor_Cloud_Sync(std::shared_ptr<mycorvelant::sync::ICloud_Sync> cloud);

    void send_new_mycorvelant_id_data(std::shared_ptr<New_Id_Request> request, New_Id_Done done) override;
    void reset() override;

private:
    // Shared with the completions, which may outlive the requestor.
    struct Generation {
        std::mutex lock;  // never held while calling out
        sync::UUID current;  // all zero until the first reset
        sync::UUID get() {
            std::lock_guard<std::mutex> guard(lock);
            return current;
        }
    };

    std::shared_ptr<mycorvelant::sync::ICloud_Sync> m_cloud;
    const std::shared_ptr<Generation> m_generation = std::make_shared<Generation>();
};

}  // namespace com::corvelant::account
