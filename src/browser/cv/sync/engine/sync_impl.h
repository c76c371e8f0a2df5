// Sync_Impl: the browser-side sync engine. It owns the local item store, the listener registry,
// the two callback receivers, the account manager (and through it the sync library) and the
// collision handler; it starts the sync library with the stored items, resumes a kept session,
// reads and writes items, moves local items to the remote store and turns the libraries'
// callbacks into listener events.
//
// The shell's local key is the sync library's item master key: a stored sync export (kind 2)
// loads with it; plain sets (kinds 1 and 0) load with an empty key, which is then set.
//
// Threads: construction and stop_engine on the main thread; init_sync_lib and try_login on the
// main or page-call thread (the program's binding runs them as the page-call thread's first task);
// the operations on the page-call thread and, from listeners, on the account manager's
// I/O thread (which also delivers every sync library callback). The post-login task runs on the
// task runner's thread, the retry of a failed save on the save retry's (stopped first by
// stop_engine and the destructor). Locks: the listener registry, then the collision handler's mutex;
// `state_mutex_` guards the transaction depth and the deferred save; `config_mutex_` serialises
// reading and creating the configuration item. No engine lock is held across a call into the
// sync library that could wait for its run lock, except the registry where a library thread
// holds it itself.
//
// Refusals answer false, an empty text, an empty item or an error number, with one log line on
// the channel "SyncImpl". After stop_engine every operation answers as without a sync library.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "vivevuzoze_sync_client_lib/src/lib/account/account_manager.h"
#include "cloud/cloud_sync.h"
#include "collision_handler.h"
#include "cv/sync/item_store/persistent_item_storage.h"
#include "cv/sync/items/ui_items.h"
#include "cv/sync/local_key/local_key.h"
#include "factory/cloud_factory.h"
#include "item_codec.h"
#include "save_retry.h"
#include "sync/sync_client_lib.h"
#include "sync_events.h"

class TaskRunner;
class ShellClock;

namespace com::corvelant::native_http {
struct Client_Settings;
}

namespace com::corvelant::client::ui::sync {

class AccountManagerFuncPtr;
class SyncClientLibFuncPtr;

// The "API" and "Web" sections of the back-end redirect file.
struct Api_Section {
    std::string url;
    std::string bucket;
    std::string push_url;
    std::string badges_list = {};  // the global badge list's address; empty: the built-in one
};
struct Web_Section {
    std::string url;
    std::string username;
    std::string password;
};

// What the engine runs on: the account manager and the sync library it owns.
struct Sync_Backend {
    std::unique_ptr<acc::IAccount_Manager> manager;
    cs::ISync_Client_Lib* sync = nullptr;  // owned by `manager`
};
using Backend_Factory =
    std::function<Sync_Backend(acc::IAccount_Manager_Func_Ptr* callbacks, mycorvelant::sync::Cloud_Endpoints& endpoints)>;

struct Sync_Impl_Options {
    // Extra trusted roots and test time-outs for the cloud libraries; empty: the defaults.
    std::shared_ptr<const native_http::Client_Settings> http;
    // With `http`: the clock of the limits on what pushes start; empty: the steady clock.
    acc::Push_Login_Gate::Clock push_clock;
    // Builds the account manager; empty: the cloud factory (with `http` when given).
    Backend_Factory backend;
    ShellClock* clock = nullptr;  // of the post-login task and the save retry; null: the system clock
    int64_t post_login_delay_ms = 100;
    Save_Retry::Waits save_retry;  // how long a failed save waits before it is tried again
};

// One item of any class, for the default-item rules.
using Item_Value = std::variant<Identity, HotKeyProfile>;

class Sync_Impl : public SyncEventHandler {
public:
    static constexpr int kMinPasswordLength = 8;

    // The nine endpoint lists the "API" section gives: all empty when its url is empty. The badge
    // list's address is taken apart from them.
    static mycorvelant::sync::Cloud_Endpoints endpoints_from(const Api_Section& api);

    Sync_Impl(const Api_Section& api, const Web_Section& web, std::unique_ptr<PersistentItemStorage> storage,
              std::optional<Local_Key> local_key, Sync_Impl_Options options = {});
    ~Sync_Impl();
    Sync_Impl(const Sync_Impl&) = delete;
    Sync_Impl& operator=(const Sync_Impl&) = delete;

    // Start and stop.
    void init_sync_lib(const std::string& configuration, mycorvelant::global_presence::Global_Presence_Service* presence);
    void try_login();
    void stop_engine();
    bool sync_lib_ready() const { return sync_lib_ready_.load() != 0; }

    // Views.
    Collision_Handler& collision_handler() { return *collision_handler_; }
    PersistentItemStorage& item_storage() { return *item_storage_; }

    // Account settings.
    std::string get_account_email();
    std::string get_account_user_name();
    std::string derive_with_account_uuid(const std::string& text);
    bool change_password(const std::string& current, const std::string& next, acc::Payload_Ptr payload);
    bool change_user_name(const std::string& name, acc::Payload_Ptr payload);
    acc::Account_Error create_account(const std::string& email, const std::string& password, const std::string& user_name);

