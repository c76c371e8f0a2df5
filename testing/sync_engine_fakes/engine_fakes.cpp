#include <stdexcept>
#include "engine_fakes.h"

#include <chrono>

#include "Sync_Serializing.pb.h"
#include "interfaces/std_wrappers.h"

namespace com::corvelant::client::ui::sync::test {

namespace pb = ::com::corvelant::sync::proto;

// ---- pump

Callback_Pump::Callback_Pump() : thread_([this] { run(); }) {}

Callback_Pump::~Callback_Pump() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

void Callback_Pump::post(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        tasks_.push_back(std::move(task));
        ++posted_;
    }
    cv_.notify_all();
}

bool Callback_Pump::drain() {
    std::unique_lock<std::mutex> lock(mutex_);
    const uint64_t target = posted_;
    // The deadline only bounds a hang.
    return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return done_ >= target; });
}

void Callback_Pump::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        cv_.wait(lock, [&] { return stop_ || !tasks_.empty(); });
        if (tasks_.empty()) return;
        auto task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        task();
        lock.lock();
        ++done_;
        cv_.notify_all();
    }
}

// ---- item store

std::vector<std::string> Memory_Item_Storage::load_items(Sealed_Kind& kind) {
    std::lock_guard<std::mutex> guard(mutex);
    kind = items_kind;
    return items;
}

void Memory_Item_Storage::save_items(const Item_List& list, Sealed_Kind kind) {
    if (before_save) before_save();
    std::lock_guard<std::mutex> guard(mutex);
    ++save_attempts;
    if (!save_error.empty()) throw std::runtime_error(save_error);
    items.clear();
    for (uint64_t i = 0; i < list.size(); ++i) items.emplace_back(list.at(i)->data(), list.at(i)->size());
    items_kind = kind;
    ++item_saves;
}

void Memory_Item_Storage::clear_items() {
    std::lock_guard<std::mutex> guard(mutex);
    items.clear();
}

std::string Memory_Item_Storage::load_account_data(Sealed_Kind& kind) {
    std::lock_guard<std::mutex> guard(mutex);
    kind = account_kind;
    return account;
}

void Memory_Item_Storage::save_account_data(const std::string& record) {
    std::lock_guard<std::mutex> guard(mutex);
    account = record;
    account_kind = Sealed_Kind::plain_items;
    ++account_saves;
}

void Memory_Item_Storage::clear_account_data() {
    std::lock_guard<std::mutex> guard(mutex);
    account.clear();
}

bool Memory_Item_Storage::has_account_data() {
    std::lock_guard<std::mutex> guard(mutex);
    return !account.empty();
}

// ---- sync library

namespace {
std::string text_of(const ifc::IConst_String& s) { return std::string(s.data(), s.size()); }
std::string uuid_text(const cs::IUUID& uuid) {
    std::string out;
    ifc::Std_Wrapper_String<std::string&> w(out);
    uuid.to_text(w);
    return out;
}
}  // namespace

cs::Item_Error Fake_Sync_Lib::init(cs::ISync_Client_Lib_Func_Ptr* cb, const Strings_In& stored,
                                   const ifc::IConst_String& key) {
    std::lock_guard<std::recursive_mutex> guard(mutex);
    callbacks = cb;
    init_key = text_of(key);
    calls.push_back({-1, "init"});
    for (uint64_t i = 0; i < stored.size(); ++i) loaded.push_back(text_of(*stored.at(i)));
    if (init_result != cs::Item_Error::no_error) return init_result;
    if (!init_key.empty()) master_key = init_key;
    for (const auto& record : loaded) {
        pb::Item_Data data;
        if (data.ParseFromString(record)) stores[0].emplace_back(data.item_uuid(), record);
    }
    return cs::Item_Error::no_error;
}

int Fake_Sync_Lib::begin_transaction() {
    std::lock_guard<std::recursive_mutex> guard(mutex);
    ++begins;
    return 0;
}

cs::Item_Error Fake_Sync_Lib::end_transaction(int& changes) {
    std::lock_guard<std::recursive_mutex> guard(mutex);
    ++ends;
    changes = 0;
    return cs::Item_Error::no_changes;
}

void Fake_Sync_Lib::set_sync_enabled(bool on) {
    std::lock_guard<std::recursive_mutex> guard(mutex);
    sync_enabled = on;
    calls.push_back({-1, on ? "sync_enabled:1" : "sync_enabled:0"});
}

std::string Fake_Sync_Lib::put(int location, const std::string& record) {
    std::lock_guard<std::recursive_mutex> guard(mutex);
    pb::Item_Data data;
    data.ParseFromString(record);
    stores[location].emplace_back(data.item_uuid(), record);
    return data.item_uuid();
}

