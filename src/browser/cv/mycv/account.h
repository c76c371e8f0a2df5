// MyCorvelant::Account: the page-facing half of the cloud account. Login, logout, password and
// user-name changes, account creation, the backup keys with the local recovery-key file, the item
// fallback, the own and contact avatars and the contact avatar cache. Requests go through the sync
// facade; their answers come back either at once or with the account manager's events, carrying
// the page's answer inside the request's Payload.
//
// Every page answer runs at most once, whatever the account service sends (a repeated result
// finds the answer spent).
//
// Threads: page functions on the page-call thread; listeners on the thread that raises the event
// (the account manager's worker, or the page-call thread when the facade answers itself); avatar
// answers on the container's I/O worker. The state the listeners share is guarded by
// m_state_mutex, the waiting backup key and the contact cache by their own locks; no lock is held
// while the page, the table or the facade is called.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "avatar/avatar_cache.h"
#include "cv/mycv/contact_avatar_cache.h"
#include "cv/mycv/my_corvelant.h"
#include "cv/mycv/payload.h"
#include "cv/sync/engine/sync_events.h"
#include "page_api/page_values.h"
#include "recovery_key/recovery_key_store.h"

namespace com::corvelant::client::ui {

class MyCorvelant::Account : public sync::SyncEventOwner {
public:
    using Code_Answer = std::function<void(std::uint32_t)>;
    using Code_Text_Answer = std::function<void(std::uint32_t, const std::string&)>;
    using Two_Codes_Answer = std::function<void(std::uint32_t, std::uint32_t)>;
    using Text_Answer = std::function<void(const std::string&)>;
    using Texts_Answer = std::function<void(const std::vector<std::string>&)>;
    using Avatars_Answer = std::function<void(const std::vector<PropertyMap>&)>;
    using Bool_Answer = std::function<void(bool)>;

    // Management codes the glue gives itself.
    static constexpr std::uint32_t kRequestNotMade = 1;
    static constexpr std::uint32_t kPasswordChangeNotStarted = 5;
    static constexpr std::uint32_t kImageRefused = 12;
    static constexpr std::uint32_t kInvalidUserName = 15;
    static constexpr std::uint32_t kWrongPassword = 16;
    static constexpr std::uint32_t kDone = 20;
    // A new account's answer once the service's verdict is in: 0 made, kVerdict + its management
    // code when refused or not reached (114: the user name is taken); 1 to 8 when not sent.
    static constexpr std::uint32_t kVerdict = 100;

    // Loads the contact avatar cache, then registers the seven listeners with the facade.
    // `data_folder` holds the avatar files and the recovery-key file.
    Account(sync::Sync* sync, MyCorvelant_UI_Callbacks* callbacks, com::corvelant3::cv_common::IO_Service_Handler& io,
            MyCorvelant* owner, std::filesystem::path data_folder);
    ~Account() override;
    Account(const Account&) = delete;
    Account& operator=(const Account&) = delete;

    // Page functions of the account family.
    void login(const std::string& user, const std::string& password, Code_Text_Answer answer);
    void change_password(const std::string& current, const std::string& next, Two_Codes_Answer answer);
    void change_username(const std::string& password, const std::string& name, Code_Answer answer);
    // (a, b, c) go to the facade as (a, c, b); c is the password. Answered with the service's
    // verdict (see kVerdict); a second request answers a first still waiting as under way (8).
    void create_account(const std::string& a, const std::string& b, const std::string& c, Code_Answer answer);
    void get_account_email(Text_Answer answer);
    void get_account_mycv_id(Text_Answer answer);
    void get_mycv_account_state(Code_Answer answer);
    void get_account_permissions(Texts_Answer answer);
    void logout(Code_Answer answer);
    void validate_password(const std::string& password, Code_Answer answer);
    void request_new_backup_key(const std::string& password, Code_Text_Answer answer);
    void use_backup_key(const std::string& key, Code_Answer answer);
    void request_stored_backup_key(Text_Answer answer);
    void start_item_fallback(Code_Text_Answer answer);
    void delete_stored_backup_key();