    // Transactions.
    bool begin_transaction();
    bool end_transaction();

    // New items.
    bool add_item(const std::string& serialized, uint32_t location);
    bool add_bookmark(const Bookmark& item);
    bool add_folder(const Folder& item);
    bool add_hotkey_profile(const HotKeyProfile& item);
    std::optional<std::string> add_identity(const Identity& item);
    bool change_default_hotkey_profile(const HotKeyProfile& current, const HotKeyProfile& next);
    bool change_default_identity(const Identity& current, const Identity& next);
    Config create_default_config();
    void copy_local_config_to_remote();
    std::string new_uuid();

    // Queries.
    std::pair<std::string, uint32_t> find_item_text(const std::string& uuid);
    Addon get_addon(const std::string& uuid);
    Bookmark get_bookmark(const std::string& uuid);
    Folder get_folder(const std::string& uuid);
    HotKeyProfile get_hotkey_profile(const std::string& uuid);
    Identity get_identity(const std::string& uuid);
    WhisperList get_whisper_list(const std::string& uuid);
    std::vector<Addon> get_addons();
    std::vector<Bookmark> get_bookmarks();
    std::vector<Folder> get_folders();
    std::vector<HotKeyProfile> get_hotkey_profiles();
    std::vector<Identity> get_identities();
    std::vector<WhisperList> get_whisper_lists();
    Config get_config();
    bool has_default_identity();
    bool has_default_hotkey_profile();
    bool is_remote_storage_active();
    int item_count(cs::Item_Type type);

    // Item records.
    void init_item_data(const Item& item, Item_Data& data);
    bool load_item_data_for_update(const Item& item, Item_Data& data);
    std::optional<std::string> store_new_hotkey_profile(const HotKeyProfile& item);
    std::optional<std::string> store_new_identity(const Identity& item);
    std::optional<Item_Value> demote_previous_default(const Item_Value& item);

    // Updates, deletion, moves.
    bool update_item(const std::string& serialized, uint32_t location);
    bool delete_item(const std::string& uuid);
    bool update_addon(Addon& item);
    bool update_bookmark(Bookmark& item);
    bool update_config(Config& item);
    bool update_folder(Folder& item);
    bool update_hotkey_profile(HotKeyProfile& item);
    bool update_identity(Identity& item);
    bool update_whisper_list(WhisperList& item);
    bool move_local_items_to_remote();

    // Account, persistence, collisions.
    acc::Account_Error request_account_setup(const std::string& email, const std::string& password,
                                             acc::Payload_Ptr payload);
    bool persist_account_data();
    bool persist_items();
    bool persist_sync_items();
    bool persist_local_items();
    // Why the items held in memory are not all in the store, in words for the user: the store
    // refuses saves this run, or the last save failed (the items stay in memory; every later
    // change, the quit and a retry on a timer that backs off save them again); else, for the
    // whole run, kLastRunLost when the last run could neither save its changes nor keep them for
    // this start; empty when the last save succeeded.
    std::string unsaved_reason();
    static constexpr const char* kLastRunLost =
        "the last run's changes could not be saved when it ended (the disk was full or could not be written)";
    // Called with the new unsaved_reason() each time it changes (after a load or a save), empty
    // once a save succeeds again (and no change of the last run was lost); on the thread that
    // loaded or saved (the retry's own thread for
    // a retried save). The listener runs under a
    // lock of its own (setting another waits for it) and must not call into the engine.
    using Unsaved_Listener = std::function<void(const std::string& reason)>;
    void set_unsaved_listener(Unsaved_Listener listener);
    void change_keep_account_session(bool keep);
    void change_using_synchronization(bool enabled);
    int32_t request_new_backup_key(const std::string& password, acc::Payload_Ptr payload);
    void use_backup_key(const std::string& key, acc::Payload_Ptr payload, const std::function<void(int32_t)>& done);
    void start_item_fallback(acc::Payload_Ptr payload);
    acc::Validation_Error check_password_strength(const std::string& text);
    acc::Validation_Error check_user_name(const std::string& text);
    bool is_current_password(const std::string& text);
    void report_avatar(const std::string& account_id, const std::vector<std::string>& urls, acc::Payload_Ptr payload);
    void request_avatar_delete(const std::vector<int32_t>& states, acc::Payload_Ptr payload);
    void upload_avatar(acc::IAccount_Manager::Avatar_Images images, acc::Payload_Ptr payload);
    bool request_contacts_avatars(const std::string& request, acc::Payload_Ptr payload);
    void solve_collision(const cs::IConst_Collision& collision, cs::Collision_Options option);

