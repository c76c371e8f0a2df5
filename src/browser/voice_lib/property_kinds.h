// The value kind of every numbered voice property the page reads or writes, one table per kind of
// object: channel, client, connection statistics and virtual server. A number absent from a table
// is neither read nor written through it. Built during static initialisation, read-only after;
// any thread.
//
// Kind codes: 0 and 1 integer, 2 unsigned 64-bit, 3 text, 4 flag (an integer that is 0 or not),
// 5 floating point. How each reader treats a code is written beside the reader (bind_helpers.h).
#pragma once

#include <unordered_map>

namespace com::corvelant::client::ui {

using PropertyKindTable = std::unordered_map<int, int>;

const PropertyKindTable& channel_property_kinds();
const PropertyKindTable& client_property_kinds();
const PropertyKindTable& connection_property_kinds();
const PropertyKindTable& server_property_kinds();

}  // namespace com::corvelant::client::ui
