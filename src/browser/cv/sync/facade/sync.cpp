#include "sync.h"

namespace com::corvelant::client::ui::sync {

Sync::Sync(const Api_Section& api, const Web_Section& web, std::unique_ptr<PersistentItemStorage> storage,
           std::optional<Local_Key> local_key, Sync_Impl_Options options)
    : impl_(std::make_unique<Sync_Impl>(api, web, std::move(storage), std::move(local_key), std::move(options))) {}
Sync::~Sync() = default;

void Sync::init_sync(const std::string& text, mycorvelant::global_presence::Global_Presence_Service* presence) {
    impl_->init_sync_lib(text, presence);
}
void Sync::try_login() { impl_->try_login(); }
void Sync::shutdown() { impl_->stop_engine(); }
SyncEventHandler* Sync::event_handler() { return impl_.get(); }
Collision_Handler& Sync::collision_handler() { return impl_->collision_handler(); }
PersistentItemStorage& Sync::item_storage() { return impl_->item_storage(); }
acc::Badges_Service* Sync::badges_service() { return impl_->badges_service(); }
acc::Integration_Service* Sync::integration_service() { return impl_->integration_service(); }

void Sync::set_using_synchronization(bool enabled) { impl_->change_using_synchronization(enabled); }
bool Sync::using_synchronization() const { return impl_->using_synchronization(); }
void Sync::set_keep_account_session(bool keep) { impl_->change_keep_account_session(keep); }
void Sync::set_synchronization_user_mode(int32_t mode) { impl_->change_synchronization_user_mode(mode); }
bool Sync::has_account_data() { return impl_->item_storage().has_account_data(); }
acc::Account_Status Sync::account_status() { return impl_->account_status(); }
bool Sync::is_logged_in() { return impl_->is_account_logged_in(); }
bool Sync::is_synchronizing_account() { return impl_->is_remote_storage_active(); }
bool Sync::is_sync_ready() const { return impl_->sync_lib_ready(); }

acc::Account_Error Sync::login(const std::string& email, const std::string& password, acc::Payload_Ptr payload) {
    return impl_->request_account_setup(email, password, std::move(payload));
}
void Sync::logout() { impl_->logout(); }
bool Sync::change_password(const std::string& current, const std::string& next, acc::Payload_Ptr payload) {
    return impl_->change_password(current, next, std::move(payload));
}
bool Sync::change_username(const std::string& name, acc::Payload_Ptr payload) {
    return impl_->change_user_name(name, std::move(payload));
}
acc::Account_Error Sync::create_account(const std::string& email, const std::string& password,
                                        const std::string& user_name) {
    return impl_->create_account(email, password, user_name);
}
acc::Validation_Error Sync::validate_password(const std::string& text) { return impl_->check_password_strength(text); }
acc::Validation_Error Sync::validate_username(const std::string& text) { return impl_->check_user_name(text); }
bool Sync::check_password(const std::string& text) { return impl_->is_current_password(text); }
std::string Sync::get_email() { return impl_->get_account_email(); }
std::string Sync::get_user_name() { return impl_->get_account_user_name(); }
std::string Sync::get_mycorvelant_id_bytes() { return impl_->get_mycorvelant_id_bytes(); }
std::string Sync::get_user_certificate() { return impl_->get_user_certificate(); }
std::string Sync::get_own_avatar() { return impl_->get_avatar_data(); }
std::vector<std::string> Sync::get_permissions() { return impl_->get_permissions(); }
std::string Sync::get_mycvid() { return impl_->get_mycorvelant_id(); }
std::array<std::string, 3> Sync::get_messenger_credentials() { return impl_->get_global_presence_credentials(); }
void Sync::get_account_data() { (void)impl_->persist_account_data(); }
void Sync::report_avatar(const std::string& account_id, const std::vector<std::string>& urls,
                         acc::Payload_Ptr payload) {
    impl_->report_avatar(account_id, urls, std::move(payload));
}
void Sync::delete_avatar(const std::vector<int32_t>& states, acc::Payload_Ptr payload) {
    impl_->request_avatar_delete(states, std::move(payload));
}
void Sync::upload_avatar(acc::IAccount_Manager::Avatar_Images images, acc::Payload_Ptr payload) {
    impl_->upload_avatar(std::move(images), std::move(payload));
}
bool Sync::prerequest_avatars(const std::string& request, acc::Payload_Ptr payload) {
    return impl_->request_contacts_avatars(request, std::move(payload));
}
int32_t Sync::request_new_backup_key(const std::string& password, acc::Payload_Ptr payload) {
    return impl_->request_new_backup_key(password, std::move(payload));
}
void Sync::use_backup_key(const std::string& key, acc::Payload_Ptr payload, const std::function<void(int32_t)>& done) {
    impl_->use_backup_key(key, std::move(payload), done);
}
void Sync::force_item_fallback(acc::Payload_Ptr payload) { impl_->start_item_fallback(std::move(payload)); }
std::string Sync::backup_key_check_value(const std::string& text) { return impl_->derive_with_account_uuid(text); }
std::string Sync::backup_key_decrypt(const std::string& text) { return impl_->decrypt_from_text(text); }
std::string Sync::backup_key_encrypt(const std::string& bytes) { return impl_->encrypt_to_text(bytes); }
std::string Sync::backup_key_name() { return impl_->derive_stored_key_name(); }

bool Sync::pause_sync() { return impl_->begin_transaction(); }
bool Sync::resume_sync() { return impl_->end_transaction(); }
bool Sync::sync_now() { return impl_->persist_items(); }
std::string Sync::unsaved_reason() { return impl_->unsaved_reason(); }
void Sync::set_unsaved_listener(Sync_Impl::Unsaved_Listener listener) { impl_->set_unsaved_listener(std::move(listener)); }
void Sync::move_local_items_to_remote() { (void)impl_->move_local_items_to_remote(); }
std::string Sync::new_uuid() { return impl_->new_uuid(); }
bool Sync::delete_item(const std::string& uuid) { return impl_->delete_item(uuid); }
bool Sync::has_default_identity() { return impl_->has_default_identity(); }
int Sync::item_count(cs::Item_Type type) { return impl_->item_count(type); }
bool Sync::add_bookmark(const Bookmark& item) { return impl_->add_bookmark(item); }
bool Sync::add_folder(const Folder& item) { return impl_->add_folder(item); }
bool Sync::add_hotkey_profile(const HotKeyProfile& item) { return impl_->add_hotkey_profile(item); }
std::optional<std::string> Sync::add_identity(const Identity& item) { return impl_->add_identity(item); }
Bookmark Sync::get_bookmark(const std::string& uuid) { return impl_->get_bookmark(uuid); }
Folder Sync::get_folder(const std::string& uuid) { return impl_->get_folder(uuid); }
HotKeyProfile Sync::get_hotkey_profile(const std::string& uuid) { return impl_->get_hotkey_profile(uuid); }
Identity Sync::get_identity(const std::string& uuid) { return impl_->get_identity(uuid); }
std::vector<Bookmark> Sync::get_bookmarks() { return impl_->get_bookmarks(); }
std::vector<Folder> Sync::get_folders() { return impl_->get_folders(); }
std::vector<HotKeyProfile> Sync::get_hotkey_profiles() { return impl_->get_hotkey_profiles(); }
std::vector<Identity> Sync::get_identities() { return impl_->get_identities(); }
Config Sync::get_config() { return impl_->get_config(); }
bool Sync::update_bookmark(Bookmark item) { return impl_->update_bookmark(item); }
bool Sync::update_folder(Folder item) { return impl_->update_folder(item); }
bool Sync::update_identity(Identity item) { return impl_->update_identity(item); }
bool Sync::update_hotkey_profile(HotKeyProfile item) { return impl_->update_hotkey_profile(item); }
bool Sync::update_config(Config item) { return impl_->update_config(item); }
void Sync::solve_collision(const cs::IConst_Collision& collision, cs::Collision_Options option) {
    impl_->solve_collision(collision, option);
}

}  // namespace com::corvelant::client::ui::sync
