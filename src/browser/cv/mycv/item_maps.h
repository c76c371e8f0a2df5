// The page's forms of the synchronised items: the maps "getBookmarks" and "getIdentities" answer,
// and the readers of the item actions a batch carries. Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cv/sync/items/ui_items.h"
#include "page_api/page_values.h"

namespace com::corvelant::client::ui::mycv_maps {

// A number of an item action: any integer alternative (of a 64-bit one the low 32 bits count, as
// the caller casts) or a finite double, truncated toward zero. None for any other value.
std::optional<std::int64_t> read_number(const VariantType& value);
std::optional<std::int64_t> read_number(const PropertyMap& map, const std::string& key);
// The text under `key` when it holds one.
std::optional<std::string> read_text(const PropertyMap& map, const std::string& key);

// The keys of an "object" map into an item (missing keys leave the field at its default).
void read_bookmark(const PropertyMap& object, sync::Bookmark& item);
void read_identity(const PropertyMap& object, sync::Identity& item);
void read_folder(const PropertyMap& object, sync::Folder& item);

PropertyMap bookmark_map(const std::vector<sync::Bookmark>& bookmarks, const std::vector<sync::Folder>& folders);
// `unique_id` and `quality` come from the voice library.
PropertyMap identity_map(const sync::Identity& identity, const std::string& unique_id, std::int32_t quality);

}  // namespace com::corvelant::client::ui::mycv_maps
