#include "vivevuzoze_sync_client_lib/src/lib/account/account_requestor.h"

#include "cloud/cloud_sync.h"
#include "mycorvelant_user.pb.h"

namespace com::corvelant::account {

Account_Requestor_Cloud_Sync::Account_Requestor_Cloud_Sync(std::shared_ptr<mycorvelant::sync::ICloud_Sync> cloud)
    : m_cloud(std::move(cloud)) {}

void Account_Requestor_Cloud_Sync::send_new_mycorvelant_id_data(std::shared_ptr<New_Id_Request> request,
                                                                 New_Id_Done done) {
    auto response = std::make_shared<New_Id_Response>();
    const sync::UUID generation = m_generation->get();
    m_cloud->set_new_user_public_key(
        std::move(request), response,
        [state = m_generation, done = std::move(done), response, generation](uint32_t error_code, const std::string&) {
            const bool current = generation.equals(state->get());
            done(current && error_code == 0 ? response : nullptr);
        });
}

void Account_Requestor_Cloud_Sync::reset() {
    sync::UUID fresh;
    fresh.generate();
    std::lock_guard<std::mutex> guard(m_generation->lock);
    m_generation->current = fresh;
}

}  // namespace com::corvelant::account