size_t Fake_Sync_Lib::count(int location) {
    std::lock_guard<std::recursive_mutex> guard(mutex);
    return stores[location].size();
}

std::string Fake_Sync_Lib::record(int location, const std::string& uuid) {
    std::lock_guard<std::recursive_mutex> guard(mutex);
    for (const auto& [id, rec] : stores[location])
        if (id == uuid) return rec;
    return {};
}

cs::Item_Error Fake_Sync_Lib::add_item(int location, const ifc::IConst_String& item) {
    std::lock_guard<std::recursive_mutex> guard(mutex);
    calls.push_back({location, "add"});
    if (location < 0 || location > 1) return cs::Item_Error::invalid_type;
    if (location == 1 && !sync_enabled) return cs::Item_Error::deactivated;
    if (fail_add_after == 0) {
        fail_add_after = -1;
        return cs::Item_Error::unable_to_serialize;
    }
    if (fail_add_after > 0) --fail_add_after;
    pb::Item_Data data;
    if (!data.ParseFromString(text_of(item)) || data.item_uuid().empty()) return cs::Item_Error::invalid_item_string;
    if (location == 1) {
        auto limit = remote_limit.find(static_cast<cs::Item_Type>(data.item_type()));
        if (limit != remote_limit.end()) {
            int n = 0;
            for (const auto& [id, rec] : stores[1]) {
                pb::Item_Data d;
                d.ParseFromString(rec);
                if (d.item_type() == data.item_type()) ++n;
            }
            if (n >= limit->second) return cs::Item_Error::over_limit;
        }
    }
    for (const auto& [id, rec] : stores[location])
        if (id == data.item_uuid()) return cs::Item_Error::logical_item_data_error;
    stores[location].emplace_back(data.item_uuid(), text_of(item));
    return cs::Item_Error::no_error;
}

cs::Item_Error Fake_Sync_Lib::delete_item(int location, const cs::IUUID& uuid) {
    std::lock_guard<std::recursive_mutex> guard(mutex);
    calls.push_back({location, "delete"});
    if (location < 0 || location > 1) return cs::Item_Error::invalid_type;
    const std::string id = uuid_text(uuid);
    if (refuse_delete.count(id)) return cs::Item_Error::no_data;
    auto& store = stores[location];
    for (auto it = store.begin(); it != store.end(); ++it) {
        if (it->first == id) {
            store.erase(it);
            return cs::Item_Error::no_error;
        }
    }
    return cs::Item_Error::no_data;
}

cs::Item_Error Fake_Sync_Lib::update_item(int location, const ifc::IConst_String& item) {
    std::lock_guard<std::recursive_mutex> guard(mutex);
    calls.push_back({location, "update"});
    if (location < 0 || location > 1) return cs::Item_Error::invalid_type;
    pb::Item_Data data;
    if (!data.ParseFromString(text_of(item))) return cs::Item_Error::invalid_item_string;
    for (auto& [id, rec] : stores[location]) {
        if (id != data.item_uuid()) continue;
        if (rec == text_of(item)) return cs::Item_Error::no_changes;
        rec = text_of(item);
        return cs::Item_Error::no_error;
    }
    return cs::Item_Error::no_data;
}

void Fake_Sync_Lib::by_case(int payload_case, Strings_Out& local, Strings_Out& remote) {
    std::lock_guard<std::recursive_mutex> guard(mutex);
    for (int loc = 0; loc < 2; ++loc) {
        for (const auto& [id, rec] : stores[loc]) {
            pb::Item_Data data;
            // Unreadable records are handed out as they are: the engine must cope.
            if (data.ParseFromString(rec) && static_cast<int>(data.item_content_case()) != payload_case) continue;
            (loc == 0 ? local : remote).push_back(ifc::Std_Wrapper_Const_String<const std::string&>(rec));
        }
    }
}

int Fake_Sync_Lib::get_item_count(cs::Item_Type type) {
    std::lock_guard<std::recursive_mutex> guard(mutex);
    int n = 0;
    for (const auto& store : stores)
        for (const auto& [id, rec] : store) {
            pb::Item_Data d;
            if (d.ParseFromString(rec) && d.item_type() == static_cast<uint32_t>(type)) ++n;
        }
    return n;
}

void Fake_Sync_Lib::get_all_items(Strings_Out& local, Strings_Out& remote) {
    std::lock_guard<std::recursive_mutex> guard(mutex);
    for (const auto& [id, rec] : stores[0]) local.push_back(ifc::Std_Wrapper_Const_String<const std::string&>(rec));
    for (const auto& [id, rec] : stores[1]) remote.push_back(ifc::Std_Wrapper_Const_String<const std::string&>(rec));
}

