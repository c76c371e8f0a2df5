/*
 * Local edits run under the item lock: the record is parsed, the observer is asked whether the
 * class rules allow the change, then manipulate picks the list for the class and location and
 * applies one of the five list changes built in the constructor. An item is indexed only once its
 * list holds it, and an erase also drops its index entry and its observer registration, so the
 * three stay in step. The reads here hand out serialised bytes or copies, not the stored records.
 * When lists are emptied, the observer is rebuilt after them, since it has to reflect what is
 * left.
 */
#include "vivevuzoze_sync_client_lib/src/lib/items/item_manager.h"

#include "Sync_Serializing.pb.h"
#include "corvelog/log.h"

namespace com::corvelant::sync {

namespace {

using H = Item_Data_Helper;
using interfaces::Std_Wrapper_Const_String;

void push_bytes(Item_Manager::Strings_Out& out, const std::string& bytes) {
  out.push_back(Std_Wrapper_Const_String<const std::string&>(bytes));
}

// An absent version and an unreadable one both count as none. Soft delete takes that to mean the
// item never reached the service.
bool has_sync_version(const Item_Ptr& item) {
  UUID version;
  return H::get_sync_version_uuid(item, version) == Item_Error::no_error;
}

}  // namespace

// observer_ is given handlers_ while it is still empty; that works because handlers_ is declared
// before observer_ and so is constructed first.
Item_Manager::Item_Manager(std::shared_ptr<encryption::Encryption> shared_encryption)
    : shared_encryption_(std::move(shared_encryption)), observer_(handlers_) {
  // All five changes share one signature, so manipulate can do the list lookup for each of them.
  // The lambdas capture this, which holds only while the manager is neither copied nor moved.
  manipulators_[add_marked] = [this](Lock& l, std::vector<Item_Ptr>& list, const Item_Ptr& item) {
    return manipulate_add(l, list, item, /*mark_added=*/true);
  };
  // The record keeps whatever manipulated flag it arrived with.
  manipulators_[add_kept] = [this](Lock& l, std::vector<Item_Ptr>& list, const Item_Ptr& item) {
    return manipulate_add(l, list, item, /*mark_added=*/false);
  };
  manipulators_[update] = [this](Lock& l, std::vector<Item_Ptr>& list, const Item_Ptr& item) {
    return manipulate_update(l, list, item);
  };
  manipulators_[delete_soft] = [this](Lock& l, std::vector<Item_Ptr>& list, const Item_Ptr& item) {
    return manipulate_delete(l, list, item, /*hard=*/false);
  };
  manipulators_[delete_hard] = [this](Lock& l, std::vector<Item_Ptr>& list, const Item_Ptr& item) {
    return manipulate_delete(l, list, item, /*hard=*/true);
  };
  // Each class gets its pair of lists here, and later clearing empties the lists but keeps the
  // entries, so lookups of classes 0 to 6 succeed for the manager's whole life.
  for (int t = 0; t <= 6; ++t) handlers_.emplace(static_cast<Item_Type>(t), Item_Lists{});
}

void Item_Manager::set_class_changed_callback(Class_Changed callback) { class_changed_ = std::move(callback); }

void Item_Manager::notify_class_changed(Item_Type type) {
  // Calling an empty std::function would throw std::bad_function_call, so an unset callback is
  // skipped.
  if (class_changed_) class_changed_(type);
}

// The lock is passed in as proof that the caller already holds it; taking the non-recursive mutex
// again here would deadlock.
Item_Error Item_Manager::manipulate(Lock& lock, Item_Type type, Sync_Location location, const Item_Ptr& item,
                                    const Manipulator& manipulator) {
  CVLOG_ASSERT(lock.owns_lock());
  // Every path that reaches here has refused an unknown class or location already; answer
  // rather than throw should one slip through.
  auto handler = handlers_.find(type);
  if (handler == handlers_.end()) return Item_Error::invalid_type;
  if (!is_valid_location(location)) return Item_Error::invalid_type;
  return manipulator(lock, location_items(handler->second, location), item);
}

// Appends without looking for a duplicate uuid and without touching the index; both are the
// caller's part.
Item_Error Item_Manager::manipulate_add(Lock& lock, std::vector<Item_Ptr>& list, const Item_Ptr& item,
                                        bool mark_added) {
  CVLOG_ASSERT(lock.owns_lock());
  if (mark_added) H::set_manipulated(item, manipulation::added);
  list.push_back(item);
  return Item_Error::no_error;
}

// Replaces the first stored record with the same uuid, or answers no_data when none has it. A
// stored record with an unreadable uuid ends the search with its error, even if a match lies
// further on.
Item_Error Item_Manager::manipulate_update(Lock& lock, std::vector<Item_Ptr>& list, const Item_Ptr& item) {
  CVLOG_ASSERT(lock.owns_lock());
  UUID uuid;
  const Item_Error read = H::get_item_uuid(item, uuid);
  if (read != Item_Error::no_error) return read;
  for (const Item_Ptr& stored : list) {
    UUID stored_uuid;
    const Item_Error stored_read = H::get_item_uuid(stored, stored_uuid);
    if (stored_read != Item_Error::no_error) return stored_read;
    if (stored_uuid.bytes() == uuid.bytes()) {
      // Copying into the stored object, rather than swapping the pointer, lets whoever shares that
      // pointer see the new content. An item edited in place is its own stored record and needs no
      // copy.
      if (stored != item) stored->CopyFrom(*item);
      return Item_Error::no_error;
    }
  }
  return Item_Error::no_data;
}

// Erases the record for a hard delete or when it has no sync version; otherwise it stays in the
// list, marked deleted. For the soft case the caller must pass the stored object itself, because
// the marks are written to item and not to the list entry.
Item_Error Item_Manager::manipulate_delete(Lock& lock, std::vector<Item_Ptr>& list, const Item_Ptr& item,
                                           bool hard) {
  CVLOG_ASSERT(lock.owns_lock());
  UUID uuid;
  const Item_Error read = H::get_item_uuid(item, uuid);
  if (read != Item_Error::no_error) return read;
  for (auto it = list.begin(); it != list.end();) {
    UUID stored_uuid;
    const Item_Error stored_read = H::get_item_uuid(*it, stored_uuid);
    if (stored_read != Item_Error::no_error) return stored_read;
    if (stored_uuid.bytes() != uuid.bytes()) {
      ++it;
      continue;
    }
    // Without a sync version there is nothing on the service to delete, so even a soft delete can
    // drop the record at once.
    if (hard || !has_sync_version(item)) {
      observer_.unregister_uuid(uuid);
      // The erase invalidates the iterator, so the function returns without going on with the
      // loop.
      list.erase(it);
      index_.erase(uuid.bytes());
      return Item_Error::no_error;
    }
    H::set_manipulated(item, manipulation::deleted);
    // The deletion becomes a version of its own, distinct from the one the item had before.
    H::set_sync_version_uuid(item, new_uuid());
    ++it;
  }
  // A uuid that is not in the list is no error here, unlike in manipulate_update.
  return Item_Error::no_error;
}

Item_Error Item_Manager::add_item(Sync_Location location, const interfaces::IConst_String& bytes, bool force_default) {
  Lock lock(item_mutex_);
  if (!is_valid_location(location)) return Item_Error::invalid_type;
  Item_Ptr item = parse_item(bytes.data(), bytes.size());
  if (!item) return Item_Error::invalid_item_string;
  const Item_Error checked = observer_.check_add(location, item, force_default);
  if (checked != Item_Error::no_error) return checked;
  UUID uuid;
  if (H::get_item_uuid(item, uuid) != Item_Error::no_error) return Item_Error::invalid_uuid;
  Item_Type type = Item_Type::unknown;
  const Item_Error type_read = H::get_item_type(item, type);
  if (type_read != Item_Error::no_error) return type_read;
  const Item_Error added = manipulate(lock, type, location, item, manipulators_[add_marked]);
  if (added != Item_Error::no_error) return added;
  // emplace leaves an existing entry alone: a configuration item added at local and then at remote
  // stays indexed as local, which get_item allows for.
  index_.emplace(uuid.bytes(), Index_Entry{type, location});
  notify_class_changed(type);
  return Item_Error::no_error;
}

Item_Error Item_Manager::update_item(Sync_Location location, const interfaces::IConst_String& bytes) {
  Lock lock(item_mutex_);
  if (!is_valid_location(location)) return Item_Error::invalid_type;
  Item_Ptr item = parse_item(bytes.data(), bytes.size());
  if (!item) return Item_Error::invalid_item_string;
  const Item_Error checked = observer_.check_update(location, item);
  if (checked != Item_Error::no_error) return checked;
  return update_locked(lock, location, item);
}

Item_Error Item_Manager::update_item(Sync_Location location, const Item_Ptr& item) {
  Lock lock(item_mutex_);
  return update_locked(lock, location, item);
}

// Expects the item lock to be held. The manipulated flag is read from the incoming record, whose
// content then replaces the stored one whole, flag included.
Item_Error Item_Manager::update_locked(Lock& lock, Sync_Location location, const Item_Ptr& item) {
  Item_Type type = Item_Type::unknown;
  const Item_Error type_read = H::get_item_type(item, type);
  if (type_read != Item_Error::no_error) return type_read;
  int flag = -1;
  // An added or deleted mark says more than changed and must survive an edit; a missing flag or
  // any other value becomes changed.
  if (H::get_manipulated(item, flag) != Item_Error::no_error ||
      (flag != manipulation::added && flag != manipulation::deleted)) {
    H::set_manipulated(item, manipulation::changed);
  }
  const Item_Error updated = manipulate(lock, type, location, item, manipulators_[update]);
  if (updated != Item_Error::no_error) return updated;
  notify_class_changed(type);
  return Item_Error::no_error;
}

Item_Error Item_Manager::delete_item(Sync_Location location, const UUID& uuid) {
  Lock lock(item_mutex_);
  if (!is_valid_location(location)) return Item_Error::invalid_type;
  auto indexed = index_.find(uuid.bytes());
  if (indexed == index_.end()) return Item_Error::no_data;
  // Copied out now because a delete that erases the record also removes this index entry, and the
  // type is still needed for the report afterwards.
  const Item_Type type = indexed->second.type;
  const Item_Error checked = observer_.check_delete(uuid);
  if (checked != Item_Error::no_error) return checked;
  // The lookup goes by the caller's location, not the indexed one, so an indexed item that is not
  // found there gives invalid_uuid, while an unindexed uuid gave no_data above.
  Item_Ptr stored = observer_.find_item(lock, type, location, uuid);
  if (!stored) return Item_Error::invalid_uuid;
  const Item_Error deleted = manipulate(lock, type, location, stored, manipulators_[delete_soft]);
  if (deleted == Item_Error::no_error) notify_class_changed(type);
  return deleted;
}

Item_Error Item_Manager::remove_item(Sync_Location location, const UUID& uuid) {
  Lock lock(item_mutex_);
  if (!is_valid_location(location)) return Item_Error::invalid_type;
  // The observer is asked before the index here, so for an unknown uuid its error, if it gives
  // one, comes ahead of no_data.
  const Item_Error checked = observer_.check_delete(uuid);
  if (checked != Item_Error::no_error) return checked;
  auto indexed = index_.find(uuid.bytes());
  if (indexed == index_.end()) return Item_Error::no_data;
  const Item_Type type = indexed->second.type;
  Item_Ptr stored = observer_.find_item(lock, type, location, uuid);
  if (!stored) return Item_Error::invalid_uuid;
  return manipulate(lock, type, location, stored, manipulators_[delete_hard]);
}

Item_Error Item_Manager::get_item(Sync_Location location, const UUID& uuid, interfaces::IString& out) {
  Lock lock(item_mutex_);
  auto indexed = index_.find(uuid.bytes());
  if (indexed == index_.end()) return Item_Error::no_data;
  const Item_Type type = indexed->second.type;
  if (indexed->second.location != location) {
    // A configuration item is indexed once but may sit at both locations.
    if (type != Item_Type::config) return Item_Error::no_data;
    // Only this branch needs the test: a location equal to the indexed one was checked when the
    // item was added. A bad location thus gives no_data for a bookmark but invalid_type for a
    // configuration item.
    if (!is_valid_location(location)) return Item_Error::invalid_type;
  }
  Item_Ptr stored = observer_.find_item(lock, type, location, uuid);
  if (!stored) return Item_Error::no_data;
  std::string bytes;
  if (!stored->SerializeToString(&bytes)) return Item_Error::unable_to_serialize;
  out.assign(bytes.data(), bytes.size());
  return Item_Error::no_error;
}

// Appends to both outputs without clearing them, so get_all_items can call it once per class. The
// caller holds the item lock.
void Item_Manager::class_items(Item_Type type, Strings_Out& local, Strings_Out& remote) {
  auto handler = handlers_.find(type);
  CVLOG_ASSERT(handler != handlers_.end());
  auto copy_out = [](const std::vector<Item_Ptr>& list, Strings_Out& out) {
    for (const Item_Ptr& item : list) {
      int flag = -1;
      // Records marked deleted are still stored until the service learns of it, but must not show
      // up in listings; those without a readable flag are left out too.
      if (H::get_manipulated(item, flag) != Item_Error::no_error || flag == manipulation::deleted) continue;
      std::string bytes;
      if (!item->SerializeToString(&bytes)) continue;
      push_bytes(out, bytes);
    }
  };
  copy_out(handler->second.local, local);
  copy_out(handler->second.remote, remote);
}

// Each generated getter takes the item lock itself, because class_items does not.
#define CV_CLASS_LIST(name, type)                           \
  void Item_Manager::name(Strings_Out& local, Strings_Out& remote) { \
    Lock lock(item_mutex_);                                 \
    class_items(type, local, remote);                       \
  }
CV_CLASS_LIST(get_bookmarks, Item_Type::bookmark)
CV_CLASS_LIST(get_identities, Item_Type::identity)
CV_CLASS_LIST(get_whisper_lists, Item_Type::whisper_list)
CV_CLASS_LIST(get_hotkey_profiles, Item_Type::hotkey_profile)
CV_CLASS_LIST(get_add_ons, Item_Type::add_on)
CV_CLASS_LIST(get_configs, Item_Type::config)
CV_CLASS_LIST(get_item_folders, Item_Type::item_folder)
#undef CV_CLASS_LIST

void Item_Manager::get_all_items(Strings_Out& local, Strings_Out& remote) {
  // One lock spans all classes, so the result is a single consistent state; the items come out in
  // class order 0 to 6.
  Lock lock(item_mutex_);
  for (int t = 0; t <= 6; ++t) class_items(static_cast<Item_Type>(t), local, remote);
}

// Can exceed what the listings return: with two local items and one remote item marked deleted it
// answers 3, while the class getter gives 2.
int Item_Manager::get_item_count(Item_Type type) {
  Lock lock(item_mutex_);
  auto handler = handlers_.find(type);
  if (handler == handlers_.end()) return 0;
  return static_cast<int>(handler->second.local.size() + handler->second.remote.size());
}

// Returns deep copies, so the caller can read or change the result after the lock is released
// without affecting the store.
std::pair<Sync_Location, std::shared_ptr<Item>> Item_Manager::get_config_item() {
  Lock lock(item_mutex_);
  const Item_Lists& lists = handlers_.at(Item_Type::config);
  if (!lists.remote.empty()) return {Sync_Location::remote, std::make_shared<Item>(*lists.remote.front())};
  if (!lists.local.empty()) return {Sync_Location::local, std::make_shared<Item>(*lists.local.front())};
  return {Sync_Location::remote, std::make_shared<Item>()};
}

Item_Error Item_Manager::change_default_item(const interfaces::IConst_String& current_default,
                                             const interfaces::IConst_String& new_default) {
  // Parsing touches no shared state, so it is done before the lock is taken.
  Item_Ptr current = parse_item(current_default.data(), current_default.size());
  Item_Ptr next = parse_item(new_default.data(), new_default.size());
  if (!current || !next) return Item_Error::invalid_item_string;
  Lock lock(item_mutex_);
  return observer_.move_default(current, next, [this](Item_Type type) { notify_class_changed(type); });
}

Item_Error Item_Manager::change_default_item(const IUUID& uuid) {
  interfaces::Std_Wrapper_String<std::string> text;
  // IUUID is converted through its text form, so any implementation is accepted as long as that
  // text parses as a UUID.
  uuid.to_text(text);
  UUID parsed;
  if (!parsed.from_string(text.str())) return Item_Error::invalid_uuid;
  Lock lock(item_mutex_);
  return observer_.make_default(parsed, [this](Item_Type type) { notify_class_changed(type); });
}

void Item_Manager::set_limits(const interfaces::IMap<Item_Type, int>& limits) { observer_.set_limits(limits); }

void Item_Manager::drop_remote_items() {
  Lock lock(item_mutex_);
  for (auto& [type, lists] : handlers_) lists.remote.clear();
  observer_.rebuild();
  // The index is rebuilt from the local lists rather than stripped of its remote entries: a
  // configuration item at both locations may be indexed as remote, and stripping would lose the
  // local one.
  index_.clear();
  for (auto& [type, lists] : handlers_) {
    for (const Item_Ptr& item : lists.local) {
      UUID uuid;
      Item_Type item_type = Item_Type::unknown;
      if (H::get_item_uuid(item, uuid) != Item_Error::no_error ||
          H::get_item_type(item, item_type) != Item_Error::no_error) {
        // Such a record stays in its list but cannot be found by uuid.
        continue;
      }
      index_.emplace(uuid.bytes(), Index_Entry{item_type, Sync_Location::local});
    }
  }
}

void Item_Manager::clear() {
  Lock lock(item_mutex_);
  clear_locked();
}

// Expects the item lock to be held, and takes the key lock after it, in the order the header sets.
void Item_Manager::clear_locked() {
  for (auto& [type, lists] : handlers_) {
    lists.local.clear();
    lists.remote.clear();
  }
  index_.clear();
  working_set_.clear();
  pending_events_.clear();
  staged_added_.clear();
  uploaded_additions_.clear();
  observer_.rebuild();
  // From here on export_items refuses to write, so an emptied store cannot be exported as if it
  // were the account's list.
  initialized_ = false;
  std::lock_guard key_lock(key_mutex_);
  master_key_ = cvplatform::Secret_Bytes();
}

}  // namespace com::corvelant::sync
