// Construction, start and stop, account operations, persistence and collisions.
#include "sync_impl.h"

#include <boost/asio/io_context.hpp>

#include <set>

#include "Sync_Serializing.pb.h"

#include "cloud/cloud_api_endpoints.h"
#include "corvehttp/native_http.h"
#include "corvelog/log.h"
#include "engine_log.h"
#include "interfaces/std_wrappers.h"
#include "mycorvelant_user.pb.h"
#include "vivevuzoze_sync_lib/src/lib/push/push_wrapper.h"
#include "receivers.h"
#include "task_runner/task_runner.h"

namespace com::corvelant::client::ui::sync {

namespace ifc = ::com::corvelant::interfaces;
namespace msync = ::com::corvelant::mycorvelant::sync;

using Const_Ref = ifc::Std_Wrapper_Const_String<const std::string&>;
using String_Ref = ifc::Std_Wrapper_String<std::string&>;
using Out_List = ifc::Std_Wrapper_IVector<ifc::IString, ifc::Std_Wrapper_String<std::string>>;
using In_List = ifc::Std_Wrapper_IConst_Vector<ifc::IConst_String, ifc::Std_Wrapper_Const_String<const std::string>>;
using Ref_List = ifc::Std_Wrapper_IConst_Vector<ifc::IConst_String, ifc::Std_Wrapper_Const_String<const std::string&>>;

namespace {

// backend_with_http() takes the front entry of the push and static integration lists, which must
// not be empty. The badge list is left out of the check because it is optional there.
bool complete(const msync::Cloud_Endpoints& e) {
    for (const auto* list : {&e.authentication, &e.session, &e.synchronization, &e.user, &e.addon, &e.integration,
                             &e.messenger, &e.static_integration_info, &e.push})
        if (list->empty()) return false;
    return true;
}

// The accounts opened at the current key version and the e-mails they were opened under, kept in
// the settings database so that a logout and a restart do not make this device take an older
// key, or another account, that the service chose.
class Stored_Account_Key_Memory final : public acc::Account_Key_Memory {
public:
    explicit Stored_Account_Key_Memory(PersistentItemStorage& storage) : storage_(storage) {}
    bool opened_current_key(const std::string& account_uuid) override {
        return storage_.opened_current_account_key(account_uuid);
    }
    std::string account_opened_under(const std::string& login_email) override {
        return storage_.account_opened_under(login_email);
    }
    void remember_opened_current_key(const std::string& login_email, const std::string& account_uuid) override {
        // A failed write is logged and goes no further, so a storage exception does not travel
        // into the account manager that made the call.
        try {
            storage_.remember_opened_current_account_key(login_email, account_uuid);
        } catch (const std::exception& e) {
            engine_log(LogLevel_ERROR, std::string("Error saving the opened account key version: ") + e.what());
        }
    }

private:
    // Not owned: the storage has to outlive this object.
    PersistentItemStorage& storage_;
};

// The cloud factory's construction with the caller's HTTP settings (trusted roots, test time-outs).
Sync_Backend backend_with_http(acc::IAccount_Manager_Func_Ptr* callbacks, msync::Cloud_Endpoints& endpoints,
                               const native_http::Client_Settings& http, acc::Account_Key_Memory* key_memory,
                               const acc::Push_Login_Gate::Clock& push_clock) {
    // The cloud object gets this context by reference, while its ownership moves into the manager
    // below. Moving the pointer does not move the context, so the reference stays good.
    auto io = std::make_unique<boost::asio::io_context>();
    msync::Cloud_Sync_Options options;
    options.http = http;
    auto cloud = std::make_shared<msync::Cloud_Sync_Impl>(*io, endpoints, 30, options);
    auto push = std::make_unique<push::Push_Wrapper>(endpoints.push.front());
    acc::Account_Manager_Options manager_options;
    if (!endpoints.badge_list.empty()) manager_options.badges.list_address = endpoints.badge_list;
    manager_options.key_memory = key_memory;
    manager_options.push_login_clock = push_clock;
    auto manager = std::make_unique<acc::Account_Manager_Impl>(callbacks, std::move(cloud), std::move(io), 10u,
                                                               std::move(push), std::move(manager_options));
    manager->set_static_integration_address(endpoints.static_integration_info.front());
    Sync_Backend backend;
    backend.sync = manager->get_sync_client();
    backend.manager = std::move(manager);
    return backend;
}

// Copies each entry by data and size, because serialized records may contain zero bytes. The
// result no longer depends on the list.
std::vector<std::string> strings_of(Out_List& list) {
    std::vector<std::string> out;
    out.reserve(list.size());
    for (uint64_t i = 0; i < list.size(); ++i) out.emplace_back(list.at(i)->data(), list.at(i)->size());
    return out;
}

}  // namespace

msync::Cloud_Endpoints Sync_Impl::endpoints_from(const Api_Section& api) {
    msync::Cloud_Endpoints e;
    e.badge_list = api.badges_list;
    // Without a base address only the badge list is filled in and the other endpoints keep their
    // defaults.
    if (api.url.empty()) return e;
    std::string base = api.url;
    // One trailing slash is dropped, so a base ending in "/api/" and one ending in "/api" give the
    // same endpoints.
    if (base.back() == '/') base.pop_back();
    msync::point_api_at(e, base);
    // No separator is added, so the bucket text must bring its own. This and the push address are
    // set after point_api_at(), so they stand whatever it wrote there.
    e.static_integration_info = {api.bucket + "static_integration_info"};
    e.push = {api.push_url};
    return e;
}

Sync_Impl::Sync_Impl(const Api_Section& api, const Web_Section& /*web: not used by the engine*/,
                     std::unique_ptr<PersistentItemStorage> storage, std::optional<Local_Key> local_key,
                     Sync_Impl_Options options)
    : item_storage_(std::move(storage)),
      local_key_(std::move(local_key)),
      key_memory_(std::make_unique<Stored_Account_Key_Memory>(*item_storage_)),
      cloud_factory_(new_cloud_factory(), [](ICorve_Cloud_Factory* f) { f->release(); }),
      options_(std::move(options)) {
    // The stored settings come first, then the collision handler, the receivers, the task runner
    // and the retry. The backend is created last because it is given the account receiver, and a
    // report from it should find the rest in place.
    keep_account_session_ = item_storage_->get_keep_account_session();
    using_synchronization_ = item_storage_->get_using_synchronization();
    synchronization_user_mode_ = item_storage_->get_synchronization_user_mode();
    // The handler gets a way to solve a collision by itself, in favour of the local item. It goes
    // through solve_collision(), so the library and the listeners learn of it as with any other
    // solution.
    collision_handler_ = std::make_shared<Collision_Handler>(
        [this](const cs::IConst_Collision& collision) { solve_collision(collision, cs::Collision_Options::use_local_item); });
    sync_callbacks_ = std::make_unique<SyncClientLibFuncPtr>(*this, collision_handler_, *this);
    account_callbacks_ = std::make_unique<AccountManagerFuncPtr>(*this);
    task_runner_ = options_.clock ? std::make_unique<TaskRunner>(*options_.clock) : std::make_unique<TaskRunner>();
    // The retry calls persist_items() and not the storage, so a try that falls into a transaction
    // is put off like any other save. Its outcome gets back to the retry through save_to_store().
    save_retry_ = std::make_unique<Save_Retry>(options_.clock ? *options_.clock : system_shell_clock(),
                                               [this] { (void)persist_items(); }, options_.save_retry);

    msync::Cloud_Endpoints endpoints = endpoints_from(api);
    Sync_Backend backend;
    // A backend from the options comes first, then one with the caller's HTTP settings if the
    // endpoints are complete, and otherwise the cloud factory's. Only the last two are given the
    // key memory here.
    if (options_.backend) {
        backend = options_.backend(account_callbacks_.get(), endpoints);
    } else if (options_.http && complete(endpoints)) {
        backend = backend_with_http(account_callbacks_.get(), endpoints, *options_.http, key_memory_.get(),
                                    options_.push_clock);
    } else {
        backend.manager.reset(
            cloud_factory_->create_account_manager(account_callbacks_.get(), 30, 10, endpoints, key_memory_.get()));
        if (backend.manager) backend.sync = backend.manager->get_sync_client();
    }
    owned_manager_ = std::move(backend.manager);
    account_manager_ = owned_manager_.get();
    // A sync client without its manager is not used, so the two pointers are not left half set.
    sync_lib_ = owned_manager_ ? backend.sync : nullptr;
}

// The retry and the delayed task both call into this object from other threads, so they end before
// anything else goes. After an earlier stop_engine() the owned manager is null and the engine is
// not stopped twice.
Sync_Impl::~Sync_Impl() {
    save_retry_->stop();
    drop_post_login_task();
    // The registry is a base of this object and listeners must leave it before it dies.
    login_status_listener_.reset();
    if (owned_manager_) stop_engine();
}

// Takes the runner out under the mutex but destroys it unlocked, so on_login_status() is not
// blocked while a running task finishes. From then on that method finds no runner and schedules
// nothing. A second call finds a null pointer and does nothing.
void Sync_Impl::drop_post_login_task() {
    std::unique_ptr<TaskRunner> runner;
    {
        std::lock_guard<std::mutex> guard(task_mutex_);
        runner = std::move(task_runner_);
    }
    runner.reset();  // cancels a waiting task, waits for a running one
}

// Loads the stored items in three stages. Sets kept aside earlier are opened one by one and read
// out as plain records; the live set is loaded and put under the current key; then kept items that
// the live set lacks are added. sync_lib_ready_ turns 1 only once the live set is loaded, and the
// persist methods refuse to write until then, so a failed start cannot overwrite the stored items.
void Sync_Impl::init_sync_lib(const std::string& configuration,
                              mycorvelant::global_presence::Global_Presence_Service* presence) {
    acc::IAccount_Manager* m = manager();
    cs::ISync_Client_Lib* lib = sync_lib();
    if (m == nullptr || lib == nullptr) {
        engine_log(LogLevel_ERROR, "Failed to init sync lib: no sync library");
        sync_lib_ready_.exchange(0);
        return;
    }
    m->init_global_presence(presence);
    // Done before the first init(), so that synchronization is already off when the library starts
    // to load items.
    if (!using_synchronization_) lib->set_sync_enabled(false);

    // Sets once kept aside because no key opened them, now opened: read through the library
    // (a sync export is sealed under its key's text) before it takes the live set.
    struct Taken_Back {
        std::string table;
        std::vector<std::pair<int, std::string>> items;  // location, plain record
    };
    std::vector<Taken_Back> taken_back;
    for (auto& set : item_storage_->recovered_item_sets()) {
        const In_List kept(set.items);
        std::string key = set.kind == Sealed_Kind::sync_export ? set.key_text : std::string();
        // Wipes both key texts at the end of each round, also when the continue below ends it
        // early.
        const cvplatform::Wipe_At_Exit wipe_keys{&key, &set.key_text};
        // A set that the library still cannot open gets no entry in taken_back, so it is not
        // marked further down and remains kept.
        if (lib->init(sync_callbacks_.get(), kept, Const_Ref(key)) != cs::Item_Error::no_error) continue;
        Out_List local;
        Out_List remote;
        lib->get_all_items(local, remote);
        Taken_Back entry{set.table, {}};
        for (auto& record : strings_of(local)) entry.items.emplace_back(0, std::move(record));
        for (auto& record : strings_of(remote)) entry.items.emplace_back(1, std::move(record));
        taken_back.push_back(std::move(entry));
    }

    Sealed_Kind kind = Sealed_Kind::plain_from_before;
    const std::vector<std::string> stored = item_storage_->load_items(kind);
    // Called again after the load because the load itself can change the reason that
    // unsaved_reason() finds.
    report_unsaved();  // a set that could not be read holds the store
    const In_List items(stored);
    // Plain copies of the keys' text for the library's string interface, wiped when this returns.
    std::string master_key = local_key_ ? std::string(local_key_->text()) : item_storage_->sealing_key_text();
    // The key is the local key's text if there is a local key, otherwise the storage's sealing key
    // text. The configuration text steps in when that choice comes out empty.
    if (master_key.empty()) master_key = configuration;
    // A set that opened under another local key holds an export sealed under that key's text.
    std::string opened_with = item_storage_->loaded_items_key_text();
    // A stored export is sealed under the key; a plain set loads without one (a keyed load reads
    // only sealed entries) and gets the key afterwards.
    std::string load_key =
        kind == Sealed_Kind::sync_export ? (opened_with.empty() ? master_key : opened_with) : std::string();
    // Declared after the strings it points to, so it is destroyed before them and wipes them while
    // they still exist, on the early return as well.
    const cvplatform::Wipe_At_Exit wipe_keys{&master_key, &opened_with, &load_key};
    const cs::Item_Error result = lib->init(sync_callbacks_.get(), items, Const_Ref(load_key));
    if (result != cs::Item_Error::no_error) {
        engine_log(LogLevel_ERROR, "Failed to init sync lib: " + item_error_text(result));
        // With 0 here the persist methods refuse to save, which keeps the stored set as it is.
        sync_lib_ready_.exchange(0);
        return;
    }
    // Three cases meet here. An export under the current key has load_key equal to master_key, and
    // nothing happens. An export opened with another key has that key cleared and the current one
    // set. A plain set was loaded with an empty key, so there is nothing to clear and the current
    // key is just set.
    if (!load_key.empty() && load_key != master_key) (void)lib->clear_item_master_key(Const_Ref(load_key));
    if (load_key != master_key && !master_key.empty()) {
        const int set = lib->set_item_master_key(Const_Ref(master_key));
        if (set == 2) engine_log(LogLevel_ERROR, "Failed to set the item master key: too short");
    }
    // Must come before the saves below, which would otherwise be refused.
    sync_lib_ready_.exchange(1);
    if (!taken_back.empty()) {
        // Added where the live set lacks their uuid; nothing in the live set is replaced.
        std::set<std::string> present;
        Out_List local;
        Out_List remote;
        lib->get_all_items(local, remote);
        // Local and remote items share one set of uuids, so an item found in either place counts
        // as present.
        for (auto* list : {&local, &remote}) {
            for (const auto& record : strings_of(*list)) {
                cs::proto::Item_Data data;
                if (data.ParseFromString(record)) present.insert(data.item_uuid());
            }
        }
        for (const auto& set : taken_back) {
            for (const auto& [location, record] : set.items) {
                cs::proto::Item_Data data;
                if (!data.ParseFromString(record) || data.item_uuid().empty()) continue;
                // insert() reports false for a uuid that is already there. The live item therefore
                // wins over a kept one, and where two kept sets hold the same item, the set read
                // first wins.
                if (!present.insert(data.item_uuid()).second) continue;
                const cs::Item_Error added = lib->add_item(location, Const_Ref(record));
                if (added != cs::Item_Error::no_error)
                    engine_log(LogLevel_WARNING, "Failed to take back a kept item: " + item_error_text(added));
            }
        }
        // Saves directly, because persist_items() answers true for a save it has merely put off.
        // The kept sets are marked only after the merged set is stored; if the save fails, they
        // can be read again at the next start.
        if (persist_items_now()) {
            for (const auto& set : taken_back) item_storage_->mark_taken_back(set.table);
        }
    }
    // Items from before sealing, or sealed under another key, are written again at once under this
    // one; a set the last run could not save goes into the store at once.
    if ((kind == Sealed_Kind::plain_from_before || !opened_with.empty() || item_storage_->loaded_unsaved_items()) &&
        !stored.empty())
        persist_items();
}

// Puts a status listener in place and then logs in with the stored record, in that order, so that
// a status reported during the login is not missed. Without a stored record it stops after the
// listener, which then serves a later login through request_account_setup().
void Sync_Impl::try_login() {
    // A listener from an earlier call leaves the registry first, so one status is not handled
    // twice.
    login_status_listener_.reset();
    auto listener = std::make_unique<Listener<Event_Sync_Status>>(
        std::function<void(cs::Sync_Status)>([this](cs::Sync_Status status) { on_login_status(status); }));
    add_event(*listener);
    login_status_listener_ = std::move(listener);

    Sealed_Kind kind = Sealed_Kind::plain_from_before;
    const std::string record = item_storage_->load_account_data(kind);
    report_unsaved();  // a record that could not be read holds the store
    if (record.empty()) return;
    acc::IAccount_Manager* m = manager();
    if (m == nullptr) {
        engine_log(LogLevel_ERROR, "Failed to init account manager: the engine is stopped");
        return;
    }
    // A failed login is logged and the method goes on, because a record stored unsealed is
    // rewritten below either way.
    const acc::Account_Error result = m->login_with_account_data(Const_Ref(record), nullptr);
    if (result != acc::Account_Error::no_error)
        engine_log(LogLevel_ERROR, "Failed to init account manager: " + account_error_text(result));
    // A record from before sealing is written again at once, sealed; its content is unchanged.
    if (kind == Sealed_Kind::plain_from_before) {
        try {
            item_storage_->save_account_data(record);
        } catch (const std::exception& e) {
            engine_log(LogLevel_ERROR, std::string("Error saving the account data: ") + e.what());
        }
    }
}

// Runs for each reported sync status and schedules the config copy at the first idle after a
// login. The load is a quick way out for later reports, and the exchange decides: if two threads
// get that far, only the one that reads false schedules. request_account_setup() resets the flag
// when it leaves an account, so the next login copies again.
void Sync_Impl::on_login_status(cs::Sync_Status status) {
    if (status != cs::Sync_Status::idle || post_login_sync_done_.load()) return;
    if (post_login_sync_done_.exchange(true)) return;
    std::lock_guard<std::mutex> guard(task_mutex_);
    // The runner is null once drop_post_login_task() has taken it, so a status that arrives during
    // the stop schedules nothing.
    if (task_runner_) task_runner_->run([this] { copy_local_config_to_remote(); }, options_.post_login_delay_ms);
}

void Sync_Impl::stop_engine() {
    // First: a retry that is saving ends before the library it reads goes, and none follows.
    save_retry_->stop();
    // Reads the items out of the library and needs it marked ready, so it comes before the next
    // line clears that mark.
    keep_unsaved_items();
    sync_lib_ready_.exchange(0);
    drop_post_login_task();
    // The pointer is set to null before the library is stopped, so callers that fetch it from now
    // on find none. The manager goes the same way: unpublished, shut down, and destroyed last. On
    // a second call both pointers are null and these steps are skipped.
    cs::ISync_Client_Lib* lib = sync_lib_.exchange(nullptr);
    if (lib != nullptr) (void)lib->stop_sync_intervall();
    acc::IAccount_Manager* m = account_manager_.exchange(nullptr);
    if (m != nullptr) m->shutdown();
    owned_manager_.reset();
}

acc::Account_Status Sync_Impl::account_status() {
    acc::IAccount_Manager* m = manager();
    return m ? m->get_account_status() : acc::Account_Status::disconnected;
}

// ---- account settings

std::string Sync_Impl::get_account_email() {
    acc::IAccount_Manager* m = manager();
    if (m == nullptr) return std::string();
    std::string out;
    String_Ref text(out);
    // The text is answered only on success, so nothing that a failed call may have written gets
    // out.
    return m->get_email(text) == acc::Account_Error::no_error ? out : std::string();
}

std::string Sync_Impl::get_account_user_name() {
    acc::IAccount_Manager* m = manager();
    if (m == nullptr) return std::string();
    std::string out;
    String_Ref text(out);
    return m->get_user_name(text) == acc::Account_Error::no_error ? out : std::string();
}

std::string Sync_Impl::derive_with_account_uuid(const std::string& text) {
    cs::ISync_Client_Lib* lib = sync_lib();
    // Without a library the answer is the empty text, which callers must not take for a key.
    return lib ? lib->derive_local_key_from(text) : std::string();
}

// True says that the manager took the request, not that the password has already changed.
bool Sync_Impl::change_password(const std::string& current, const std::string& next, acc::Payload_Ptr payload) {
    acc::IAccount_Manager* m = manager();
    // Checked before the length, so without a connection a short password gives false with no
    // warning in the log.
    if (m == nullptr || m->get_account_status() != acc::Account_Status::connected) return false;
    if (next.size() < static_cast<size_t>(kMinPasswordLength)) {
        engine_log(LogLevel_WARNING,
                   "New password too short, needs at least " + std::to_string(kMinPasswordLength) + " characters");
        return false;
    }
    const acc::Account_Error result = m->change_password(Const_Ref(current), Const_Ref(next), payload);
    if (result == acc::Account_Error::no_error) {
        engine_log(LogLevel_INFO, "Requesting password change");
        return true;
    }
    engine_log(LogLevel_ERROR, "Failed to change account password: " + account_error_text(result));
    return false;
}

bool Sync_Impl::change_user_name(const std::string& name, acc::Payload_Ptr payload) {
    acc::IAccount_Manager* m = manager();
    if (m == nullptr || m->get_account_status() != acc::Account_Status::connected) return false;
    const acc::Account_Error result = m->change_user_name(Const_Ref(name), payload);
    if (result == acc::Account_Error::no_error) {
        engine_log(LogLevel_INFO, "Requesting global nickname change");
        return true;
    }
    engine_log(LogLevel_ERROR, "Failed to change account username: " + account_error_text(result));
    return false;
}

acc::Account_Error Sync_Impl::create_account(const std::string& email, const std::string& password,
                                             const std::string& user_name) {
    // The length comes first here, so a short password answers invalid_password even when the
    // engine is stopped.
    if (password.size() < static_cast<size_t>(kMinPasswordLength)) {
        engine_log(LogLevel_WARNING,
                   "Password too short, needs at least " + std::to_string(kMinPasswordLength) + " characters");
        return acc::Account_Error::invalid_password;
    }
    acc::IAccount_Manager* m = manager();
    if (m == nullptr) {
        engine_log(LogLevel_ERROR, "Error creating account: " + account_error_text(acc::Account_Error::not_initialized));
        return acc::Account_Error::not_initialized;
    }
    const acc::Account_Error result = m->create_account(Const_Ref(email), Const_Ref(password), Const_Ref(user_name));
    if (result != acc::Account_Error::no_error)
        engine_log(LogLevel_ERROR, "Error creating account: " + account_error_text(result));
    return result;
}

// ---- transactions

bool Sync_Impl::begin_transaction() {
    // Transactions nest by counting. Only the step from 0 to 1 opens one in the library and
    // answers true. An inner begin answers false but is counted, so it needs its own
    // end_transaction(). Without a library nothing is counted.
    cs::ISync_Client_Lib* lib = sync_lib();
    if (lib == nullptr) return false;
    std::lock_guard<std::mutex> guard(state_mutex_);
    if (++transaction_depth_ != 1) return false;
    (void)lib->begin_transaction();
    return true;
}

bool Sync_Impl::end_transaction() {
    // Only the outermost end reaches the library. After two begins, the first end lowers the count
    // from 2 to 1 and answers true; the second brings it to 0, runs a save that was put off, and
    // closes the library's transaction.
    cs::ISync_Client_Lib* lib = sync_lib();
    if (lib == nullptr) return false;
    bool save = false;
    {
        std::lock_guard<std::mutex> guard(state_mutex_);
        // An end without a begin is refused, so the count cannot drop below 0.
        if (transaction_depth_ == 0) return false;
        if (--transaction_depth_ > 0) return true;
        // Read and cleared in one step under the lock, so however many saves were put off, one is
        // made.
        save = std::exchange(account_save_pending_, false);
    }
    // Runs after the lock is released, because save_to_store() takes state_mutex_ itself and a
    // std::mutex must not be locked twice by one thread.
    if (save) persist_items_now();
    int changes = 0;
    (void)lib->end_transaction(changes);
    return true;
}

// ---- account, persistence, collisions

acc::Account_Error Sync_Impl::request_account_setup(const std::string& email, const std::string& password,
                                                   acc::Payload_Ptr payload) {
    acc::IAccount_Manager* m = manager();
    if (sync_lib() == nullptr || m == nullptr) return acc::Account_Error::not_initialized;
    std::string stored_email;
    {
        String_Ref out(stored_email);
        // Text left by a failed call is dropped, so it cannot match the requested e-mail.
        if (m->get_email(out) != acc::Account_Error::no_error) stored_email.clear();
    }
    const acc::Account_Status status = m->get_account_status();
    // Only a full connection under the same e-mail is left alone. A pseudo-connected account goes
    // through the logout and a new login, even if the e-mail is the same.
    if (stored_email == email && status == acc::Account_Status::connected) return acc::Account_Error::no_error;
    if (status == acc::Account_Status::connected || status == acc::Account_Status::pseudo_connected) {
        m->logout();
        item_storage_->clear_account_data();
        {
            // One hold covers the event and the clearing, so no collision report from another
            // thread gets in between. The registry is taken before the collision handler, as in
            // the receivers.
            Hold hold(*this);
            raise<Event_No_Collision>();
            collision_handler_->clear();
        }
        // Lets the first idle status of the new login schedule the config copy again.
        post_login_sync_done_.exchange(false);
        // Stores just the local items, whatever keep_account_session_ says, so the stored set no
        // longer carries the remote items of the account that was left.
        persist_local_items();
    }
    const acc::Account_Error result = m->login_with_credentials(Const_Ref(email), Const_Ref(password), payload);
    if (result != acc::Account_Error::no_error) {
        engine_log(LogLevel_ERROR, "Error requesting account setup: " + account_error_text(result));
        return result;
    }
    return acc::Account_Error::no_error;
}

bool Sync_Impl::persist_account_data() {
    // When the session is not to be kept, the stored record is deleted and not merely left
    // unwritten. That counts as success.
    if (!keep_account_session_) {
        item_storage_->clear_account_data();
        return true;
    }
    acc::IAccount_Manager* m = manager();
    if (m == nullptr) return false;
    std::string record;
    String_Ref out(record);
    const acc::Account_Error result = m->export_account_data(out);
    if (result == acc::Account_Error::no_error) {
        try {
            item_storage_->save_account_data(record);
        } catch (const std::exception& e) {
            engine_log(LogLevel_ERROR, std::string("Error saving the account data: ") + e.what());
            report_unsaved();  // a record that cannot be kept aside holds the store
            return false;
        }
        return true;
    }
    // A manager that is not initialized has no data to export. The stored record stays as it is
    // and the call counts as a success, without a log line.
    if (result == acc::Account_Error::not_initialized) return true;
    engine_log(LogLevel_ERROR, "Error getting account data from account manager: " + account_error_text(result));
    return false;
}

bool Sync_Impl::persist_items() {
    if (sync_lib() == nullptr) return false;
    {
        std::lock_guard<std::mutex> guard(state_mutex_);
        // Inside a transaction the save is only noted, and true means that it was put off.
        // end_transaction() makes it once the count is back to 0.
        if (transaction_depth_ > 0) {
            account_save_pending_ = true;
            return true;
        }
    }
    return persist_items_now();
}

// With a kept session the library's whole export is stored; otherwise only the local items are, as
// plain records. The setting is read at the moment of saving, so a save that was put off follows
// the latest choice.
bool Sync_Impl::persist_items_now() { return keep_account_session_ ? persist_sync_items() : persist_local_items(); }

bool Sync_Impl::persist_sync_items() {
    cs::ISync_Client_Lib* lib = sync_lib();
    if (lib == nullptr) return false;
    if (!sync_lib_ready()) {
        // A library that did not load the stored items holds none: saving would write over them.
        engine_log(LogLevel_ERROR, "Error getting save data: the sync library did not start");
        return false;
    }
    Out_List out;
    const cs::Item_Error result = lib->export_items(out);
    if (result != cs::Item_Error::no_error) {
        // Nothing is written when the export fails, so the stored set from the last good save
        // remains. The retry is not told either, since it hears only of failures in
        // save_to_store().
        engine_log(LogLevel_ERROR, "Error getting save data: " + item_error_text(result));
        return false;
    }
    return save_to_store(strings_of(out), Sealed_Kind::sync_export, "Error saving items: ");
}

// Both persist methods end here, which keeps three things in step with each write: the failure
// text, the retry and the reason told to the listener.
bool Sync_Impl::save_to_store(const std::vector<std::string>& items, Sealed_Kind kind, const char* what) {
    std::string failure;
    try {
        item_storage_->save_items(Ref_List(items), kind);
    } catch (const std::exception& e) {
        failure = e.what();
        engine_log(LogLevel_ERROR, what + failure);
    }
    {
        std::lock_guard<std::mutex> guard(state_mutex_);
        // Set after good saves too: the empty text clears an earlier failure, so unsaved_reason()
        // stops naming it and keep_unsaved_items() has nothing to do at the stop.
        save_failure_ = failure;
    }
    if (failure.empty())
        save_retry_->succeeded();
    else
        save_retry_->failed();
    // Comes last, when the new outcome is in place, and with state_mutex_ released, because
    // unsaved_reason() locks it.
    report_unsaved();
    return failure.empty();
}

// Waits for a report that is being delivered, as report_unsaved() calls the listener under the
// same mutex. The new listener is not told the present reason; it hears the next change.
void Sync_Impl::set_unsaved_listener(Unsaved_Listener listener) {
    std::lock_guard<std::mutex> guard(unsaved_mutex_);
    unsaved_listener_ = std::move(listener);
}

void Sync_Impl::report_unsaved() {
    // Under the listener's lock: two threads saving at once tell the reasons in the order they
    // were found, and a listener being replaced is never called after.
    std::lock_guard<std::mutex> guard(unsaved_mutex_);
    std::string reason = unsaved_reason();
    // Only a change is told, so a retry that fails again for the same reason stays quiet. When the
    // trouble is over the reason becomes empty, and that is told as well.
    if (reason == unsaved_told_) return;
    unsaved_told_ = std::move(reason);
    // Called with unsaved_mutex_ held. The listener must not replace itself or start a save on
    // this thread, since both would lock that mutex again.
    if (unsaved_listener_) unsaved_listener_(unsaved_told_);
}

// The reasons are ranked: a held store comes first, then the failure of the last save, then
// changes lost in the last run. The empty text means that there is nothing to tell.
std::string Sync_Impl::unsaved_reason() {
    std::string held = item_storage_->held_reason();
    if (!held.empty()) return held;
    {
        std::lock_guard<std::mutex> guard(state_mutex_);
        if (!save_failure_.empty()) return "the last change could not be saved: " + save_failure_;
    }
    return item_storage_->last_run_changes_lost() ? kLastRunLost : std::string();
}

// Called at the stop, as a last resort for changes that the storage did not take. If the last save
// worked there is nothing to keep.
void Sync_Impl::keep_unsaved_items() {
    cs::ISync_Client_Lib* lib = sync_lib();
    {
        std::lock_guard<std::mutex> guard(state_mutex_);
        if (save_failure_.empty()) return;
    }
    if (lib == nullptr || !sync_lib_ready()) return;
    // The set as the failed save would have written it, for the next start.
    Out_List local;
    // get_all_items() fills both lists, but only the local one is kept, as in
    // persist_local_items(). With a kept session the first list holds the whole export instead,
    // and this one stays empty.
    Out_List remote;
    Sealed_Kind kind = Sealed_Kind::plain_items;
    if (keep_account_session_) {
        if (lib->export_items(local) != cs::Item_Error::no_error) return;
        kind = Sealed_Kind::sync_export;
    } else {
        lib->get_all_items(local, remote);
    }
    const std::vector<std::string> items = strings_of(local);
    if (!item_storage_->keep_unsaved_items(Ref_List(items), kind))
        engine_log(LogLevel_ERROR, "The changes that could not be saved are lost at this stop");
}

bool Sync_Impl::persist_local_items() {
    cs::ISync_Client_Lib* lib = sync_lib();
    if (lib == nullptr) return false;
    if (!sync_lib_ready()) {
        engine_log(LogLevel_ERROR, "Error getting local save data: the sync library did not start");
        return false;
    }
    Out_List local;
    Out_List remote;
    // The remote list is fetched because the call fills both, and it is then left out of the save.
    lib->get_all_items(local, remote);
    return save_to_store(strings_of(local), Sealed_Kind::plain_items, "Error saving local items: ");
}

void Sync_Impl::change_keep_account_session(bool keep) {
    if (keep == keep_account_session_) return;
    // Set before persist_account_data() is called, which reads it and for that reason deletes the
    // stored account record. Turning the setting on writes no items here; the next save stores the
    // full export.
    keep_account_session_ = keep;
    item_storage_->set_keep_account_session(keep);
    if (keep) return;
    persist_account_data();
    if (sync_lib() == nullptr) return;
    {
        std::lock_guard<std::mutex> guard(state_mutex_);
        if (transaction_depth_ > 0) {
            // The save that was put off runs through persist_items_now(), which by then sees the
            // new setting and stores just the local items.
            account_save_pending_ = true;
            return;
        }
    }
    persist_local_items();
}

void Sync_Impl::change_using_synchronization(bool enabled) {
    cs::ISync_Client_Lib* lib = sync_lib();
    // Without a library the change is not taken over, and the stored setting stays as it was too.
    if (lib == nullptr || enabled == using_synchronization_.load()) return;
    using_synchronization_ = enabled;
    lib->set_sync_enabled(enabled);
    item_storage_->set_using_synchronization(enabled);
}

int32_t Sync_Impl::request_new_backup_key(const std::string& password, acc::Payload_Ptr payload) {
    acc::IAccount_Manager* m = manager();
    // The answer 1 stands both for a missing connection and for every manager error other than
    // invalid_password, so a caller cannot tell these apart.
    if (m == nullptr || m->get_account_status() != acc::Account_Status::connected) return 1;
    const acc::Account_Error result = m->request_new_backup_key(Const_Ref(password), payload);
    if (result == acc::Account_Error::no_error) return 20;
    if (result == acc::Account_Error::invalid_password) return 16;
    return 1;
}

void Sync_Impl::use_backup_key(const std::string& key, acc::Payload_Ptr payload,
                               const std::function<void(int32_t)>& done) {
    acc::IAccount_Manager* m = manager();
    if (m == nullptr || m->get_account_status() != acc::Account_Status::connected) {
        if (done) done(1);
        return;
    }
    const acc::Account_Error result = m->use_backup_key(Const_Ref(key), payload);
    // The request is under way and its outcome is not known yet, so this method does not call done
    // in this case. Every other path calls it once before returning, if it is set.
    if (result == acc::Account_Error::request_triggered) {
        engine_log(LogLevel_INFO, "Requesting use recovery key");
        return;
    }
    if (done) done(result == acc::Account_Error::no_error ? 9 : 10);
}

void Sync_Impl::start_item_fallback(acc::Payload_Ptr payload) {
    if (acc::IAccount_Manager* m = manager()) m->force_item_fallback_handling(payload);
}

acc::Validation_Error Sync_Impl::check_password_strength(const std::string& text) {
    acc::IAccount_Manager* m = manager();
    // Without a manager no text passes, since the answer is an error and not a success.
    return m ? m->validate_password(Const_Ref(text)) : acc::Validation_Error::too_short;
}

acc::Validation_Error Sync_Impl::check_user_name(const std::string& text) {
    acc::IAccount_Manager* m = manager();
    return m ? m->validate_user_name(Const_Ref(text)) : acc::Validation_Error::too_short;
}

bool Sync_Impl::is_current_password(const std::string& text) {
    acc::IAccount_Manager* m = manager();
    return m ? m->check_password(Const_Ref(text)) : false;
}

void Sync_Impl::report_avatar(const std::string& account_id, const std::vector<std::string>& urls,
                              acc::Payload_Ptr payload) {
    mycorvelant::proto::user::ReportAvatarRequest request;
    request.set_reportedmycvid(account_id);
    for (const auto& url : urls) request.add_avatarurls(url);
    const std::string bytes = request.SerializeAsString();
    acc::IAccount_Manager* m = manager();
    // A missing manager and a refused request end the same way. The failure goes through the
    // account receiver, so the caller gets Event_Management_Result with its own payload, just as
    // for a report from the manager. The listeners run on this thread before the method returns.
    if (m == nullptr || m->report_avatar(Const_Ref(bytes), payload) != acc::Account_Error::no_error) {
        engine_log(LogLevel_WARNING, "failed to trigger report avatar");
        account_callbacks_->on_management_result(static_cast<acc::Management_Error>(19), payload);
    }
}

void Sync_Impl::request_avatar_delete(const std::vector<int32_t>& states, acc::Payload_Ptr payload) {
    mycorvelant::proto::user::RequestDeleteAvatarInfoRequest request;
    for (int32_t state : states) {
        // The numbers come from the caller, so each is checked before it is cast to the enum. One
        // unknown state rejects the whole request: of a list with a known and an unknown state,
        // nothing is sent. The return makes sure that the failure is reported once.
        if (!mycorvelant::proto::AvatarState_IsValid(state)) {
            engine_log(LogLevel_WARNING, "failed to trigger delete avatar: unknown avatar state " + std::to_string(state));
            account_callbacks_->on_management_result(static_cast<acc::Management_Error>(19), payload);
            return;
        }
        request.add_images(static_cast<mycorvelant::proto::AvatarState>(state));
    }
    const std::string bytes = request.SerializeAsString();
    acc::IAccount_Manager* m = manager();
    if (m == nullptr || m->request_avatar_delete(Const_Ref(bytes), payload) != acc::Account_Error::no_error) {
        engine_log(LogLevel_WARNING, "failed to trigger delete avatar");
        account_callbacks_->on_management_result(static_cast<acc::Management_Error>(19), payload);
    }
}

void Sync_Impl::upload_avatar(acc::IAccount_Manager::Avatar_Images images, acc::Payload_Ptr payload) {
    if (acc::IAccount_Manager* m = manager()) m->upload_avatar_images(std::move(images), payload);
}

bool Sync_Impl::request_contacts_avatars(const std::string& request, acc::Payload_Ptr payload) {
    acc::IAccount_Manager* m = manager();
    // False covers both a missing manager and a request that it did not accept.
    return m && m->request_contacts_avatar_info(Const_Ref(request), payload) == acc::Account_Error::no_error;
}

void Sync_Impl::solve_collision(const cs::IConst_Collision& collision, cs::Collision_Options option) {
    cs::ISync_Client_Lib* lib = sync_lib();
    if (lib == nullptr) {
        engine_log(LogLevel_ERROR, "Failed to solve collision: no sync library");
        return;
    }
    // The library decides first. If it fails, the collision stays with the handler and no event is
    // raised, so it can be solved again later.
    const cs::Item_Error result = lib->solve_collision(collision, option);
    if (result != cs::Item_Error::no_error) {
        engine_log(LogLevel_ERROR, "Failed to solve collision: " + item_error_text(result));
        return;
    }
    // When the handler solves a collision by itself, this runs inside the receiver's hold on the
    // same thread and simply nests in it. Otherwise it locks the registry here, before the handler
    // is entered.
    Hold hold(*this);
    // solved() is given the raise as a callback, so the handler, which knows what is still
    // waiting, decides whether the listeners hear that no collision is left.
    collision_handler_->solved(collision, [this] { raise<Event_No_Collision>(); });
    // Raised for either option, since the solution may have changed the bookmark that is shown.
    raise<Event_Bookmarks_Changed>();
}

}  // namespace com::corvelant::client::ui::sync
