#include "vivevuzoze_sync_client_lib/src/lib/items/item_observer.h"

#include "Sync_Serializing.pb.h"
#include "corvelog/log.h"

namespace com::corvelant::sync {

namespace {

using H = Item_Data_Helper;

bool is_default_class(Item_Type type) { return type == Item_Type::identity || type == Item_Type::hotkey_profile; }

UUID local_base_version() {
  static const UUID value = [] {
    UUID u;
    u.from_string("ffffffff-ffff-ffff-ffff-ffffffffffff");
    return u;
  }();
  return value;
}

const UUID& config_uuid() {
  static const UUID value = [] {
    UUID u;
    u.from_string(config_item_uuid_text);
    return u;
  }();
  return value;
}

bool has_payload(const Item_Ptr& item, Item_Type type) {
  if (type == Item_Type::identity) return item->has_identity();
  if (type == Item_Type::hotkey_profile) return item->has_hotkeyprofile();
  return false;
}

// Writes the default flag into an identity or hotkey profile payload; false when it has none.
bool write_default_flag(const Item_Ptr& item, Item_Type type, bool value) {
  if (type == Item_Type::identity) {
    proto::Identity_Data identity;
    if (H::get_identity(item, identity) != Item_Error::no_error) return false;
    identity.set_is_default(value);
    return H::set_identity(item, identity) == Item_Error::no_error;
  }
  if (type == Item_Type::hotkey_profile) {
    proto::HotkeyProfile_data profile;
    if (H::get_hotkeyprofile(item, profile) != Item_Error::no_error) return false;
    profile.set_is_default(value);
    return H::set_hotkeyprofile(item, profile) == Item_Error::no_error;
  }
  return false;
}

// ITEM_ADDED stays; any other flag becomes ITEM_CHANGED.
void mark_changed_unless_added(const Item_Ptr& item) {
  int flag = -1;
  if (H::get_manipulated(item, flag) == Item_Error::no_error && flag == manipulation::added) return;
  H::set_manipulated(item, manipulation::changed);
}

bool has_sync_version(const Item_Ptr& item) {
  UUID version;
  return H::get_sync_version_uuid(item, version) == Item_Error::no_error;
}

bool check_location(Sync_Location location, const Item_Ptr& item) {
  return has_sync_version(item) ? location != Sync_Location::local : location != Sync_Location::remote;
}

}  // namespace

bool claims_default(const Item_Ptr& item, Item_Type type) {
  if (type == Item_Type::identity) {
    proto::Identity_Data identity;
    return H::get_identity(item, identity) == Item_Error::no_error && identity.is_default();
  }
  if (type == Item_Type::hotkey_profile) {
    proto::HotkeyProfile_data profile;
    return H::get_hotkeyprofile(item, profile) == Item_Error::no_error && profile.is_default();
  }
  return false;
}

Item_Observer::Item_Observer(Item_Handlers& handlers) : handlers_(handlers) {}

Item_Lists& Item_Observer::lists(Item_Type type) { return handlers_.at(type); }

bool Item_Observer::is_registered_default(Item_Type type, const Uuid_Key& uuid) const {
  auto it = defaults_.find(type);
  return it != defaults_.end() && it->second.uuid == uuid;
}

void Item_Observer::register_uuid_locked(const Item_Ptr& item) {
  Uuid_Key key;
  if (read_uuid_key(item, key)) index_.emplace(key, item);
}

void Item_Observer::make_unique_uuid(const Item_Ptr& item) {
  UUID uuid;
  if (H::get_item_uuid(item, uuid) != Item_Error::no_error) return;
  bool replaced = false;
  while (index_.count(uuid.bytes()) != 0 || uuid.bytes() == config_uuid().bytes()) {
    uuid = new_uuid();
    replaced = true;
  }
  if (replaced) H::set_item_uuid(item, uuid);
}

bool Item_Observer::within_limit(Item_Type type) {
  auto limit = limits_.find(type);
  if (limit == limits_.end()) return false;
  uint64_t count = 0;
  for (const Item_Ptr& stored : lists(type).remote) {
    int flag = -1;
    if (H::get_manipulated(stored, flag) != Item_Error::no_error || flag != manipulation::deleted) ++count;
  }
  // A negative limit widens to a huge unsigned number: it never refuses.
  return count < static_cast<uint64_t>(static_cast<int64_t>(limit->second));
}

Item_Error Item_Observer::check_add(Sync_Location location, const Item_Ptr& item, bool force_default) {
  Item_Type type = Item_Type::unknown;
  if (H::get_item_type(item, type) != Item_Error::no_error || !is_known_type(type)) return Item_Error::invalid_type;
  UUID uuid;
  if (H::get_item_uuid(item, uuid) != Item_Error::no_error) H::set_item_uuid(item, new_uuid());

  std::lock_guard lock(mutex_);
  if (type == Item_Type::config) {
    if (!location_items(lists(type), location).empty()) return Item_Error::logical_item_data_error;
  } else {
    make_unique_uuid(item);
  }
  if (!check_location(location, item)) return Item_Error::logical_item_data_error;
  if (location == Sync_Location::remote) {
    H::set_manipulated(item, manipulation::added);
    if (!within_limit(type)) return Item_Error::over_limit;
  } else {
    H::set_manipulated(item, manipulation::not_manipulated);
    H::set_last_known_version(item, local_base_version());
  }
  if (type == Item_Type::config) {
    H::set_item_uuid(item, config_uuid());
    H::set_manipulated(item, manipulation::not_manipulated);
  }
  H::set_timestamp(item, static_cast<uint64_t>(current_time_seconds()));
  const Item_Error result = check_content_locked(item, force_default);
  if (result == Item_Error::no_error) register_uuid_locked(item);
  return result;
}

Item_Error Item_Observer::check_update(Sync_Location location, const Item_Ptr& item) {
  std::lock_guard lock(mutex_);
  Uuid_Key key;
  UUID uuid;
  const Item_Error uuid_result = H::get_item_uuid(item, uuid);
  if (uuid_result != Item_Error::no_error) return Item_Error::invalid_uuid;
  key = uuid.bytes();
  auto indexed = index_.find(key);
  if (indexed == index_.end()) return Item_Error::no_data;
  Item_Ptr stored = indexed->second;
  // The configuration item may be kept both locally and on the account under its one uuid (the
  // account gets a copy of the local one after the login): compare with the copy at the update's
  // own location, whichever of the two the index met first.
  Item_Type indexed_type = Item_Type::unknown;
  if (H::get_item_type(stored, indexed_type) == Item_Error::no_error && indexed_type == Item_Type::config) {
    const std::vector<Item_Ptr>& here = location_items(lists(Item_Type::config), location);
    if (!here.empty()) stored = here.front();
  }

  // Bookkeeping comes from the stored item: the caller's copy cannot set flags or versions.
  int stored_flag = -1;
  Item_Type stored_type = Item_Type::unknown;
  if (H::get_manipulated(stored, stored_flag) != Item_Error::no_error ||
      H::get_item_type(stored, stored_type) != Item_Error::no_error) {
    return Item_Error::no_changes;
  }
  if (stored_type == Item_Type::config && !has_sync_version(stored)) {
    H::set_manipulated(item, manipulation::not_manipulated);
  } else {
    H::set_manipulated(item, stored_flag);
  }
  // A field the stored item lacks is cleared, so an update that differs only there is no change.
  if (stored->has_timestamp()) {
    H::set_timestamp(item, stored->timestamp());
  } else {
    item->clear_timestamp();
  }
  UUID stored_version;
  if (H::get_sync_version_uuid(stored, stored_version) == Item_Error::no_error) {
    H::set_sync_version_uuid(item, stored_version);
  } else {
    item->clear_sync_version_uuid();
  }
  UUID stored_base;
  if (H::get_last_known_version(stored, stored_base) == Item_Error::no_error) {
    H::set_last_known_version(item, stored_base);
  } else {
    item->clear_last_known_version();
  }
  if (serialize_item(item) == serialize_item(stored)) return Item_Error::no_changes;

  if (!check_location(location, item)) return Item_Error::logical_item_data_error;

  int previous = manipulation::not_manipulated;
  if (H::get_manipulated(item, previous) != Item_Error::no_error) {
    previous = manipulation::not_manipulated;
    H::set_manipulated(item, manipulation::changed);
  }
  if (previous == manipulation::deleted) return Item_Error::no_data;
  if (previous != manipulation::added && previous != manipulation::changed) {
    H::set_manipulated(item, manipulation::changed);
  }
  Item_Type type = Item_Type::unknown;
  if (H::get_item_type(item, type) != Item_Error::no_error || !is_known_type(type)) return Item_Error::invalid_type;

  // The base version stays what the service last confirmed across several edits; an item not
  // yet on the service gets a new version with every edit.
  if (location == Sync_Location::remote && previous != manipulation::changed) {
    UUID version;
    const Item_Error read = H::get_sync_version_uuid(item, version);
    if (read != Item_Error::no_error) return read;
    H::set_last_known_version(item, version);
    H::set_sync_version_uuid(item, new_uuid());
  }
  H::set_timestamp(item, static_cast<uint64_t>(current_time_seconds()));
  return check_content_locked(item, /*force_default=*/true);
}

Item_Error Item_Observer::check_delete(const UUID& uuid) {
  std::lock_guard lock(mutex_);
  if (index_.count(uuid.bytes()) == 0) return Item_Error::invalid_uuid;
  for (const auto& [type, entry] : defaults_) {
    if (entry.uuid == uuid.bytes()) return Item_Error::default_item_conflict;
  }
  return Item_Error::no_error;
}

Item_Error Item_Observer::check_content(const Item_Ptr& item, bool force_default) {
  std::lock_guard lock(mutex_);
  return check_content_locked(item, force_default);
}

Item_Error Item_Observer::check_content_locked(const Item_Ptr& item, bool force_default) {
  Item_Type type = Item_Type::unknown;
  if (H::get_item_type(item, type) != Item_Error::no_error) return Item_Error::invalid_type;
  auto own_payload = [&]() -> bool {
    switch (type) {
      case Item_Type::bookmark: {
        proto::Bookmark_Data p;
        return H::get_bookmark(item, p) == Item_Error::no_error;
      }
      case Item_Type::whisper_list: {
        proto::Whisper_list_data p;
        return H::get_whisperlist(item, p) == Item_Error::no_error;
      }
      case Item_Type::add_on: {
        proto::Add_on_data p;
        return H::get_add_on(item, p) == Item_Error::no_error;
      }
      case Item_Type::config: {
        proto::Config_data p;
        return H::get_config(item, p) == Item_Error::no_error;
      }
      case Item_Type::item_folder: {
        proto::Item_Folder p;
        return H::get_item_folder(item, p) == Item_Error::no_error;
      }
      default: return false;
    }
  };
  if (!is_default_class(type)) return own_payload() ? Item_Error::no_error : Item_Error::invalid_inner_item_data;
  if (force_default) return settle_default_on_update(type, item);
  if (!has_payload(item, type)) return Item_Error::invalid_inner_item_data;
  Uuid_Key key;
  if (read_uuid_key(item, key) && is_registered_default(type, key)) return Item_Error::default_item_conflict;
  return claim_default(type, item);
}

Item_Error Item_Observer::claim_default(Item_Type type, const Item_Ptr& item) {
  Uuid_Key key;
  if (!claims_default(item, type) || !read_uuid_key(item, key)) return Item_Error::no_error;
  if (defaults_.count(type) != 0) {
    write_default_flag(item, type, false);
    return Item_Error::default_item_conflict;
  }
  defaults_[type] = Default_Entry{key, item};
  return Item_Error::no_error;
}

Item_Error Item_Observer::settle_default_on_update(Item_Type type, const Item_Ptr& item) {
  if (!has_payload(item, type)) return Item_Error::invalid_inner_item_data;
  Uuid_Key key{};
  const bool has_key = read_uuid_key(item, key);
  if (has_key && is_registered_default(type, key)) {
    write_default_flag(item, type, true);
  } else if (defaults_.count(type) != 0 || !claims_default(item, type)) {
    write_default_flag(item, type, false);
  } else {
    write_default_flag(item, type, true);
    if (!has_key) return Item_Error::not_initialized;
    auto indexed = index_.find(key);
    if (indexed == index_.end()) return Item_Error::not_initialized;
    defaults_[type] = Default_Entry{key, indexed->second};
  }
  return Item_Error::no_error;
}

void Item_Observer::rebuild() {
  std::lock_guard lock(mutex_);
  index_.clear();
  defaults_.clear();
  for (int t = 0; t <= 6; ++t) {
    Item_Lists& l = lists(static_cast<Item_Type>(t));
    for (const Item_Ptr& item : l.local) register_uuid_locked(item);
    for (const Item_Ptr& item : l.remote) register_uuid_locked(item);
  }
  for (Item_Type type : {Item_Type::identity, Item_Type::hotkey_profile}) {
    Item_Lists& l = lists(type);
    for (const Item_Ptr& item : l.remote) (void)claim_default(type, item);
    for (const Item_Ptr& item : l.local) (void)claim_default(type, item);
  }
}

void Item_Observer::take_over_default(Item_Type type, const Item_Ptr& item) {
  if (!is_default_class(type)) return;
  std::lock_guard lock(mutex_);
  Uuid_Key key;
  if (!claims_default(item, type) || !read_uuid_key(item, key)) return;
  auto registered = defaults_.find(type);
  if (registered != defaults_.end()) {
    if (serialize_item(registered->second.item) == serialize_item(item)) return;
    write_default_flag(registered->second.item, type, false);
    defaults_.erase(registered);
  }
  defaults_[type] = Default_Entry{key, item};
}

void Item_Observer::item_updated_check_default(Item_Type type, const Item_Ptr& item) {
  if (!is_default_class(type)) return;
  UUID uuid;
  if (H::get_item_uuid(item, uuid) != Item_Error::no_error) return;
  const bool claims = claims_default(item, type);
  const Sync_Location location = has_sync_version(item) ? Sync_Location::remote : Sync_Location::local;
  std::unique_lock lock(mutex_);
  Item_Ptr stored;
  for (const Item_Ptr& candidate : location_items(lists(type), location)) {
    Uuid_Key key;
    if (read_uuid_key(candidate, key) && key == uuid.bytes()) {
      stored = candidate;
      break;
    }
  }
  if (!stored) return;
  auto registered = defaults_.find(type);
  if (registered == defaults_.end()) {
    if (claims) defaults_[type] = Default_Entry{uuid.bytes(), stored};
  } else if (registered->second.uuid != uuid.bytes()) {
    if (claims) {
      lock.unlock();
      (void)make_default(uuid, [](Item_Type) {});
      lock.lock();
      defaults_[type] = Default_Entry{uuid.bytes(), stored};
    }
  } else if (!claims) {
    defaults_.erase(registered);
  }
}

void Item_Observer::register_uuid(const Item_Ptr& item) {
  std::lock_guard lock(mutex_);
  register_uuid_locked(item);
}

void Item_Observer::unregister_uuid(const UUID& uuid) {
  std::lock_guard lock(mutex_);
  for (auto it = defaults_.begin(); it != defaults_.end(); ++it) {
    if (it->second.uuid == uuid.bytes()) {
      defaults_.erase(it);
      break;
    }
  }
  index_.erase(uuid.bytes());
}

Item_Error Item_Observer::make_default(const UUID& uuid, const Class_Changed& changed) {
  std::unique_lock lock(mutex_);
  auto indexed = index_.find(uuid.bytes());
  if (indexed == index_.end()) return Item_Error::no_data;
  Item_Ptr item = indexed->second;
  Item_Type type = Item_Type::unknown;
  if (H::get_item_type(item, type) != Item_Error::no_error || !is_known_type(type)) return Item_Error::invalid_type;
  auto registered = defaults_.find(type);
  if (registered != defaults_.end()) {
    // Making the default the default again would move its versions twice and lose the base
    // version the service knows.
    if (registered->second.uuid == uuid.bytes()) return Item_Error::no_error;
    Item_Ptr old_default = registered->second.item;
    lock.unlock();
    return move_default(old_default, item, changed);
  }
  if (!is_default_class(type)) return Item_Error::invalid_type;
  write_default_flag(item, type, true);
  mark_changed_unless_added(item);
  defaults_[type] = Default_Entry{uuid.bytes(), item};
  return Item_Error::no_error;
}

Item_Error Item_Observer::move_default(const Item_Ptr& old_default, const Item_Ptr& new_default,
                                       const Class_Changed& changed) {
  Item_Type type = Item_Type::unknown;
  {
    std::lock_guard lock(mutex_);
    Item_Type new_type = Item_Type::unknown;
    if (H::get_item_type(old_default, type) != Item_Error::no_error || !is_default_class(type) ||
        H::get_item_type(new_default, new_type) != Item_Error::no_error || new_type != type) {
      return Item_Error::invalid_type;
    }
    Uuid_Key old_key;
    Uuid_Key new_key;
    if (!read_uuid_key(old_default, old_key) || !read_uuid_key(new_default, new_key)) return Item_Error::invalid_uuid;
    auto old_it = index_.find(old_key);
    auto new_it = index_.find(new_key);
    if (old_it == index_.end() || new_it == index_.end()) return Item_Error::no_data;
    const Item_Ptr old_item = old_it->second;
    const Item_Ptr new_item = new_it->second;
    if (!has_payload(old_item, type) || !has_payload(new_item, type)) return Item_Error::invalid_type;
    if (!claims_default(old_item, type)) return Item_Error::default_item_conflict;
    if (old_key == new_key) return Item_Error::no_error;  // already the default: nothing moves
    write_default_flag(old_item, type, false);
    write_default_flag(new_item, type, true);
    mark_changed_unless_added(old_item);
    mark_changed_unless_added(new_item);
    defaults_[type] = Default_Entry{new_key, new_item};
    for (const Item_Ptr& moved : {new_item, old_item}) {
      UUID version;
      if (H::get_sync_version_uuid(moved, version) == Item_Error::no_error) {
        H::set_last_known_version(moved, version);
        H::set_sync_version_uuid(moved, new_uuid());
      }
    }
  }
  if (changed) changed(type);
  return Item_Error::no_error;
}

Item_Ptr Item_Observer::find_item(const std::unique_lock<std::mutex>& lock, Item_Type type, Sync_Location location,
                                  const UUID& uuid) {
  CVLOG_ASSERT(lock.owns_lock());
  for (const Item_Ptr& item : location_items(lists(type), location)) {
    Uuid_Key key;
    if (read_uuid_key(item, key) && key == uuid.bytes()) return item;
  }
  return nullptr;
}

void Item_Observer::set_limits(const interfaces::IMap<Item_Type, int>& limits) {
  std::map<Item_Type, int> copy;
  auto* it = limits.begin();
  while (it->key() != nullptr) {
    copy[*it->key()] = *it->value();
    it->next();
  }
  it->release();
  std::lock_guard lock(mutex_);
  limits_ = std::move(copy);
}

std::optional<UUID> Item_Observer::registered_default(Item_Type type) {
  std::lock_guard lock(mutex_);
  auto it = defaults_.find(type);
  if (it == defaults_.end()) return std::nullopt;
  UUID uuid;
  uuid.set_bytes(it->second.uuid.data());
  return uuid;
}

bool Item_Observer::is_indexed(const UUID& uuid) {
  std::lock_guard lock(mutex_);
  return index_.count(uuid.bytes()) != 0;
}

}  // namespace com::corvelant::sync
