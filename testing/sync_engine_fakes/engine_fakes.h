// Fakes the engine runs on in tests: an in-memory item store, a sync library with two stores and
// scripted results that reports through a callback pump on its own thread, and an account manager
// with scripted answers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cv/sync/engine/sync_impl.h"

#include "cv/mycv/payload.h"
#include "eventually/eventually.h"

namespace com::corvelant::client::ui::sync::test {

namespace ifc = ::com::corvelant::interfaces;

// Runs posted tasks in order on one thread, as a library's I/O thread does.
class Callback_Pump {
public:
    Callback_Pump();
    ~Callback_Pump();
    void post(std::function<void()> task);
    // Waits until every task posted so far has run (bounded: a hang fails the test).
    bool drain();
    std::thread::id thread_id() const { return thread_.get_id(); }

private:
    void run();
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> tasks_;
    uint64_t posted_ = 0;
    uint64_t done_ = 0;
    bool stop_ = false;
    std::thread thread_;
};

class Memory_Item_Storage final : public PersistentItemStorage {
public:
    std::vector<std::string> load_items(Sealed_Kind& kind) override;
    void save_items(const Item_List& items, Sealed_Kind kind) override;
    void clear_items() override;
    std::string load_account_data(Sealed_Kind& kind) override;
    void save_account_data(const std::string& record) override;
    void clear_account_data() override;
    bool has_account_data() override;
    bool get_using_synchronization() override { return using_sync; }
    void set_using_synchronization(bool value) override { using_sync = value, ++flag_writes; }
    int get_synchronization_user_mode() override { return user_mode; }
    void set_synchronization_user_mode(int mode) override { user_mode = mode; }
    bool get_keep_account_session() override { return keep_session; }
    void set_keep_account_session(bool value) override { keep_session = value; }
    void get_badges_list(std::string&, int64_t&) override {}
    void set_badges_list(const std::string&, int64_t) override {}
    void get_integrations_list(std::string&, int64_t&) override {}
    void set_integrations_list(const std::string&, int64_t) override {}
    std::string held_reason() override {
        std::lock_guard<std::mutex> guard(mutex);
        return held;
    }

    std::mutex mutex;
    std::string held;        // what held_reason() answers
    std::string save_error;  // when set, save_items throws it and keeps the set
    std::vector<std::string> items;
    Sealed_Kind items_kind = Sealed_Kind::plain_from_before;
    int item_saves = 0;     // that succeeded
    int save_attempts = 0;  // of the item set, failed ones included
    // Set before the engine runs: called at each save of the item set, outside `mutex`.
    std::function<void()> before_save;
    std::string account;
    Sealed_Kind account_kind = Sealed_Kind::plain_from_before;
    int account_saves = 0;
    bool using_sync = true;
    int user_mode = 0;
    bool keep_session = true;
    int flag_writes = 0;
};

// Two stores of serialized records keyed by uuid, in insertion order.
class Fake_Sync_Lib final : public cs::ISync_Client_Lib {
public:
    explicit Fake_Sync_Lib(Callback_Pump& pump) : pump_(pump) {}

