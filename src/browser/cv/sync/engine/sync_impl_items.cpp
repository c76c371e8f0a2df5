// Item writes, queries, updates and the move of local items to the remote store.
#include <unordered_map>

#include "Sync_Serializing.pb.h"
#include "corvelog/log.h"
#include "engine_log.h"
#include "interfaces/std_wrappers.h"
#include "sync_impl.h"

namespace com::corvelant::client::ui::sync {

namespace ifc = ::com::corvelant::interfaces;
namespace pb = ::com::corvelant::sync::proto;

using Const_Ref = ifc::Std_Wrapper_Const_String<const std::string&>;
using String_Ref = ifc::Std_Wrapper_String<std::string&>;
using Out_List = ifc::Std_Wrapper_IVector<ifc::IString, ifc::Std_Wrapper_String<std::string>>;

namespace {

// The item's own uuid (some classes hide it behind a field of the same name).
std::string& uuid_of(Item& item) { return item.uuid; }
const std::string& uuid_of(const Item& item) { return item.uuid; }

bool location_ok(uint32_t location) {
    if (is_valid_location(location)) return true;
    engine_log(LogLevel_ERROR, "Invalid item storage: " + std::to_string(location));
    return false;
}

struct Uuid_Releaser {
    void operator()(cs::IUUID* u) const {
        if (u) u->release();
    }
};

std::string folder_name(const Folder& f) { return f.name; }
std::string bookmark_name(const Bookmark& b) { return b.name; }
std::string identity_name(const Identity& i) { return i.id_name; }
std::string hotkey_profile_name(const HotKeyProfile& p) { return p.name; }
std::string whisper_list_name(const WhisperList& w) { return w.name; }
std::string addon_name(const Addon& a) { return a.uuid; }

}  // namespace

// ---- new items

std::string Sync_Impl::new_uuid() {
    std::unique_ptr<cs::IUUID, Uuid_Releaser> uuid(cloud_factory_->create_uuid());
    uuid->generate();
    std::string text;
    String_Ref out(text);
    uuid->to_text(out);
    return text;
}

bool Sync_Impl::add_item(const std::string& serialized, uint32_t location) {
    cs::ISync_Client_Lib* lib = sync_lib();
    if (lib == nullptr) return false;
    if (!location_ok(location)) return false;
    const cs::Item_Error result = lib->add_item(static_cast<int>(location), Const_Ref(serialized));
    if (result == cs::Item_Error::no_error) return true;
    engine_log(LogLevel_ERROR, "Failed to add item: " + item_error_text(result));
    return false;
}

void Sync_Impl::init_item_data(const Item& item, Item_Data& data) {
    data.set_item_uuid(uuid_of(item).empty() ? new_uuid() : uuid_of(item));
    if (item.location == Sync_Location_Remote) data.set_sync_version_uuid(new_uuid());
    data.set_parent(item.parent);
    data.set_sort_order(item.sort_order);
}

bool Sync_Impl::add_new(const Item& item, cs::Item_Type type, const std::function<std::string(Item_Data&)>& serialize,
                        std::string* stored_uuid) {
    if (sync_lib() == nullptr) return false;
    if (!location_ok(item.location)) return false;
    Item_Data data;
    data.set_item_type(static_cast<uint32_t>(type));
    init_item_data(item, data);
    const std::string text = serialize(data);
    if (text.empty()) return false;  // the serializer logged why
    if (!add_item(text, item.location)) return false;
    if (stored_uuid) *stored_uuid = data.item_uuid();
    return true;
}

bool Sync_Impl::add_bookmark(const Bookmark& item) {
    return add_new(item, cs::Item_Type::bookmark, [&](Item_Data& d) { return serialize_bookmark(d, item); });
}

bool Sync_Impl::add_folder(const Folder& item) {
    return add_new(item, cs::Item_Type::item_folder, [&](Item_Data& d) { return serialize_folder(d, item); });
}

std::optional<std::string> Sync_Impl::store_new_hotkey_profile(const HotKeyProfile& item) {
    std::string uuid;
    if (!add_new(item, cs::Item_Type::hotkey_profile, [&](Item_Data& d) { return serialize_hotkey_profile(d, item); },
                 &uuid))
        return std::nullopt;
    return uuid;
}

std::optional<std::string> Sync_Impl::store_new_identity(const Identity& item) {
    std::string uuid;
    if (!add_new(item, cs::Item_Type::identity, [&](Item_Data& d) { return serialize_identity(d, item); }, &uuid))
        return std::nullopt;
    return uuid;
}

bool Sync_Impl::add_hotkey_profile(const HotKeyProfile& item) {
    // With no default yet there is nothing to move the default from: the item is stored as it is.
    if (!item.is_default || !has_default_hotkey_profile()) return store_new_hotkey_profile(item).has_value();
    HotKeyProfile plain = item;
    plain.is_default = false;
    if (!store_new_hotkey_profile(plain)) return false;
    (void)demote_previous_default(Item_Value(item));
    return true;
}

std::optional<std::string> Sync_Impl::add_identity(const Identity& item) {
    if (!item.is_default || !has_default_identity()) return store_new_identity(item);
    Identity plain = item;
    plain.is_default = false;
    auto stored = store_new_identity(plain);
    if (!stored) return std::nullopt;
    (void)demote_previous_default(Item_Value(item));
    return stored;
}

template <class T>
bool Sync_Impl::swap_default(const T& current, const T& next, std::string (*serialize)(Item_Data&, const T&),
                             const char* kind) {
    cs::ISync_Client_Lib* lib = sync_lib();
    if (lib == nullptr) return false;
    Item_Data a, b;
    if (!load_item_data_for_update(current, a) || !load_item_data_for_update(next, b)) return false;
    const std::string ta = serialize(a, current);
    const std::string tb = serialize(b, next);
    const cs::Item_Error result = lib->change_default_item(Const_Ref(ta), Const_Ref(tb));
    if (result == cs::Item_Error::no_error) return true;
    engine_log(LogLevel_ERROR, std::string("Failed to change default ") + kind + ": " + item_error_text(result));
    return false;
}

bool Sync_Impl::change_default_hotkey_profile(const HotKeyProfile& current, const HotKeyProfile& next) {
    return swap_default(current, next, &serialize_hotkey_profile, "hotkeyprofile");
}

bool Sync_Impl::change_default_identity(const Identity& current, const Identity& next) {
    return swap_default(current, next, &serialize_identity, "identity");
}

Config Sync_Impl::create_default_config() {
    Config config;
    config.uuid = kConfigUuid;
    config.location = is_remote_storage_active() ? Sync_Location_Remote : Sync_Location_Local;
    engine_log(LogLevel_INFO, std::string("Creating default config in ") +
                                  (config.location == Sync_Location_Remote ? "remote" : "local") + " storage");
    if (add_new(config, cs::Item_Type::config, [&](Item_Data& d) { return serialize_config(d, config); }))
        return config;
    engine_log(LogLevel_ERROR, "Failed to create default config");
    return Config{};
}

void Sync_Impl::copy_local_config_to_remote() {
    Config config = get_config();
    if (uuid_of(config).empty() || config.location != Sync_Location_Local) return;
    std::lock_guard<std::recursive_mutex> guard(config_mutex_);
    config.location = Sync_Location_Remote;
    if (!add_new(config, cs::Item_Type::config, [&](Item_Data& d) { return serialize_config(d, config); }))
        engine_log(LogLevel_WARNING, "Failed to copy local to remote config after login");
}

// ---- queries

std::pair<std::string, uint32_t> Sync_Impl::find_item_text(const std::string& uuid) {
    cs::ISync_Client_Lib* lib = sync_lib();
    if (lib == nullptr || uuid.empty()) return {std::string(), Sync_Location_Local};
    std::unique_ptr<cs::IUUID, Uuid_Releaser> id(cloud_factory_->create_uuid());
    if (!id->parse(Const_Ref(uuid))) return {std::string(), Sync_Location_Local};
    std::string text;
    {
        String_Ref out(text);
        if (lib->get_item(Sync_Location_Remote, *id, out) == cs::Item_Error::no_error && !text.empty())
            return {text, Sync_Location_Remote};
    }
    text.clear();
    String_Ref out(text);
    if (lib->get_item(Sync_Location_Local, *id, out) == cs::Item_Error::no_error && !text.empty())
        return {text, Sync_Location_Local};
    return {std::string(), Sync_Location_Local};
}

// A record of another class is not this class's item: answering it would let an update write
// one class's content over another's record.
template <class T>
T Sync_Impl::lookup(const std::string& uuid, int payload_case, T (*build)(const Item_Data&, uint32_t)) {
    const auto [text, location] = find_item_text(uuid);
    if (text.empty()) return T{};
    Item_Data data;
    if (!data.ParseFromString(text)) {
        engine_log(LogLevel_WARNING, "Stored record does not parse");
        return T{};
    }
    if (static_cast<int>(data.item_content_case()) != payload_case) {
        engine_log(LogLevel_WARNING, "Stored record is of another item class");
        return T{};
    }
    return build(data, location);
}

Addon Sync_Impl::get_addon(const std::string& uuid) {
    return lookup<Addon>(uuid, pb::Item_Data::kAddOn, addon_from_item_data);
}
Bookmark Sync_Impl::get_bookmark(const std::string& uuid) {
    return lookup<Bookmark>(uuid, pb::Item_Data::kBookmark, bookmark_from_item_data);
}
Folder Sync_Impl::get_folder(const std::string& uuid) {
    return lookup<Folder>(uuid, pb::Item_Data::kItemFolder, folder_from_item_data);
}
HotKeyProfile Sync_Impl::get_hotkey_profile(const std::string& uuid) {
    return lookup<HotKeyProfile>(uuid, pb::Item_Data::kHotkeyprofile, hotkey_profile_from_item_data);
}
Identity Sync_Impl::get_identity(const std::string& uuid) {
    return lookup<Identity>(uuid, pb::Item_Data::kIdentity, identity_from_item_data);
}
WhisperList Sync_Impl::get_whisper_list(const std::string& uuid) {
    return lookup<WhisperList>(uuid, pb::Item_Data::kWhisperlist, whisper_list_from_item_data);
}

template <class T>
std::vector<T> Sync_Impl::list_items(void (cs::ISync_Client_Lib::*fetch)(cs::ISync_Client_Lib::Strings_Out&,
                                                                         cs::ISync_Client_Lib::Strings_Out&),
                                     int payload_case, T (*build)(const Item_Data&, uint32_t), bool local_first) {
    std::vector<T> result;
    cs::ISync_Client_Lib* lib = sync_lib();
    if (lib == nullptr) return result;
    Out_List local, remote;
    (lib->*fetch)(local, remote);
    result.reserve(local.size() + remote.size());
    size_t unreadable = 0;
    Item_Data data;
    // Built in place, in the class's order: remote records marked deleted are left out.
    auto add_from = [&](Out_List& list, uint32_t location) {
        for (uint64_t i = 0; i < list.size(); ++i) {
            data.Clear();
            if (!data.ParseFromArray(list.at(i)->data(), static_cast<int>(list.at(i)->size()))) {
                ++unreadable;
                continue;
            }
            if (location == Sync_Location_Remote && data.manipulated() == pb::Item_Data::ITEM_DELETED) continue;
            if (static_cast<int>(data.item_content_case()) != payload_case) continue;
            result.push_back(build(data, location));
        }
    };
    if (local_first) {
        add_from(local, Sync_Location_Local);
        add_from(remote, Sync_Location_Remote);
    } else {
        add_from(remote, Sync_Location_Remote);
        add_from(local, Sync_Location_Local);
    }
    if (unreadable > 0)
        engine_log(LogLevel_WARNING, "Skipped " + std::to_string(unreadable) + " stored records that do not parse");
    return result;
}

std::vector<Addon> Sync_Impl::get_addons() {
    return list_items<Addon>(&cs::ISync_Client_Lib::get_add_ons, pb::Item_Data::kAddOn, addon_from_item_data, false);
}
std::vector<Bookmark> Sync_Impl::get_bookmarks() {
    return list_items<Bookmark>(&cs::ISync_Client_Lib::get_bookmarks, pb::Item_Data::kBookmark,
                                bookmark_from_item_data, false);
}
std::vector<Folder> Sync_Impl::get_folders() {
    return list_items<Folder>(&cs::ISync_Client_Lib::get_item_folders, pb::Item_Data::kItemFolder,
                              folder_from_item_data, false);
}
std::vector<HotKeyProfile> Sync_Impl::get_hotkey_profiles() {
    return list_items<HotKeyProfile>(&cs::ISync_Client_Lib::get_hotkey_profiles, pb::Item_Data::kHotkeyprofile,
                                     hotkey_profile_from_item_data, true);
}
std::vector<Identity> Sync_Impl::get_identities() {
    return list_items<Identity>(&cs::ISync_Client_Lib::get_identities, pb::Item_Data::kIdentity,
                                identity_from_item_data, false);
}
std::vector<WhisperList> Sync_Impl::get_whisper_lists() {
    return list_items<WhisperList>(&cs::ISync_Client_Lib::get_whisper_lists, pb::Item_Data::kWhisperlist,
                                   whisper_list_from_item_data, false);
}

Config Sync_Impl::get_config() {
    if (sync_lib() == nullptr) return Config{};
    std::lock_guard<std::recursive_mutex> guard(config_mutex_);
    const auto [text, location] = find_item_text(kConfigUuid);
    if (text.empty()) return create_default_config();
    Item_Data data;
    if (!data.ParseFromString(text)) return Config{};
    return config_from_item_data(data, location);
}

bool Sync_Impl::has_default_identity() {
    for (const auto& identity : get_identities())
        if (identity.is_default) return true;
    return false;
}

bool Sync_Impl::has_default_hotkey_profile() {
    for (const auto& profile : get_hotkey_profiles())
        if (profile.is_default) return true;
    return false;
}

bool Sync_Impl::is_remote_storage_active() {
    return using_synchronization_.load() && synchronization_user_mode_.load() == 0 &&
           account_status() == acc::Account_Status::connected;
}

int Sync_Impl::item_count(cs::Item_Type type) {
    cs::ISync_Client_Lib* lib = sync_lib();
    if (lib == nullptr) return 0;
    if (static_cast<int32_t>(type) < 0 || type >= cs::Item_Type::unknown) {
        engine_log(LogLevel_ERROR, "Invalid item type: " + std::to_string(static_cast<int32_t>(type)));
        return 0;
    }
    return lib->get_item_count(type);
}

bool Sync_Impl::load_item_data_for_update(const Item& item, Item_Data& data) {
    const auto [text, location] = find_item_text(uuid_of(item));
    (void)location;
    if (text.empty() || !data.ParseFromString(text)) return false;
    data.set_parent(item.parent);
    data.set_sort_order(item.sort_order);
    return true;
}

std::optional<Item_Value> Sync_Impl::demote_previous_default(const Item_Value& value) {
    if (const Identity* held = std::get_if<Identity>(&value)) {
        if (!held->is_default) return std::nullopt;
        for (auto& identity : get_identities()) {
            if (!identity.is_default || uuid_of(identity) == uuid_of(*held)) continue;
            if (!change_default_identity(identity, *held)) return std::nullopt;
            identity.is_default = false;
            return Item_Value(std::move(identity));
        }
        return std::nullopt;
    }
    const HotKeyProfile& held = std::get<HotKeyProfile>(value);
    if (!held.is_default) return std::nullopt;
    for (auto& profile : get_hotkey_profiles()) {
        if (!profile.is_default || uuid_of(profile) == uuid_of(held)) continue;
        if (!change_default_hotkey_profile(profile, held)) return std::nullopt;
        profile.is_default = false;
        if (!update_hotkey_profile(profile)) return std::nullopt;
        return Item_Value(std::move(profile));
    }
    return std::nullopt;
}

// ---- updates and deletion

bool Sync_Impl::update_item(const std::string& serialized, uint32_t location) {
    cs::ISync_Client_Lib* lib = sync_lib();
    if (lib == nullptr) return false;
    if (!location_ok(location)) return false;
    const cs::Item_Error result = lib->update_item(static_cast<int>(location), Const_Ref(serialized));
    if (result == cs::Item_Error::no_error || result == cs::Item_Error::no_changes) return true;
    engine_log(LogLevel_ERROR, "Failed to update item: " + item_error_text(result));
    return false;
}

bool Sync_Impl::delete_item(const std::string& uuid) {
    cs::ISync_Client_Lib* lib = sync_lib();
    if (lib == nullptr) return false;
    std::unique_ptr<cs::IUUID, Uuid_Releaser> id(cloud_factory_->create_uuid());
    if (uuid.empty() || !id->parse(Const_Ref(uuid))) {
        engine_log(LogLevel_WARNING, "Failed to delete item: not a uuid");
        return false;
    }
    if (lib->delete_item(Sync_Location_Remote, *id) == cs::Item_Error::no_error) return true;
    const cs::Item_Error result = lib->delete_item(Sync_Location_Local, *id);
    if (result == cs::Item_Error::no_error) return true;
    engine_log(LogLevel_WARNING, "Failed to delete item: " + item_error_text(result));
    return false;
}

// Rewrites in place, or, when the item changes store, adds a copy under a fresh uuid in the new
// store and only then deletes the old one; when that delete fails the copy goes again. The item
// carries the fresh uuid only after a completed move.
template <class T>
bool Sync_Impl::update_movable(T& item, T (Sync_Impl::*lookup_fn)(const std::string&),
                               std::string (*serialize)(Item_Data&, const T&), cs::Item_Type type) {
    if (sync_lib() == nullptr) return false;
    if (!location_ok(item.location)) return false;
    const T stored = (this->*lookup_fn)(uuid_of(item));
    if (uuid_of(stored).empty()) {
        engine_log(LogLevel_WARNING, "Failed to update item: no stored item with that uuid");
        return false;
    }
    if (item.location == stored.location) {
        Item_Data data;
        if (!load_item_data_for_update(item, data)) return false;
        const std::string text = serialize(data, item);
        if (text.empty()) return false;
        return update_item(text, item.location);
    }
    const std::string old_uuid = uuid_of(item);
    const std::string fresh = new_uuid();
    uuid_of(item) = fresh;
    Item_Data data;
    data.set_item_type(static_cast<uint32_t>(type));
    init_item_data(item, data);
    const std::string text = serialize(data, item);
    if (text.empty() || !add_item(text, item.location)) {
        uuid_of(item) = old_uuid;
        return false;
    }
    if (!delete_item(old_uuid)) {
        (void)delete_item(fresh);
        uuid_of(item) = old_uuid;
        engine_log(LogLevel_ERROR, "Failed to move item: the old copy stays, the new one was removed");
        return false;
    }
    return true;
}

bool Sync_Impl::update_addon(Addon& item) {
    return update_movable<Addon>(item, &Sync_Impl::get_addon, serialize_addon, cs::Item_Type::add_on);
}
bool Sync_Impl::update_bookmark(Bookmark& item) {
    return update_movable<Bookmark>(item, &Sync_Impl::get_bookmark, serialize_bookmark, cs::Item_Type::bookmark);
}
bool Sync_Impl::update_folder(Folder& item) {
    return update_movable<Folder>(item, &Sync_Impl::get_folder, serialize_folder, cs::Item_Type::item_folder);
}
bool Sync_Impl::update_whisper_list(WhisperList& item) {
    return update_movable<WhisperList>(item, &Sync_Impl::get_whisper_list, serialize_whisper_list,
                                       cs::Item_Type::whisper_list);
}

bool Sync_Impl::update_config(Config& item) {
    if (sync_lib() == nullptr) return false;
    if (!location_ok(item.location)) return false;
    Item_Data data;
    if (!load_item_data_for_update(item, data)) return false;
    return update_item(serialize_config(data, item), item.location);
}

template <class T>
bool Sync_Impl::update_default_item(T& item, T (Sync_Impl::*lookup_fn)(const std::string&),
                                    std::string (*serialize)(Item_Data&, const T&)) {
    constexpr bool is_identity = std::is_same_v<T, Identity>;
    if (sync_lib() == nullptr) return false;
    if (!location_ok(item.location)) return false;
    const T stored = (this->*lookup_fn)(uuid_of(item));
    if (uuid_of(stored).empty()) {
        engine_log(LogLevel_WARNING, "Failed to update item: no stored item with that uuid");
        return false;
    }
    const auto previous = demote_previous_default(Item_Value(item));
    if (previous || item.location == stored.location) {
        Item_Data data;
        if (!load_item_data_for_update(item, data)) return false;
        return update_item(serialize(data, item), item.location);
    }
    auto store_new = [this](const T& value) {
        if constexpr (is_identity) return store_new_identity(value);
        else return store_new_hotkey_profile(value);
    };
    auto change_default = [this](const T& current, const T& next) {
        if constexpr (is_identity) return change_default_identity(current, next);
        else return change_default_hotkey_profile(current, next);
    };
    const std::string old_uuid = uuid_of(item);
    const bool was_default = item.is_default;
    const std::string fresh = new_uuid();
    uuid_of(item) = fresh;
    auto restore = [&] {
        uuid_of(item) = old_uuid;
        item.is_default = was_default;
    };
    if (stored.is_default) {
        // The copy is added and takes the default before the old item goes.
        item.is_default = false;
        if (!store_new(item)) {
            restore();
            return false;
        }
        T next = item;
        next.is_default = true;
        if (!change_default(stored, next)) {
            (void)delete_item(fresh);
            restore();
            return false;
        }
        item.is_default = true;
        if (!delete_item(old_uuid)) {
            (void)change_default(next, stored);
            (void)delete_item(fresh);
            restore();
            engine_log(LogLevel_ERROR, "Failed to move item: the old copy stays, the new one was removed");
            return false;
        }
        return true;
    }
    if (!store_new(item)) {
        restore();
        return false;
    }
    if (!delete_item(old_uuid)) {
        (void)delete_item(fresh);
        restore();
        engine_log(LogLevel_ERROR, "Failed to move item: the old copy stays, the new one was removed");
        return false;
    }
    return true;
}

bool Sync_Impl::update_identity(Identity& item) {
    return update_default_item<Identity>(item, &Sync_Impl::get_identity, serialize_identity);
}
bool Sync_Impl::update_hotkey_profile(HotKeyProfile& item) {
    return update_default_item<HotKeyProfile>(item, &Sync_Impl::get_hotkey_profile, serialize_hotkey_profile);
}

// ---- moving local items to the remote store

template <class T>
bool Sync_Impl::move_step(std::vector<T>& items, bool (Sync_Impl::*update)(T&), const char* failure,
                          std::unordered_map<std::string, std::string>& moved, std::string (*name)(const T&)) {
    bool all = true;
    for (T& item : items) {
        if (item.location != Sync_Location_Local) continue;
        const std::string old_uuid = uuid_of(item);
        item.location = Sync_Location_Remote;
        if ((this->*update)(item)) {
            moved.emplace(old_uuid, uuid_of(item));
        } else {
            item.location = Sync_Location_Local;
            engine_log(LogLevel_WARNING, failure + name(item));
            all = false;
        }
    }
    return all;
}

template <class T>
void Sync_Impl::repair_step(std::vector<T>& items, bool (Sync_Impl::*update)(T&), const char* failure,
                            const std::unordered_map<std::string, std::string>& moved, std::string (*name)(const T&)) {
    for (T& item : items) {
        bool changed = false;
        if (!item.sort_order.empty()) {
            auto it = moved.find(item.sort_order);
            if (it != moved.end()) {
                item.sort_order = it->second;
                changed = true;
            }
        }
        if (!item.parent.empty()) {
            auto it = moved.find(item.parent);
            if (it != moved.end()) {
                item.parent = it->second;
                changed = true;
            }
        }
        if (changed && !(this->*update)(item)) engine_log(LogLevel_WARNING, failure + name(item));
    }
}

bool Sync_Impl::move_local_items_to_remote() {
    if (!using_synchronization_.load() || synchronization_user_mode_.load() != 0) return false;
    bool result = true;
    const bool opened = sync_lib() != nullptr;
    if (opened) (void)begin_transaction();
    std::unordered_map<std::string, std::string> moved;

    auto folders = get_folders();
    result &= move_step(folders, &Sync_Impl::update_folder, "Failed to move folder from local to remote storage: ", moved,
                        folder_name);
    auto bookmarks = get_bookmarks();
    result &= move_step(bookmarks, &Sync_Impl::update_bookmark,
                        "Failed to move bookmark from local to remote storage: ", moved, bookmark_name);
    repair_step(folders, &Sync_Impl::update_folder, "Failed to update folder after fixing sort order or parent: ", moved,
                folder_name);
    repair_step(bookmarks, &Sync_Impl::update_bookmark,
                "Failed to update bookmark after fixing sort order or parent: ", moved, bookmark_name);
    moved.clear();

    auto identities = get_identities();
    result &= move_step(identities, &Sync_Impl::update_identity,
                        "Failed to move identity from local to remote storage: ", moved, identity_name);
    repair_step(identities, &Sync_Impl::update_identity,
                "Failed to update identity after fixing sort order or parent: ", moved, identity_name);
    // A bookmark names the identity it connects with; one left on the old uuid would connect
    // with the default identity instead.
    for (Bookmark& bookmark : get_bookmarks()) {
        const auto it = bookmark.identity.empty() ? moved.end() : moved.find(bookmark.identity);
        if (it == moved.end()) continue;
        bookmark.identity = it->second;
        if (!update_bookmark(bookmark))
            engine_log(LogLevel_WARNING, "Failed to update bookmark after fixing its identity: " + bookmark_name(bookmark));
    }
    moved.clear();

    auto profiles = get_hotkey_profiles();
    for (HotKeyProfile& profile : profiles) {
        if (profile.location == Sync_Location_Local && !profile.hotkeys.empty()) {
            std::vector<HotKeyProfile> one;
            one.push_back(profile);
            result &= move_step(one, &Sync_Impl::update_hotkey_profile,
                                "Failed to move hotkeyprofile from local to remote storage: ", moved,
                                hotkey_profile_name);
            profile = std::move(one.front());
        }
        if (profile.hotkeys.empty()) (void)delete_item(uuid_of(profile));
    }
    repair_step(profiles, &Sync_Impl::update_hotkey_profile,
                "Failed to update hotkeyprofile after fixing sort order or parent: ", moved, hotkey_profile_name);
    moved.clear();

    auto whisper_lists = get_whisper_lists();
    result &= move_step(whisper_lists, &Sync_Impl::update_whisper_list,
                        "Failed to move whisperlist from local to remote storage: ", moved, whisper_list_name);
    repair_step(whisper_lists, &Sync_Impl::update_whisper_list,
                "Failed to update whisperlist after fixing sort order or parent: ", moved, whisper_list_name);
    moved.clear();

    auto addons = get_addons();
    result &= move_step(addons, &Sync_Impl::update_addon, "Failed to move addon from local to remote storage: ", moved,
                        addon_name);
    repair_step(addons, &Sync_Impl::update_addon, "Failed to update addon after fixing sort order or parent: ", moved,
                addon_name);

    if (opened) (void)end_transaction();
    raise<Event_Items_Moved>();
    return result;
}

}  // namespace com::corvelant::client::ui::sync
