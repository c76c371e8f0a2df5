// Conversions between the stored item record (Item_Data) and the page-side item classes.
//
// Builders never fail: a record of another class (or none) reads as that class's defaults, a text
// that does not parse gives the class's empty item. Serializers overwrite the record's content
// with the item's and answer the serialized record. Numbers outside a stored enum's range are
// logged and mapped to 0 in both directions, so no hostile value reaches the record setters.
//
// Pure functions: any thread.
#pragma once

#include <cstdint>
#include <string>

#include "cv/sync/items/ui_items.h"

namespace com::corvelant::sync::proto {
class Item_Data;
}

namespace com::corvelant::client::ui::sync {

using Item_Data = ::com::corvelant::sync::proto::Item_Data;

// The config item's fixed uuid, the same in both stores.
constexpr const char* kConfigUuid = "11111111-aaaa-aaaa-aaaa-aaaaaaaaaaaa";

// A fresh random uuid text, 8-4-4-4-12 lower-case hex.
std::string new_uuid_text();

// Only 0 (local) and 1 (remote) are locations.
inline bool is_valid_location(uint32_t location) { return location <= 1; }

int whisper_list_type_from_proto(uint32_t value);
int whisper_entry_type_from_proto(uint32_t value);

// The common fields: location, uuid, sync version (remote only; a fresh one when the record has
// none), parent, sort order, timestamp. `location` must be 0 or 1 (else logged, read as local).
void read_item_common(const Item_Data& data, Item& item, uint32_t location);

Addon addon_from_item_data(const Item_Data& data, uint32_t location);
Bookmark bookmark_from_item_data(const Item_Data& data, uint32_t location);
Config config_from_item_data(const Item_Data& data, uint32_t location);
Folder folder_from_item_data(const Item_Data& data, uint32_t location);
HotKeyProfile hotkey_profile_from_item_data(const Item_Data& data, uint32_t location);
Identity identity_from_item_data(const Item_Data& data, uint32_t location);
WhisperList whisper_list_from_item_data(const Item_Data& data, uint32_t location);

Addon addon_from_text(const std::string& text, uint32_t location);
Bookmark bookmark_from_text(const std::string& text, uint32_t location);
Config config_from_text(const std::string& text, uint32_t location);
Folder folder_from_text(const std::string& text, uint32_t location);
HotKeyProfile hotkey_profile_from_text(const std::string& text, uint32_t location);
Identity identity_from_text(const std::string& text, uint32_t location);
WhisperList whisper_list_from_text(const std::string& text, uint32_t location);

// Each makes the record's content its class, writes the item's fields and answers the serialized
// record. serialize_folder answers the empty text for a folder that is not a bookmark folder.
std::string serialize_addon(Item_Data& data, const Addon& item);
std::string serialize_bookmark(Item_Data& data, const Bookmark& item);
std::string serialize_config(Item_Data& data, const Config& item);
std::string serialize_folder(Item_Data& data, const Folder& item);
std::string serialize_hotkey_profile(Item_Data& data, const HotKeyProfile& item);
std::string serialize_identity(Item_Data& data, const Identity& item);
std::string serialize_whisper_list(Item_Data& data, const WhisperList& item);

}  // namespace com::corvelant::client::ui::sync