    cs::Item_Error init(cs::ISync_Client_Lib_Func_Ptr* callbacks, const Strings_In& stored,
                           const ifc::IConst_String& master_key) override;
    int begin_transaction() override;
    cs::Item_Error end_transaction(int& changes) override;
    void set_sync_enabled(bool on) override;
    cs::Item_Error add_item(int location, const ifc::IConst_String& item) override;
    cs::Item_Error delete_item(int location, const cs::IUUID& uuid) override;
    cs::Item_Error update_item(int location, const ifc::IConst_String& item) override;
    void get_bookmarks(Strings_Out& local, Strings_Out& remote) override { by_case(16, local, remote); }
    void get_identities(Strings_Out& local, Strings_Out& remote) override { by_case(17, local, remote); }
    void get_whisper_lists(Strings_Out& local, Strings_Out& remote) override { by_case(18, local, remote); }
    void get_hotkey_profiles(Strings_Out& local, Strings_Out& remote) override { by_case(19, local, remote); }
    void get_add_ons(Strings_Out& local, Strings_Out& remote) override { by_case(20, local, remote); }
    void get_configs(Strings_Out& local, Strings_Out& remote) override { by_case(21, local, remote); }
    void get_item_folders(Strings_Out& local, Strings_Out& remote) override { by_case(22, local, remote); }
    int get_item_count(cs::Item_Type type) override;
    void get_all_items(Strings_Out& local, Strings_Out& remote) override;
    cs::Item_Error get_item(int location, const cs::IUUID& uuid, ifc::IString& out) override;
    cs::Item_Error change_default_item(const ifc::IConst_String& current, const ifc::IConst_String& next) override;
    cs::Item_Error change_default_item(const cs::IUUID&) override { return cs::Item_Error::no_error; }
    cs::Item_Error sync_now() override { return cs::Item_Error::no_error; }
    cs::Item_Error start_sync_intervall(int) override { return cs::Item_Error::no_error; }
    cs::Item_Error stop_sync_intervall() override;
    cs::Item_Error solve_collision(const cs::IConst_Collision& collision, cs::Collision_Options option) override;
    cs::Item_Error get_limits(ifc::IMap<cs::Item_Type, int>&) override { return cs::Item_Error::no_error; }
    cs::Item_Error export_items(Strings_Out& out) override;
    int set_item_master_key(const ifc::IConst_String& key) override;
    bool clear_item_master_key(const ifc::IConst_String&) override { return true; }
    bool has_item_master_key() override { return !master_key.empty(); }
    bool check_item_master_key(const ifc::IConst_String&) override { return true; }
    bool encrypt_with_item_master_key(const ifc::IConst_String&, ifc::IString&) override { return false; }
    bool decrypt_with_item_master_key(const ifc::IConst_String&, ifc::IString&) override { return false; }
    std::string encrypt_item_base64(const std::string& bytes) override { return "sealed:" + bytes; }
    std::string decrypt_item_base64(const std::string& text) override {
        return text.rfind("sealed:", 0) == 0 ? text.substr(7) : std::string();
    }
    std::string derive_local_key() override { return "derived"; }
    std::string derive_local_key_from(const std::string& text) override { return "derived:" + text; }

    // Delivery on the pump thread, as the real library posts its callbacks.
    void deliver_status(cs::Sync_Status status);
    void deliver_collision(const cs::Collision& collision);
    void deliver_events(std::vector<cs::Item_Event> events);

    // Test access (under `mutex`).
    std::string put(int location, const std::string& record);  // stores a record, answers its uuid
    size_t count(int location);
    std::string record(int location, const std::string& uuid);

