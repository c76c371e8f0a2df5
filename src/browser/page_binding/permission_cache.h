// The permission catalogue cache in the settings database: per server, the catalogue (table
// "permissionLists") and its group end ids (table "groupEndIDs"), so that a second connection to
// the same server needs no "permissionlist".
//
// Key: the server's build number in decimal, ":", and its identity's bytes in lower-case hex (the
// unique identifier of the key its handshake showed, CVBindingBrowser::serverIdentity); one
// server's catalogue is never served to another server of the same build, nor to one that names
// itself by its unique id. A server without a build number or identity is not cached.
//
// Catalogue text: "id:name:description" per definition, joined with ":". In names and
// descriptions ":" and "\" are written as "\:" and "\\"; a text holding neither reads as before.
// The reader stops at the first id that does not read and drops a definition without its
// description. Group end ids: decimal, joined with ":"; the reader stops at the first that does
// not read.
//
// Rows of both tables not written for 90 days (table "permissionListTimes" holds each key's last
// write, in seconds) are dropped whenever a catalogue is stored; so are rows without a time.
//
// Any thread (the settings database serialises).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connection_state/server_connection_state.h"

namespace com::corvelant::client::ui::permission_cache {

inline constexpr const char* kListTable = "permissionLists";
inline constexpr const char* kEndIdTable = "groupEndIDs";
inline constexpr const char* kTimeTable = "permissionListTimes";
inline constexpr std::int64_t kKeepSeconds = 90LL * 24 * 60 * 60;

// "\" before ":" and "\".
std::string escape(std::string_view text);
// The pieces between unescaped ":", each unescaped ("a\:b:c" gives "a:b", "c"); a trailing "\"
// stands for itself.
std::vector<std::string> split(std::string_view text);
// An unsigned 32-bit decimal as the reader takes it (leading blanks, an optional "+", digits;
// what follows the digits is ignored).
std::optional<std::uint32_t> read_uint32(std::string_view text);

std::string encode_definitions(const std::vector<PermissionInfo>& definitions);
std::vector<PermissionInfo> decode_definitions(std::string_view text);
std::string encode_group_end_ids(const std::vector<std::int32_t>& ids);
std::vector<std::uint32_t> decode_group_end_ids(std::string_view text);

// Empty when the build number is 0 or the unique identifier is empty.
std::string key_of(std::uint64_t build, std::string_view server_unique_id);

struct CachedCatalogue {
    std::vector<PermissionInfo> definitions;
    std::vector<std::uint32_t> group_end_ids;
};

// Seconds since 1970; injectable for tests.
using SecondsClock = std::function<std::int64_t()>;
SecondsClock system_seconds();

// Writes both rows and the time row under `key`, then drops expired rows. Uses the process-wide
// settings database; without one nothing is stored (logged).
void store(const std::string& key, const PermissionCatalogue& catalogue, const SecondsClock& now);
// Both rows of `key`; nothing when either is missing or empty.
std::optional<CachedCatalogue> load(const std::string& key);

}  // namespace com::corvelant::client::ui::permission_cache
