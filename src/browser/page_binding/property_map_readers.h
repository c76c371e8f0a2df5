// Readers of the page's values: the 64-bit ids the page sends as decimal text, and typed lookups
// in a PropertyMap. Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "page_api/page_values.h"

namespace com::corvelant::client::ui {

// Reads like an unsigned 64-bit decimal conversion: leading white space, one optional sign ("-"
// negates modulo 2^64), then digits up to the first non-digit (the rest is not examined).
// Absent when no digit was read or the value exceeds 2^64 - 1.
std::optional<uint64> try_parse_uint64(std::string_view text);

// The value under `key`; throws std::out_of_range("Unable to find key in unordered_map.") when
// the key is absent.
const VariantType& property_map_at(const PropertyMap& map, const std::string& key);
// Copies the string under `key` into `out` and returns true; false (out unchanged) when the key is
// absent or holds another alternative.
bool property_map_get_string(const PropertyMap& map, const std::string& key, std::string& out);
// Replaces `out` with the list of maps under `key` and returns true; false (out unchanged) when the
// key is absent or holds another alternative.
bool property_map_get_map_list(const PropertyMap& map, const std::string& key, std::vector<PropertyMap>& out);
// The same for a number of any alternative (converted to double), a nested map and a bool.
bool property_map_get_double(const PropertyMap& map, const std::string& key, double& out);
bool property_map_get_map(const PropertyMap& map, const std::string& key, PropertyMap& out);
bool property_map_get_bool(const PropertyMap& map, const std::string& key, bool& out);

}  // namespace com::corvelant::client::ui