    std::recursive_mutex mutex;
    std::vector<std::pair<std::string, std::string>> stores[2];
    cs::ISync_Client_Lib_Func_Ptr* callbacks = nullptr;
    std::vector<std::string> loaded;
    std::string init_key;
    std::string master_key;
    cs::Item_Error init_result = cs::Item_Error::no_error;
    bool sync_enabled = true;
    int begins = 0, ends = 0, interval_stops = 0;
    std::map<cs::Item_Type, int> remote_limit;  // adds beyond it answer over_limit
    std::set<std::string> refuse_delete;        // uuids whose delete answers no_data
    int fail_add_after = -1;                    // the n-th add from now on answers unable_to_serialize
    std::vector<std::pair<int, std::string>> calls;  // (location or -1, operation)
    std::vector<int> solved_options;
    cs::Item_Error solve_result = cs::Item_Error::no_error;
    cs::Item_Error export_result = cs::Item_Error::no_error;

private:
    void by_case(int payload_case, Strings_Out& local, Strings_Out& remote);
    Callback_Pump& pump_;
};

class Fake_Account_Manager final : public acc::IAccount_Manager {
public:
    explicit Fake_Account_Manager(Callback_Pump& pump) : lib(std::make_unique<Fake_Sync_Lib>(pump)) {}
    ~Fake_Account_Manager() override {
        if (note) note("destroyed");
    }
    void init_global_presence(mycorvelant::global_presence::Global_Presence_Service* s) override {
        presence = s;
        if (note) note("init_global_presence");
    }
    void shutdown() override {
        ++shutdowns;
        if (note) note("shutdown");
    }
    acc::Account_Error login_with_account_data(const ifc::IConst_String& record, acc::Payload_Ptr) override;
    acc::Account_Error login_with_credentials(const ifc::IConst_String& email, const ifc::IConst_String& password,
                                              acc::Payload_Ptr payload) override;
    void logout() override;
    acc::Account_Error export_account_data(ifc::IString& out) override;
    acc::Account_Status get_account_status() override { return status; }
    cs::Sync_Client_Lib_Impl* get_sync_client() override { return nullptr; }
    acc::Addon_Service* get_addon_service() override { return nullptr; }
    acc::Badges_Service* get_badges_service() override { return nullptr; }
    acc::Integration_Service* get_integration_service() override { return nullptr; }
    acc::Server_Provisioning_Service* get_server_provisioning_service() override { return nullptr; }
    acc::Account_Error get_email(ifc::IString& out) override;
    acc::Account_Error get_user_name(ifc::IString& out) override;
    acc::Account_Error create_account(const ifc::IConst_String&, const ifc::IConst_String&,
                                      const ifc::IConst_String&) override;
    acc::Account_Error change_password(const ifc::IConst_String&, const ifc::IConst_String&, acc::Payload_Ptr) override;
    acc::Account_Error reserved_account_request(const ifc::IConst_String&, const ifc::IConst_String&,
                                                acc::Payload_Ptr) override {
        return acc::Account_Error::no_error;
    }
    acc::Account_Error change_user_name(const ifc::IConst_String&, acc::Payload_Ptr) override;
    acc::Account_Error get_account_id_data(ifc::IString& out) override {
        const std::string& data = id_data.empty() ? account_id : id_data;
        if (id_data_result == acc::Account_Error::no_error) out.assign(data.data(), data.size());
        return id_data_result;
    }
    std::string get_account_id() override { return account_id; }
    std::vector<std::string> get_permissions() override { return permissions; }
    acc::Account_Error get_account_id_user_certificate(std::string& out) override {
        if (certificate.empty()) return acc::Account_Error::not_initialized;
        out = certificate;
        return acc::Account_Error::no_error;
    }
    acc::Account_Error get_avatar_data(std::string& out) override {
        if (avatar.empty()) return acc::Account_Error::property_not_set;
        out = avatar;
        return acc::Account_Error::no_error;
    }
    acc::Account_Error request_contacts_avatar_info(const ifc::IConst_String& r, acc::Payload_Ptr p) override {
        last_request.assign(r.data(), r.size());
        last_payload = p;
        return scripted;
    }
    acc::Account_Error request_new_backup_key(const ifc::IConst_String&, acc::Payload_Ptr) override;
    acc::Account_Error use_backup_key(const ifc::IConst_String&, acc::Payload_Ptr) override;
    void force_item_fallback_handling(acc::Payload_Ptr p) override {
        last_payload = p;
        calls.push_back("fallback");
    }
    bool is_account_data_complete() override { return true; }
    bool request_new_account_id() override { return false; }
    acc::Validation_Error validate_email(const ifc::IConst_String&) override { return acc::Validation_Error::valid; }
    acc::Validation_Error validate_password(const ifc::IConst_String& p) override {
        return grade_texts ? acc::validate_password(std::string_view(p.data(), p.size()))
                           : acc::Validation_Error::password_grade_high;
    }
    acc::Validation_Error validate_user_name(const ifc::IConst_String& n) override {
        return grade_texts ? acc::validate_user_name(std::string_view(n.data(), n.size())) : acc::Validation_Error::valid;
    }
    bool check_password(const ifc::IConst_String& p) override { return std::string(p.data(), p.size()) == password; }
    void relogin() override {}
    bool set_password_from_user(const ifc::IConst_String&) override { return false; }
    bool verify_avatar_data(const ifc::IConst_String&, const std::string&, const std::string&) override { return false; }
    void upload_avatar_images(Avatar_Images images, acc::Payload_Ptr p) override {
        uploaded = std::move(images);
        last_payload = p;
        calls.push_back("upload_avatar");
    }
    acc::Account_Error request_avatar_delete(const ifc::IConst_String&, acc::Payload_Ptr) override;
    acc::Account_Error report_avatar(const ifc::IConst_String&, acc::Payload_Ptr) override;
    bool get_global_presence_credentials(ifc::IString& user, ifc::IString& pass, ifc::IString& token) override {
        user.assign(presence_user.data(), presence_user.size());
        pass.assign(presence_password.data(), presence_password.size());
        token.assign(presence_token.data(), presence_token.size());
        return presence_answer;
    }

