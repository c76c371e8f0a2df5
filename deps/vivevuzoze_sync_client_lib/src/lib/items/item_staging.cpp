// A synchronisation run's view of the store: the working set of remote items, the service's
// changes staged against it with one event each, and their application when the run ends.
#include "Sync_Serializing.pb.h"
#include "corvelog/log.h"
#include "vivevuzoze_sync_client_lib/src/lib/items/item_manager.h"

namespace com::corvelant::sync {

namespace {

using H = Item_Data_Helper;

bool has_sync_version(const Item_Ptr& item) {
  UUID version;
  return H::get_sync_version_uuid(item, version) == Item_Error::no_error;
}

// A service item must name its class (0 to 6) and carry the version the service gave it: one
// without a version would be indexed as local yet applied into the remote list.
Item_Error check_service_item(const Item_Ptr& item, Item_Type& type) {
  if (H::get_item_type(item, type) != Item_Error::no_error || !is_known_type(type)) return Item_Error::invalid_type;
  if (!has_sync_version(item)) return Item_Error::logical_item_data_error;
  return Item_Error::no_error;
}

}  // namespace

void Item_Manager::refresh_working_set() {
  Lock lock(item_mutex_);
  working_set_.clear();
  pending_events_.clear();
  staged_added_.clear();
  for (int t = 0; t <= 6; ++t) {
    const auto& remote = handlers_.at(static_cast<Item_Type>(t)).remote;
    working_set_.insert(working_set_.end(), remote.begin(), remote.end());
  }
}

Item_Error Item_Manager::stage_added(const interfaces::IConst_String& bytes) {
  Lock lock(item_mutex_);
  Item_Ptr item = parse_item(bytes.data(), bytes.size());
  if (!item) return Item_Error::invalid_item_string;
  UUID uuid;
  if (H::get_item_uuid(item, uuid) != Item_Error::no_error) return Item_Error::invalid_uuid;
  Item_Type type = Item_Type::unknown;
  const Item_Error checked = check_service_item(item, type);
  if (checked != Item_Error::no_error) return checked;
  if (type == Item_Type::config) {
    if (!handlers_.at(Item_Type::config).remote.empty()) return Item_Error::logical_item_data_error;
    // Two configuration items in one run would both be applied.
    for (const Item_Event& pending : pending_events_) {
      Item_Ptr other = parse_item(pending.item().data(), pending.item().size());
      Item_Type other_type = Item_Type::unknown;
      if (other && H::get_item_type(other, other_type) == Item_Error::no_error && other_type == Item_Type::config) {
        Sync_Event_Changes change{};
        pending.get_change(change);
        if (change == Sync_Event_Changes::added) return Item_Error::logical_item_data_error;
      }
    }
  } else {
    auto indexed = index_.find(uuid.bytes());
    if (indexed != index_.end() && indexed->second.type == type) return Item_Error::invalid_uuid;
    // The same addition twice in one run would store the item twice.
    if (!staged_added_.insert(uuid.bytes()).second) return Item_Error::invalid_uuid;
  }
  working_set_.push_back(item);
  pending_events_.emplace_back(std::string(bytes.data(), bytes.size()), UUID(), Item_Type::unknown,
                               Sync_Event_Changes::added);
  return Item_Error::no_error;
}

Item_Error Item_Manager::stage_changed(const interfaces::IConst_String& bytes) {
  Lock lock(item_mutex_);
  Item_Ptr item = parse_item(bytes.data(), bytes.size());
  if (!item) return Item_Error::invalid_item_string;
  UUID uuid;
  const Item_Error uuid_read = H::get_item_uuid(item, uuid);
  if (uuid_read != Item_Error::no_error) return uuid_read;
  Item_Type type = Item_Type::unknown;
  const Item_Error checked = check_service_item(item, type);
  if (checked != Item_Error::no_error) return checked;
  Item_Ptr found;
  for (const Item_Ptr& entry : working_set_) {
    Uuid_Key key;
    if (read_uuid_key(entry, key) && key == uuid.bytes()) {
      found = entry;
      break;
    }
  }
  if (!found) return Item_Error::no_data;
  std::string found_bytes;
  std::string item_bytes;
  if (found->SerializeToString(&found_bytes) && item->SerializeToString(&item_bytes) && found_bytes == item_bytes) {
    return Item_Error::no_error;
  }
  pending_events_.emplace_back(std::string(bytes.data(), bytes.size()), UUID(), Item_Type::unknown,
                               Sync_Event_Changes::updated);
  for (Item_Ptr& entry : working_set_) {
    if (entry == found) entry = item;
  }
  return Item_Error::no_error;
}

Item_Error Item_Manager::stage_deleted(const UUID& uuid) {
  Lock lock(item_mutex_);
  for (auto it = working_set_.begin(); it != working_set_.end(); ++it) {
    Uuid_Key key;
    if (!read_uuid_key(*it, key) || key != uuid.bytes()) continue;
    std::string bytes;
    (void)(*it)->SerializePartialToString(&bytes);
    pending_events_.emplace_back(std::move(bytes), UUID(), Item_Type::unknown, Sync_Event_Changes::deleted);
    working_set_.erase(it);
    return Item_Error::no_error;
  }
  return Item_Error::no_data;
}

void Item_Manager::flush_item_events(const Item_Events_Callback& callback, boost::asio::io_context& io) {
  Lock lock(item_mutex_);
  if (!pending_events_.empty()) {
    // Posted before applying, yet the task runs on the I/O thread only after this lock is
    // released, so the receiver always finds the store already holding the changes.
    post_item_events(pending_events_, callback, io);
    for (const Item_Event& event : pending_events_) apply_item_event(lock, event);
  }
  pending_events_.clear();
  staged_added_.clear();
  working_set_.clear();
  uploaded_additions_.clear();
}

void Item_Manager::apply_item_event(Lock& lock, const Item_Event& event) {
  CVLOG_ASSERT(lock.owns_lock());
  Item_Ptr item = parse_item(event.item().data(), event.item().size());
  if (!item) return;
  UUID uuid;
  Item_Type type = Item_Type::unknown;
  if (H::get_item_uuid(item, uuid) != Item_Error::no_error || H::get_item_type(item, type) != Item_Error::no_error ||
      !is_known_type(type)) {
    return;
  }
  Sync_Event_Changes change{};
  event.get_change(change);
  const Manipulator* manipulator = nullptr;
  switch (change) {
    case Sync_Event_Changes::added:
      observer_.take_over_default(type, item);
      observer_.register_uuid(item);
      index_.emplace(uuid.bytes(),
                     Index_Entry{type, has_sync_version(item) ? Sync_Location::remote : Sync_Location::local});
      manipulator = &manipulators_[add_kept];
      break;
    case Sync_Event_Changes::deleted:
      index_.erase(uuid.bytes());
      manipulator = &manipulators_[delete_hard];
      break;
    case Sync_Event_Changes::updated:
      observer_.item_updated_check_default(type, item);
      manipulator = &manipulators_[update];
      break;
    default: break;
  }
  CVLOG_ASSERT(manipulator != nullptr);
  H::set_manipulated(item, manipulation::not_manipulated);
  (void)manipulate(lock, type, Sync_Location::remote, item, *manipulator);
  if (change == Sync_Event_Changes::deleted) observer_.unregister_uuid(uuid);
}

void Item_Manager::add_uploaded_addition(const UUID& uuid) {
  Lock lock(item_mutex_);
  uploaded_additions_.push_back(uuid);
}

std::vector<UUID> Item_Manager::get_uploaded_additions() {
  Lock lock(item_mutex_);
  return uploaded_additions_;
}

void Item_Manager::clear_working_set() {
  Lock lock(item_mutex_);
  pending_events_.clear();
  staged_added_.clear();
  working_set_.clear();
  uploaded_additions_.clear();
}

void Item_Manager::get_remote_items(std::vector<Item_Ptr>& out) {
  Lock lock(item_mutex_);
  for (int t = 0; t <= 6; ++t) {
    const auto& remote = handlers_.at(static_cast<Item_Type>(t)).remote;
    out.insert(out.end(), remote.begin(), remote.end());
  }
}

void Item_Manager::mark_all_for_upload() {
  Lock lock(item_mutex_);
  for (int t = 0; t <= 6; ++t) {
    for (const Item_Ptr& item : handlers_.at(static_cast<Item_Type>(t)).remote) {
      H::set_manipulated(item, manipulation::added);
      const UUID fresh = new_uuid();
      UUID current;
      H::set_last_known_version(item, H::get_sync_version_uuid(item, current) == Item_Error::no_error ? current : fresh);
      H::set_sync_version_uuid(item, fresh);
    }
  }
}

}  // namespace com::corvelant::sync