    // Avatars.
    void request_own_mycv_avatar(Avatars_Answer answer);
    void request_contact_mycv_avatar(const std::string& contact_id, Avatars_Answer answer);
    void request_avatar_with_cv_server_client_property(const std::string& property, Avatars_Answer answer);
    void upload_own_mycv_avatar(const std::string& path, Code_Answer answer);
    void request_avatar_delete(Code_Answer answer);
    void report_avatar(const std::string& account_id, const std::vector<std::string>& urls);
    // The messenger family's avatar pre-request: true once the account service answered.
    void prerequest_contacts_avatars(const std::vector<std::string>& ids, Bool_Answer answer);

    // For the other families.
    void get_account_username(Text_Answer answer);
    bool is_logged_in();

    // A copy of the contact avatar cache.
    avatars::Contacts_Avatars contacts_avatars() const;
    // Why the last new recovery key was not saved (it lives for this run only); empty when it was,
    // or when the stored key was deleted since.
    std::string recovery_key_not_saved() const;

private:
    // Every listener runs through the gate. The destructor closes it and waits for the listeners
    // that are running, so none meets a member that is gone (the base removes the listeners only
    // after the members).
    struct Gate {
        std::mutex mutex;
        std::condition_variable idle;
        int running = 0;
        bool open = true;
    };
    class Pass {
    public:
        explicit Pass(Gate& gate);
        ~Pass();
        explicit operator bool() const { return entered_; }

    private:
        Gate& gate_;
        bool entered_ = false;
    };

    // Listeners.
    void on_login_result(account::Error_Common result, const account::Payload_Ptr& payload);
    void on_status_changed(account::Account_Status status);
    void on_management_result(account::Management_Error result, const account::Payload_Ptr& payload);
    void on_new_backup_key(account::Management_Error result, const std::string& key,
                           const account::Payload_Ptr& payload);
    void on_client_update_request(account::Client_Update_Request request);
    void on_contacts_avatars(const std::string& reply, const account::Payload_Ptr& payload);

    void finish_login(account::Payload_Ptr payload);
    // The new account's answer that waits for the service's verdict, taken (empty when none waits).
    Code_Answer take_create_answer();
    void deliver_backup_key(const account::Payload_Ptr& payload, account::Management_Error result,
                            const std::string& key);
    void store_backup_key(const std::string& key);
    std::string take_waiting_backup_key();
    std::vector<account::Payload_Ptr> take_deferred_logins();
    // Answers the logins kept while connecting: set up and answered on 2, refused on 0 and 4.
    void answer_deferred_logins(std::int32_t status);
    void rename_default_nicknames(const std::string& old_name);
    void request_avatars(const avatars::Avatar_List& list, bool map_states, Avatars_Answer answer);

    void load_contacts_avatars();
    void save_contacts_avatars();

    sync::Sync* m_sync;
    MyCorvelant_UI_Callbacks* m_ui_callbacks;
    native_http::Http_Client m_http;
    Avatar_Cache m_avatar_cache;
    RecoveryKeyStore m_recovery_key_store;
    MyCorvelant* m_mycorvelant;

    std::mutex m_state_mutex;  // the four members below
    std::vector<std::function<void()>> m_pending_key_deliveries;
    std::vector<account::Payload_Ptr> m_deferred_login_payloads;
    Code_Answer m_create_answer;  // the new account that awaits the service's verdict
    std::atomic<std::int32_t> m_account_status{0};

    mutable std::shared_mutex m_contacts_avatars_lock;
    avatars::Contacts_Avatars m_contacts_avatars;
    std::atomic<bool> m_cache_bound_logged{false};

    std::shared_mutex m_waiting_backup_key_lock;
    std::string m_waiting_backup_key;

    mutable std::mutex m_key_not_saved_mutex;
    std::string m_key_not_saved;

    std::shared_ptr<Gate> m_gate = std::make_shared<Gate>();
};

}  // namespace com::corvelant::client::ui