cs::Item_Error Fake_Sync_Lib::get_item(int location, const cs::IUUID& uuid, ifc::IString& out) {
    std::lock_guard<std::recursive_mutex> guard(mutex);
    if (location < 0 || location > 1) return cs::Item_Error::invalid_type;
    const std::string id = uuid_text(uuid);
    for (const auto& [key, rec] : stores[location]) {
        if (key == id) {
            out.assign(rec.data(), rec.size());
            return cs::Item_Error::no_error;
        }
    }
    return cs::Item_Error::no_data;
}

cs::Item_Error Fake_Sync_Lib::change_default_item(const ifc::IConst_String& current, const ifc::IConst_String& next) {
    std::lock_guard<std::recursive_mutex> guard(mutex);
    calls.push_back({-1, "change_default"});
    pb::Item_Data a, b;
    if (!a.ParseFromString(text_of(current)) || !b.ParseFromString(text_of(next)))
        return cs::Item_Error::invalid_item_string;
    for (auto& store : stores)
        for (auto& [id, rec] : store) {
            pb::Item_Data d;
            if (!d.ParseFromString(rec)) continue;
            if (id == a.item_uuid() || id == b.item_uuid()) {
                const bool is_new = id == b.item_uuid();
                if (d.has_identity()) d.mutable_identity()->set_is_default(is_new);
                if (d.has_hotkeyprofile()) d.mutable_hotkeyprofile()->set_is_default(is_new);
                rec = d.SerializeAsString();
            }
        }
    return cs::Item_Error::no_error;
}

cs::Item_Error Fake_Sync_Lib::stop_sync_intervall() {
    std::lock_guard<std::recursive_mutex> guard(mutex);
    ++interval_stops;
    return cs::Item_Error::no_error;
}

cs::Item_Error Fake_Sync_Lib::solve_collision(const cs::IConst_Collision&, cs::Collision_Options option) {
    std::lock_guard<std::recursive_mutex> guard(mutex);
    solved_options.push_back(static_cast<int>(option));
    return solve_result;
}

cs::Item_Error Fake_Sync_Lib::export_items(Strings_Out& out) {
    std::lock_guard<std::recursive_mutex> guard(mutex);
    if (export_result != cs::Item_Error::no_error) return export_result;
    // "Sealed" under the master key for the test's eyes: the key, then the record.
    for (const auto& store : stores)
        for (const auto& [id, rec] : store) {
            const std::string sealed = master_key + "|" + rec;
            out.push_back(ifc::Std_Wrapper_Const_String<const std::string&>(sealed));
        }
    return cs::Item_Error::no_error;
}

int Fake_Sync_Lib::set_item_master_key(const ifc::IConst_String& key) {
    std::lock_guard<std::recursive_mutex> guard(mutex);
    calls.push_back({-1, "set_master_key"});
    if (!master_key.empty()) return 1;
    if (key.size() < 6) return 2;
    master_key = text_of(key);
    return 0;
}

void Fake_Sync_Lib::deliver_status(cs::Sync_Status status) {
    pump_.post([this, status] {
        if (auto* cb = callbacks) cb->on_sync_status(status);
    });
}

void Fake_Sync_Lib::deliver_collision(const cs::Collision& collision) {
    pump_.post([this, collision] {
        if (auto* cb = callbacks) cb->on_collision_event_Ptr(collision);
    });
}

void Fake_Sync_Lib::deliver_events(std::vector<cs::Item_Event> events) {
    pump_.post([this, events = std::move(events)] {
        cs::Item_Event_Batch batch(events);
        if (auto* cb = callbacks) cb->on_item_events(batch);
    });
}

// ---- account manager

acc::Account_Error Fake_Account_Manager::login_with_account_data(const ifc::IConst_String& rec, acc::Payload_Ptr) {
    started_with = text_of(rec);
    calls.push_back("start_with_account");
    if (note) note("start_with_account");
    return scripted;
}

acc::Account_Error Fake_Account_Manager::login_with_credentials(const ifc::IConst_String& e,
                                                               const ifc::IConst_String&, acc::Payload_Ptr p) {
    last_payload = p;
    calls.push_back("login:" + text_of(e));
    return scripted;
}

void Fake_Account_Manager::logout() {
    calls.push_back("logout");
    status = acc::Account_Status::disconnected;
}

acc::Account_Error Fake_Account_Manager::export_account_data(ifc::IString& out) {
    if (export_result != acc::Account_Error::no_error) return export_result;
    if (record.empty()) return acc::Account_Error::not_initialized;
    out.assign(record.data(), record.size());
    return acc::Account_Error::no_error;
}