    // Account queries and logout. Empty answers without an account manager (or, for the three
    // key texts, without a sync library).
    bool is_account_logged_in();
    std::string get_mycorvelant_id();
    std::string get_mycorvelant_id_bytes();
    std::string get_user_certificate();
    std::string get_avatar_data();
    std::vector<std::string> get_permissions();
    // (account uuid, password, presence token): all three, or three empty texts.
    std::array<std::string, 3> get_global_presence_credentials();
    std::string derive_stored_key_name();
    std::string encrypt_to_text(const std::string& bytes);
    std::string decrypt_from_text(const std::string& text);
    void logout();

    // Settings and services the facade reads.
    acc::Account_Status account_status();
    bool using_synchronization() const { return using_synchronization_.load(); }
    void change_synchronization_user_mode(int32_t mode);
    acc::Badges_Service* badges_service();
    acc::Integration_Service* integration_service();

    // The sync library while the engine runs; null before construction ends and after stop_engine.
    cs::ISync_Client_Lib* sync_lib() const { return sync_lib_.load(); }

private:
    friend class SyncClientLibFuncPtr;

    acc::IAccount_Manager* manager() const { return account_manager_.load(); }
    void on_login_status(cs::Sync_Status status);
    template <class T>
    bool update_movable(T& item, T (Sync_Impl::*lookup)(const std::string&),
                        std::string (*serialize)(Item_Data&, const T&), cs::Item_Type type);
    template <class T>
    bool update_default_item(T& item, T (Sync_Impl::*lookup)(const std::string&),
                             std::string (*serialize)(Item_Data&, const T&));
    template <class T>
    bool swap_default(const T& current, const T& next, std::string (*serialize)(Item_Data&, const T&),
                      const char* kind);
    template <class T>
    std::vector<T> list_items(void (cs::ISync_Client_Lib::*fetch)(cs::ISync_Client_Lib::Strings_Out&,
                                                                  cs::ISync_Client_Lib::Strings_Out&),
                              int payload_case, T (*build)(const Item_Data&, uint32_t), bool local_first);
    template <class T>
    T lookup(const std::string& uuid, int payload_case, T (*build)(const Item_Data&, uint32_t));
    template <class T>
    bool move_step(std::vector<T>& items, bool (Sync_Impl::*update)(T&), const char* failure,
                   std::unordered_map<std::string, std::string>& moved, std::string (*name)(const T&));
    template <class T>
    void repair_step(std::vector<T>& items, bool (Sync_Impl::*update)(T&), const char* failure,
                     const std::unordered_map<std::string, std::string>& moved, std::string (*name)(const T&));
    bool add_new(const Item& item, cs::Item_Type type, const std::function<std::string(Item_Data&)>& serialize,
                 std::string* stored_uuid = nullptr);
    bool persist_items_now();
    // At the stop, when the last save failed: the set goes to the store's keeping for the next start.
    void keep_unsaved_items();
    // Saves `items` as `kind`, noting the outcome for unsaved_reason(); false (logged) on failure.
    bool save_to_store(const std::vector<std::string>& items, Sealed_Kind kind, const char* what);
    // Tells the listener when unsaved_reason() differs from what it was last told.
    void report_unsaved();
    void drop_post_login_task();

    std::unique_ptr<PersistentItemStorage> item_storage_;
    std::optional<Local_Key> local_key_;
    std::atomic<int> sync_lib_ready_{0};
    bool keep_account_session_ = true;
    std::atomic<bool> using_synchronization_{true};
    std::atomic<int> synchronization_user_mode_{0};
    std::mutex state_mutex_;  // guards the three below
    int transaction_depth_ = 0;
    bool account_save_pending_ = false;
    std::string save_failure_;  // the last save's error; empty when it succeeded
    std::mutex unsaved_mutex_;  // guards the two below; taken before state_mutex_
    Unsaved_Listener unsaved_listener_;
    std::string unsaved_told_;
    // Tries a failed save again until one succeeds; stopped before anything the save needs goes.
    std::unique_ptr<Save_Retry> save_retry_;
    // What the account manager remembers of opened keys, on item_storage_; outlives the manager.
    std::unique_ptr<acc::Account_Key_Memory> key_memory_;
    std::unique_ptr<ICorve_Cloud_Factory, void (*)(ICorve_Cloud_Factory*)> cloud_factory_;
    std::shared_ptr<Collision_Handler> collision_handler_;
    std::unique_ptr<SyncClientLibFuncPtr> sync_callbacks_;
    std::unique_ptr<AccountManagerFuncPtr> account_callbacks_;
    std::unique_ptr<acc::IAccount_Manager> owned_manager_;
    std::atomic<acc::IAccount_Manager*> account_manager_{nullptr};
    std::unique_ptr<Event> login_status_listener_;
    std::atomic<bool> post_login_sync_done_{false};
    std::atomic<cs::ISync_Client_Lib*> sync_lib_{nullptr};
    std::mutex task_mutex_;  // guards task_runner_ (dropped at stop)
    std::unique_ptr<TaskRunner> task_runner_;
    std::recursive_mutex config_mutex_;
    Sync_Impl_Options options_;
};

}  // namespace com::corvelant::client::ui::sync
