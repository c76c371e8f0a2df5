// Typed access to an item record: uuid fields as UUID, the type as Item_Type, and the payload
// (the item_content oneof) copied through the wire format, so a getter gives an independent
// message and a setter replaces the whole payload. Nothing here throws except set_item_type for
// an unknown type.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "values/values.h"

namespace com::corvelant::sync::proto {
class Item_Data;
class Bookmark_Data;
class Identity_Data;
class Whisper_list_data;
class HotkeyProfile_data;
class Add_on_data;
class Config_data;
class Item_Folder;
}  // namespace com::corvelant::sync::proto

namespace com::corvelant::sync {

class Item_Data_Helper {
 public:
  using Item = std::shared_ptr<proto::Item_Data>;

  // 3 absent, 4 not a uuid text, else 0; out is written only on 0.
  static Item_Error get_item_uuid(const Item& item, UUID& out);
  static Item_Error get_sync_version_uuid(const Item& item, UUID& out);
  static Item_Error get_last_known_version(const Item& item, UUID& out);
  static void set_item_uuid(const Item& item, const UUID& value);
  static void set_sync_version_uuid(const Item& item, const UUID& value);
  static void set_last_known_version(const Item& item, const UUID& value);

  // Stored numbers 0 to 6 give the same type, any other number `unknown`; 3 when absent.
  static Item_Error get_item_type(const Item& item, Item_Type& out);
  // Throws std::out_of_range ("invalid item_type") for `unknown`.
  static void set_item_type(const Item& item, Item_Type type);
  static Item_Error get_manipulated(const Item& item, int& out);
  static void set_manipulated(const Item& item, int flag);
  static Item_Error get_timestamp(const Item& item, uint64_t& out);
  static void set_timestamp(const Item& item, uint64_t value);

  // 5 when the payload is another case or none, 2 when it does not serialise, 1 when the bytes do
  // not parse (the target is then left as it was), else 0.
  static Item_Error get_bookmark(const Item& item, proto::Bookmark_Data& out);
  static Item_Error get_identity(const Item& item, proto::Identity_Data& out);
  static Item_Error get_whisperlist(const Item& item, proto::Whisper_list_data& out);
  static Item_Error get_hotkeyprofile(const Item& item, proto::HotkeyProfile_data& out);
  static Item_Error get_add_on(const Item& item, proto::Add_on_data& out);
  static Item_Error get_config(const Item& item, proto::Config_data& out);
  static Item_Error get_item_folder(const Item& item, proto::Item_Folder& out);

  // The serialised payload; 5 with no payload or a whisper-list one, 2 on failure.
  static Item_Error get_payload_bytes(const Item& item, std::string& out);
  // 6 for a type outside 0 to 6 (nothing changes); 2 when the bytes do not parse (the oneof is
  // then already switched to the type).
  static Item_Error set_payload(const Item& item, const std::string& bytes, Item_Type type);
  static Item_Error set_config(const Item& item, const proto::Config_data& value);
  static Item_Error set_hotkeyprofile(const Item& item, const proto::HotkeyProfile_data& value);
  static Item_Error set_identity(const Item& item, const proto::Identity_Data& value);

  // The config payload's presence token: 3 absent.
  static Item_Error get_global_presence_token(const std::shared_ptr<proto::Config_data>& config, std::string& out);
  static void set_global_presence_token(const std::shared_ptr<proto::Config_data>& config,
                                        const std::string& token);
};

}  // namespace com::corvelant::sync