acc::Account_Error Fake_Account_Manager::get_email(ifc::IString& out) {
    if (email.empty()) return acc::Account_Error::not_initialized;
    out.assign(email.data(), email.size());
    return acc::Account_Error::no_error;
}

acc::Account_Error Fake_Account_Manager::get_user_name(ifc::IString& out) {
    if (user_name.empty()) return acc::Account_Error::not_initialized;
    out.assign(user_name.data(), user_name.size());
    return acc::Account_Error::no_error;
}

acc::Account_Error Fake_Account_Manager::create_account(const ifc::IConst_String& e, const ifc::IConst_String&,
                                                       const ifc::IConst_String&) {
    calls.push_back("create:" + text_of(e));
    return scripted;
}

acc::Account_Error Fake_Account_Manager::change_password(const ifc::IConst_String&, const ifc::IConst_String&,
                                                        acc::Payload_Ptr p) {
    last_payload = p;
    calls.push_back("change_password");
    return scripted;
}

acc::Account_Error Fake_Account_Manager::change_user_name(const ifc::IConst_String&, acc::Payload_Ptr p) {
    last_payload = p;
    calls.push_back("change_user_name");
    return scripted;
}

acc::Account_Error Fake_Account_Manager::request_new_backup_key(const ifc::IConst_String&, acc::Payload_Ptr p) {
    last_payload = p;
    calls.push_back("new_backup_key");
    return scripted;
}

acc::Account_Error Fake_Account_Manager::use_backup_key(const ifc::IConst_String&, acc::Payload_Ptr p) {
    last_payload = p;
    calls.push_back("use_backup_key");
    return scripted;
}

acc::Account_Error Fake_Account_Manager::request_avatar_delete(const ifc::IConst_String&, acc::Payload_Ptr p) {
    last_payload = p;
    calls.push_back("delete_avatar");
    return scripted;
}

acc::Account_Error Fake_Account_Manager::report_avatar(const ifc::IConst_String&, acc::Payload_Ptr p) {
    last_payload = p;
    calls.push_back("report_avatar");
    return scripted;
}

// ---- records

namespace {
pb::Item_Data header(const std::string& uuid, cs::Item_Type type) {
    pb::Item_Data d;
    d.set_item_uuid(uuid.empty() ? new_uuid_text() : uuid);
    d.set_item_type(static_cast<uint32_t>(type));
    return d;
}
}  // namespace

std::string bookmark_record(const std::string& uuid, const std::string& name, const std::string& parent) {
    auto d = header(uuid, cs::Item_Type::bookmark);
    d.set_parent(parent);
    d.mutable_bookmark()->set_name(name);
    d.mutable_bookmark()->set_address(name + ".example");
    return d.SerializeAsString();
}

std::string identity_record(const std::string& uuid, const std::string& name, bool is_default) {
    auto d = header(uuid, cs::Item_Type::identity);
    d.mutable_identity()->set_id_name(name);
    d.mutable_identity()->set_is_default(is_default);
    return d.SerializeAsString();
}

std::string folder_record(const std::string& uuid, const std::string& name) {
    auto d = header(uuid, cs::Item_Type::item_folder);
    d.mutable_item_folder()->set_folder_name(name);
    d.mutable_item_folder()->set_folder_type(::com::corvelant::mycorvelant::proto::synchronization::BOOKMARK);
    return d.SerializeAsString();
}

std::string hotkey_record(const std::string& uuid, const std::string& name, int hotkeys, bool is_default) {
    auto d = header(uuid, cs::Item_Type::hotkey_profile);
    d.mutable_hotkeyprofile()->set_name(name);
    d.mutable_hotkeyprofile()->set_is_default(is_default);
    for (int i = 0; i < hotkeys; ++i) d.mutable_hotkeyprofile()->add_hotkeys()->set_event_uuid("e" + std::to_string(i));
    return d.SerializeAsString();
}

std::string addon_record(const std::string& uuid, const std::string& addon_id) {
    auto d = header(uuid, cs::Item_Type::add_on);
    d.mutable_add_on()->set_uuid(addon_id);
    d.mutable_add_on()->set_enabled(true);
    return d.SerializeAsString();
}

std::string whisper_record(const std::string& uuid, const std::string& name) {
    auto d = header(uuid, cs::Item_Type::whisper_list);
    d.mutable_whisperlist()->set_name(name);
    return d.SerializeAsString();
}

std::string config_record(const std::string& uuid) {
    auto d = header(uuid, cs::Item_Type::config);
    d.mutable_config()->set_default_subscribe_mode(2);
    return d.SerializeAsString();
}

}  // namespace com::corvelant::client::ui::sync::test
