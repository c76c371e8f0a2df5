// Resolution of one collision the user decided. Each store step locks on its own; the sides the
// page hands back are checked against the stored item before any step runs, so a refused
// collision changes nothing.
#include "Sync_Serializing.pb.h"
#include "vivevuzoze_sync_client_lib/src/lib/items/item_manager.h"

namespace com::corvelant::sync {

namespace {

using H = Item_Data_Helper;

bool has_sync_version(const Item_Ptr& item) {
  UUID version;
  return H::get_sync_version_uuid(item, version) == Item_Error::no_error;
}

}  // namespace

void Item_Manager::clear_default_flag(const Item_Ptr& item, Item_Type type) {
  if (type == Item_Type::identity) {
    proto::Identity_Data identity;
    if (H::get_identity(item, identity) != Item_Error::no_error) return;
    identity.set_is_default(false);
    (void)H::set_identity(item, identity);
  } else if (type == Item_Type::hotkey_profile) {
    proto::HotkeyProfile_data profile;
    if (H::get_hotkeyprofile(item, profile) != Item_Error::no_error) return;
    profile.set_is_default(false);
    (void)H::set_hotkeyprofile(item, profile);
  }
}

Item_Error Item_Manager::solve_collision(const IConst_Collision& collision, Collision_Options option) {
  const UUID moved_uuid = new_uuid();
  interfaces::Std_Wrapper_String<std::string> remote_bytes;
  interfaces::Std_Wrapper_String<std::string> local_bytes;
  collision.get_remote(remote_bytes);
  collision.get_local(local_bytes);
  Item_Ptr remote;
  if (remote_bytes.size() != 0) {
    remote = parse_item(remote_bytes.data(), remote_bytes.size());
    if (!remote) return Item_Error::invalid_item_string;
  }
  Item_Ptr local = parse_item(local_bytes.data(), local_bytes.size());
  if (!local) return Item_Error::invalid_item_string;
  UUID uuid;
  const Item_Error uuid_read = H::get_item_uuid(local, uuid);
  if (uuid_read != Item_Error::no_error) return uuid_read;
  Item_Type type = Item_Type::unknown;
  const Item_Error type_read = H::get_item_type(local, type);
  if (type_read != Item_Error::no_error) return type_read;
  const int32_t number = static_cast<int32_t>(option);
  if (number < 0 || number > 5) return Item_Error::invalid_type;
  if (option == Collision_Options::do_not_delete_item_locally || option == Collision_Options::add_item) {
    return Item_Error::no_error;
  }

  // Both sides must be the stored remote item: its uuid and its class.
  if (!is_known_type(type)) return Item_Error::logical_item_data_error;
  if (remote) {
    UUID remote_uuid;
    if (H::get_item_uuid(remote, remote_uuid) != Item_Error::no_error || !remote_uuid.equals(uuid)) {
      return Item_Error::invalid_uuid;
    }
    Item_Type remote_type = Item_Type::unknown;
    if (H::get_item_type(remote, remote_type) != Item_Error::no_error || remote_type != type) {
      return Item_Error::logical_item_data_error;
    }
  }
  {
    Lock lock(item_mutex_);
    auto indexed = index_.find(uuid.bytes());
    if (indexed == index_.end() || !observer_.find_item(lock, indexed->second.type, Sync_Location::remote, uuid)) {
      return Item_Error::no_data;
    }
    if (indexed->second.type != type) return Item_Error::logical_item_data_error;
  }
  auto make_default = [this](const UUID& target) {
    Lock lock(item_mutex_);
    (void)observer_.make_default(target, [](Item_Type) {});
  };

  switch (option) {
    case Collision_Options::delete_item_locally: {
      const Item_Error removed = remove_item(Sync_Location::remote, uuid);
      if (removed != Item_Error::default_item_conflict) return removed;
      [[fallthrough]];
    }
    case Collision_Options::move_to_local_item: {
      auto copy = std::make_shared<Item>();
      H::set_item_uuid(copy, moved_uuid);
      H::set_manipulated(copy, manipulation::not_manipulated);
      H::set_item_type(copy, type);
      std::string payload;
      Item_Error step = H::get_payload_bytes(local, payload);
      if (step != Item_Error::no_error) return step;
      step = H::set_payload(copy, payload, type);
      if (step != Item_Error::no_error) return step;
      clear_default_flag(copy, type);
      std::string bytes;
      if (!copy->SerializeToString(&bytes)) return Item_Error::unable_to_serialize;
      step = add_item(Sync_Location::local, interfaces::Std_Wrapper_Const_String<const std::string&>(bytes),
                      /*force_default=*/false);
      if (step != Item_Error::no_error) return step;
      make_default(moved_uuid);
      return remove_item(Sync_Location::remote, uuid);
    }
    case Collision_Options::use_local_item: {
      // L is written at remote: it must carry the version it was stored with.
      if (remote) {
        UUID remote_version;
        const Item_Error read = H::get_sync_version_uuid(remote, remote_version);
        if (read != Item_Error::no_error) return read;
        if (!has_sync_version(local)) return Item_Error::logical_item_data_error;
        H::set_last_known_version(local, remote_version);
        make_default(uuid);
        return update_item(Sync_Location::remote, local);
      }
      if (!has_sync_version(local)) return Item_Error::logical_item_data_error;
      // The service no longer has the item: it goes back as a new item under a new uuid. The
      // copy is added before the old item goes, so a refused addition loses nothing.
      const UUID readded_uuid = new_uuid();
      auto copy = std::make_shared<Item>(*local);
      H::set_item_uuid(copy, readded_uuid);
      clear_default_flag(copy, type);
      std::string bytes;
      if (!copy->SerializeToString(&bytes)) return Item_Error::unable_to_serialize;
      const Item_Error added = add_item(Sync_Location::remote,
                                        interfaces::Std_Wrapper_Const_String<const std::string&>(bytes),
                                        /*force_default=*/false);
      if (added != Item_Error::no_error) return added;
      (void)remove_item(Sync_Location::remote, uuid);
      make_default(readded_uuid);
      (void)delete_item(Sync_Location::remote, uuid);
      return Item_Error::no_error;
    }
    case Collision_Options::use_remote_item: {
      if (!remote) return Item_Error::no_data;
      if (!has_sync_version(remote)) return Item_Error::logical_item_data_error;
      make_default(uuid);
      return update_item(Sync_Location::remote, remote);
    }
    default: return Item_Error::invalid_type;
  }
}

}  // namespace com::corvelant::sync
