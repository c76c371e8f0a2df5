// The channel password cache: one settings row per server in table "cache_servers", keyed by the
// server's unique identifier, holding {"channels": {"<channel id>": {"password": "..."}}} as
// compact JSON; other members are kept as they are when the row is rewritten.
//
// The row text functions are pure. A row that is not JSON or not an object holds no password; a
// "channels" member or channel entry that is no object is never replaced (the row stays as it
// is). Passwords never reach a log line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "voice_lib/voice_lib_api.h"

namespace com::corvelant::client::ui::channel_password_cache {

inline constexpr const char* kTable = "cache_servers";

// The string at "channels", the channel id, "password"; nothing otherwise.
std::optional<std::string> password_in(const std::optional<std::string>& row, std::uint64_t channel);
// The row without the channel's password; nothing when there is none to remove or the row cannot
// be rewritten safely.
std::optional<std::string> row_without_password(const std::optional<std::string>& row, std::uint64_t channel);
// The row with the channel's password set (a row that is not a JSON object starts empty);
// nothing when "channels" or the channel's entry is there but no object.
std::optional<std::string> row_with_password(const std::optional<std::string>& row, std::uint64_t channel,
                                             const std::string& password);

// The server's unique identifier (server variable 0) and its row, read through the process's
// settings database; nothing when the identifier cannot be read.
struct ServerRow {
    std::string server_uid;
    std::optional<std::string> row;
};
std::optional<ServerRow> load_server_cache(const VoiceLibApi& api, std::uint64_t connection);

// The cache rules after a move's answer: 781 with a cached password forgets it; 0 with
// "remember", a channel with a password and no cached password used stores the one sent. What
// went wrong when the settings file refused the change, else empty.
[[nodiscard]] std::string after_move(const VoiceLibApi& api, std::uint64_t connection, std::uint64_t channel, std::uint32_t error,
                bool remember, bool channel_has_password, bool used_cached, const std::string& password_sent);

}  // namespace com::corvelant::client::ui::channel_password_cache
