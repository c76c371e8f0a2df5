// The stored item record and the per-class lists the item manager and its observer share.
//
// An item is one record held through a shared pointer: the store, a run's working set and a
// caller may refer to the same object, and an update replaces the content of the stored object
// in place. Two items are the same item when their item uuids (16 bytes) are equal.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "vivevuzoze_sync_client_lib/src/lib/items/item_data_helper.h"

namespace com::corvelant::sync {

using Item = proto::Item_Data;
using Item_Ptr = Item_Data_Helper::Item;

// 0 kept on this machine only, 1 taking part in synchronisation. Values arrive from callers as
// plain numbers; anything else is refused where it is given.
enum class Sync_Location : int32_t {
  local = 0,
  remote = 1,
};

inline bool is_valid_location(Sync_Location location) {
  return location == Sync_Location::local || location == Sync_Location::remote;
}
inline bool is_known_type(Item_Type type) {
  return static_cast<int32_t>(type) >= 0 && static_cast<int32_t>(type) <= 6;
}

// The manipulation flag of a stored record (the values of Item_Data's Manipulation_Flag).
namespace manipulation {
constexpr int added = 0;
constexpr int changed = 1;
constexpr int deleted = 2;
constexpr int not_manipulated = 3;
}  // namespace manipulation

using Uuid_Key = std::array<uint8_t, 16>;

// One class's items: those kept locally and those synchronised, each in insertion order.
struct Item_Lists {
  std::vector<Item_Ptr> local;
  std::vector<Item_Ptr> remote;
};

// One entry per class 0 to 6, created with the item manager and never added or removed.
using Item_Handlers = std::unordered_map<Item_Type, Item_Lists>;

// The list of a location; std::out_of_range for a location other than 0 and 1.
std::vector<Item_Ptr>& location_items(Item_Lists& lists, Sync_Location location);

// Reads a record's uuid as a map key; false when it has none or it is not a uuid.
bool read_uuid_key(const Item_Ptr& item, Uuid_Key& out);

// The serialised record; empty when it does not serialise.
std::string serialize_item(const Item_Ptr& item);

// A new record parsed from bytes, or null when they are not a record.
Item_Ptr parse_item(const char* data, uint64_t size);

// A fresh random uuid.
UUID new_uuid();

}  // namespace com::corvelant::sync