    std::atomic<acc::Account_Status> status{acc::Account_Status::disconnected};
    std::string email;
    std::string user_name;
    std::string password;
    std::string record;  // the exported account record; empty: not_initialized
    std::string started_with;
    acc::Account_Error scripted = acc::Account_Error::no_error;  // the answer of the scripted requests
    acc::Account_Error export_result = acc::Account_Error::no_error;
    mycorvelant::global_presence::Global_Presence_Service* presence = nullptr;
    std::vector<std::string> calls;
    int shutdowns = 0;
    // Account-id and presence facts.
    acc::Account_Error id_data_result = acc::Account_Error::not_initialized;
    std::string account_id, certificate, avatar;
    std::string id_data;  // what get_account_id_data writes; empty: the account id
    std::vector<std::string> permissions;
    std::string presence_user, presence_password, presence_token;
    bool presence_answer = true;
    // Told of the start, the session start, the shut-down and the destruction, when set.
    std::function<void(const std::string&)> note;
    std::unique_ptr<Fake_Sync_Lib> lib;  // the sync library this manager owns
    // The payload and request bytes of the last request that took them; the last avatar upload.
    acc::Payload_Ptr last_payload;
    std::string last_request;
    Avatar_Images uploaded;
    bool grade_texts = false;  // grade passwords and user names as the account service does
};

// A serialized record of each class, with uuid `uuid` (empty: a fresh one).
std::string bookmark_record(const std::string& uuid, const std::string& name, const std::string& parent = "");
std::string identity_record(const std::string& uuid, const std::string& name, bool is_default);
std::string folder_record(const std::string& uuid, const std::string& name);
std::string hotkey_record(const std::string& uuid, const std::string& name, int hotkeys, bool is_default = false);
std::string addon_record(const std::string& uuid, const std::string& addon_id);
std::string whisper_record(const std::string& uuid, const std::string& name);
std::string config_record(const std::string& uuid);

// Options for an engine (or a facade) under test: no wait after a login, and a back end that is a
// fresh fake account manager on `pump` each time one is asked for; `am` and `lib` then show it and
// its sync library.
inline Sync_Impl_Options fake_backend_options(Callback_Pump& pump, Fake_Account_Manager*& am, Fake_Sync_Lib*& lib) {
    Sync_Impl_Options options;
    options.post_login_delay_ms = 0;
    options.backend = [&pump, &am, &lib](acc::IAccount_Manager_Func_Ptr*, mycorvelant::sync::Cloud_Endpoints&) {
        auto manager = std::make_unique<Fake_Account_Manager>(pump);
        am = manager.get();
        lib = manager->lib.get();
        Sync_Backend backend;
        backend.sync = lib;
        backend.manager = std::move(manager);
        return backend;
    };
    return options;
}

// Polls `done` until it holds; the deadline only bounds a hang.
inline bool eventually(const std::function<bool()>& done) {
    return cvtest::eventually(done, std::chrono::seconds(60), std::chrono::milliseconds(1));
}

}  // namespace com::corvelant::client::ui::sync::test
