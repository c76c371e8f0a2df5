// Sync: the one object through which the browser process reaches the account manager and the
// synchronised items. Every operation forwards to the engine (Sync_Impl) in one line; no decision
// is taken here. Built once when the binding object starts its back ends, owned by the account
// glue container. No lock and no thread of its own: each operation runs on its caller's thread
// and relies on the engine's locking. docs/sync-glue.md lists where a row's name differs from the
// engine's.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cv/sync/engine/sync_impl.h"

namespace com::corvelant::client::ui::sync {

class Sync {
public:
    Sync(const Api_Section& api, const Web_Section& web, std::unique_ptr<PersistentItemStorage> storage,
         std::optional<Local_Key> local_key, Sync_Impl_Options options = {});
    ~Sync();
    Sync(const Sync&) = delete;
    Sync& operator=(const Sync&) = delete;

    // Lifecycle and views.
    void init_sync(const std::string& text, mycorvelant::global_presence::Global_Presence_Service* presence);
    void try_login();
    void shutdown();
    SyncEventHandler* event_handler();
    Collision_Handler& collision_handler();
    PersistentItemStorage& item_storage();
    acc::Badges_Service* badges_service();
    acc::Integration_Service* integration_service();

    // Settings and state.
    void set_using_synchronization(bool enabled);
    bool using_synchronization() const;
    void set_keep_account_session(bool keep);
    void set_synchronization_user_mode(int32_t mode);
    bool has_account_data();
    acc::Account_Status account_status();
    bool is_logged_in();
    bool is_synchronizing_account();
    bool is_sync_ready() const;

    // Account.
    acc::Account_Error login(const std::string& email, const std::string& password, acc::Payload_Ptr payload);
    void logout();
    bool change_password(const std::string& current, const std::string& next, acc::Payload_Ptr payload);
    bool change_username(const std::string& name, acc::Payload_Ptr payload);
    acc::Account_Error create_account(const std::string& email, const std::string& password,
                                      const std::string& user_name);
    acc::Validation_Error validate_password(const std::string& text);
    acc::Validation_Error validate_username(const std::string& text);
    bool check_password(const std::string& text);
    std::string get_email();
    std::string get_user_name();
    std::string get_mycorvelant_id_bytes();
    std::string get_user_certificate();
    std::string get_own_avatar();
    std::vector<std::string> get_permissions();
    std::string get_mycvid();
    std::array<std::string, 3> get_messenger_credentials();
    void get_account_data();
    void report_avatar(const std::string& account_id, const std::vector<std::string>& urls, acc::Payload_Ptr payload);
    void delete_avatar(const std::vector<int32_t>& states, acc::Payload_Ptr payload);
    void upload_avatar(acc::IAccount_Manager::Avatar_Images images, acc::Payload_Ptr payload);
    bool prerequest_avatars(const std::string& request, acc::Payload_Ptr payload);
    int32_t request_new_backup_key(const std::string& password, acc::Payload_Ptr payload);
    void use_backup_key(const std::string& key, acc::Payload_Ptr payload, const std::function<void(int32_t)>& done);
    void force_item_fallback(acc::Payload_Ptr payload);
    std::string backup_key_check_value(const std::string& text);
    std::string backup_key_decrypt(const std::string& text);
    std::string backup_key_encrypt(const std::string& bytes);
    std::string backup_key_name();

    // Items and synchronisation.
    bool pause_sync();
    bool resume_sync();
    bool sync_now();
    // Why changes are not (all) saved, in words for the user; empty when they are.
    std::string unsaved_reason();
    void set_unsaved_listener(Sync_Impl::Unsaved_Listener listener);
    void move_local_items_to_remote();
    std::string new_uuid();
    bool delete_item(const std::string& uuid);
    bool has_default_identity();
    int item_count(cs::Item_Type type);
    bool add_bookmark(const Bookmark& item);
    bool add_folder(const Folder& item);
    bool add_hotkey_profile(const HotKeyProfile& item);
    std::optional<std::string> add_identity(const Identity& item);
    Bookmark get_bookmark(const std::string& uuid);
    Folder get_folder(const std::string& uuid);
    HotKeyProfile get_hotkey_profile(const std::string& uuid);
    Identity get_identity(const std::string& uuid);
    std::vector<Bookmark> get_bookmarks();
    std::vector<Folder> get_folders();
    std::vector<HotKeyProfile> get_hotkey_profiles();
    std::vector<Identity> get_identities();
    Config get_config();
    bool update_bookmark(Bookmark item);
    bool update_folder(Folder item);
    bool update_identity(Identity item);
    bool update_hotkey_profile(HotKeyProfile item);
    bool update_config(Config item);
    void solve_collision(const cs::IConst_Collision& collision, cs::Collision_Options option);

private:
    std::unique_ptr<Sync_Impl> impl_;
};

}  // namespace com::corvelant::client::ui::sync
