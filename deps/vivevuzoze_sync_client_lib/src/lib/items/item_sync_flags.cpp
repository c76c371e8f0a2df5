// The copies a run decides on and the flag changes it hands back once the service accepted them.
#include <map>

#include "Sync_Serializing.pb.h"
#include "vivevuzoze_sync_client_lib/src/lib/items/item_manager.h"

namespace com::corvelant::sync {

void Item_Manager::get_remote_item_copies(std::vector<Item_Ptr>& out) {
  Lock lock(item_mutex_);
  for (int t = 0; t <= 6; ++t) {
    for (const Item_Ptr& item : handlers_.at(static_cast<Item_Type>(t)).remote) {
      out.push_back(std::make_shared<Item>(*item));
    }
  }
}

void Item_Manager::apply_flag_changes(const std::vector<Flag_Change>& changes) {
  if (changes.empty()) return;
  Lock lock(item_mutex_);
  std::map<Uuid_Key, Item_Ptr> stored;
  for (int t = 0; t <= 6; ++t) {
    for (const Item_Ptr& item : handlers_.at(static_cast<Item_Type>(t)).remote) {
      Uuid_Key key;
      if (read_uuid_key(item, key)) stored.emplace(key, item);
    }
  }
  for (const Flag_Change& change : changes) {
    auto found = stored.find(change.uuid);
    if (found == stored.end()) continue;
    const Item_Ptr& item = found->second;
    if (serialize_item(item) == change.seen) {
      Item_Data_Helper::set_manipulated(item, change.flag);
      continue;
    }
    if (!change.uploaded) continue;
    // Edited while the run decided: the service now holds the uploaded version, so the edit is
    // a change made on top of it.
    Item_Data_Helper::set_last_known_version(item, change.uploaded_version);
    Item_Data_Helper::set_sync_version_uuid(item, new_uuid());
    int flag = manipulation::not_manipulated;
    if (Item_Data_Helper::get_manipulated(item, flag) != Item_Error::no_error || flag == manipulation::not_manipulated) {
      Item_Data_Helper::set_manipulated(item, manipulation::changed);
    }
  }
}

}  // namespace com::corvelant::sync
