#include "vivevuzoze_sync_client_lib/src/lib/items/item.h"

#include <stdexcept>

#include "Sync_Serializing.pb.h"

namespace com::corvelant::sync {

std::vector<Item_Ptr>& location_items(Item_Lists& lists, Sync_Location location) {
  if (location == Sync_Location::local) return lists.local;
  if (location == Sync_Location::remote) return lists.remote;
  throw std::out_of_range("invalid sync location");
}

bool read_uuid_key(const Item_Ptr& item, Uuid_Key& out) {
  UUID uuid;
  if (Item_Data_Helper::get_item_uuid(item, uuid) != Item_Error::no_error) return false;
  out = uuid.bytes();
  return true;
}

std::string serialize_item(const Item_Ptr& item) {
  std::string bytes;
  if (!item->SerializeToString(&bytes)) return {};
  return bytes;
}

Item_Ptr parse_item(const char* data, uint64_t size) {
  auto item = std::make_shared<Item>();
  if (size > static_cast<uint64_t>(INT32_MAX)) return nullptr;
  if (!item->ParseFromArray(data, static_cast<int>(size))) return nullptr;
  return item;
}

UUID new_uuid() {
  UUID uuid;
  uuid.generate();
  return uuid;
}

}  // namespace com::corvelant::sync
