// Account queries, the two item-key text transforms, logout and the settings the facade reads.
#include "corvelog/log.h"
#include "engine_log.h"
#include "interfaces/std_wrappers.h"
#include "sync_impl.h"

namespace com::corvelant::client::ui::sync {

namespace ifc = ::com::corvelant::interfaces;

namespace {
using String_Ref = ifc::Std_Wrapper_String<std::string&>;

bool logged_in(acc::Account_Status status) {
    return status == acc::Account_Status::connected || status == acc::Account_Status::pseudo_connected;
}
}  // namespace

bool Sync_Impl::is_account_logged_in() {
    acc::IAccount_Manager* m = manager();
    return m != nullptr && logged_in(m->get_account_status());
}

std::string Sync_Impl::get_mycorvelant_id() {
    acc::IAccount_Manager* m = manager();
    if (m == nullptr) return std::string();
    // The manager verifies the stored id data before the id is handed out.
    std::string verified;
    String_Ref out(verified);
    const acc::Account_Error result = m->get_account_id_data(out);
    // The verified data itself is what a voice server is shown (the id with its keys and proof).
    if (result == acc::Account_Error::no_error) return verified;
    if (result != acc::Account_Error::not_initialized)
        engine_log(LogLevel_ERROR, "Error getting mycorvelant id: " + account_error_text(result));
    return std::string();
}

std::string Sync_Impl::get_mycorvelant_id_bytes() {
    acc::IAccount_Manager* m = manager();
    return m ? m->get_account_id() : std::string();
}

std::string Sync_Impl::get_user_certificate() {
    acc::IAccount_Manager* m = manager();
    std::string out;
    if (m == nullptr || m->get_account_id_user_certificate(out) != acc::Account_Error::no_error) return std::string();
    return out;
}

std::string Sync_Impl::get_avatar_data() {
    acc::IAccount_Manager* m = manager();
    std::string out;
    if (m == nullptr || m->get_avatar_data(out) != acc::Account_Error::no_error) return std::string();
    return out;
}

std::vector<std::string> Sync_Impl::get_permissions() {
    acc::IAccount_Manager* m = manager();
    return m ? m->get_permissions() : std::vector<std::string>();
}

std::array<std::string, 3> Sync_Impl::get_global_presence_credentials() {
    acc::IAccount_Manager* m = manager();
    if (m == nullptr) return {};
    std::array<std::string, 3> texts;
    String_Ref user(texts[0]);
    String_Ref password(texts[1]);
    String_Ref token(texts[2]);
    if (!m->get_global_presence_credentials(user, password, token)) return {};
    for (const auto& text : texts)
        if (text.empty()) return {};
    return texts;
}

std::string Sync_Impl::derive_stored_key_name() {
    cs::ISync_Client_Lib* lib = sync_lib();
    return lib ? lib->derive_local_key() : std::string();
}

std::string Sync_Impl::encrypt_to_text(const std::string& bytes) {
    cs::ISync_Client_Lib* lib = sync_lib();
    if (lib == nullptr || bytes.empty()) return std::string();
    return lib->encrypt_item_base64(bytes);
}

std::string Sync_Impl::decrypt_from_text(const std::string& text) {
    cs::ISync_Client_Lib* lib = sync_lib();
    return lib ? lib->decrypt_item_base64(text) : std::string();
}

void Sync_Impl::logout() {
    acc::IAccount_Manager* m = manager();
    // Also on the way to a login (a relogin, the account key's upload): a sign-out then would
    // otherwise do nothing, and the login that follows would sign the user in again.
    if (sync_lib() == nullptr || m == nullptr || m->get_account_status() == acc::Account_Status::disconnected) return;
    m->logout();
    item_storage_->clear_account_data();
    {
        Hold hold(*this);
        raise<Event_No_Collision>();
        collision_handler_->clear();
    }
    post_login_sync_done_.exchange(false);
    persist_local_items();
}

void Sync_Impl::change_synchronization_user_mode(int32_t mode) {
    if (synchronization_user_mode_.exchange(mode) == mode) return;
    item_storage_->set_synchronization_user_mode(mode);
}

acc::Badges_Service* Sync_Impl::badges_service() {
    acc::IAccount_Manager* m = manager();
    return m ? m->get_badges_service() : nullptr;
}

acc::Integration_Service* Sync_Impl::integration_service() {
    acc::IAccount_Manager* m = manager();
    return m ? m->get_integration_service() : nullptr;
}

}  // namespace com::corvelant::client::ui::sync
