// The channel password cache: one settings row per server in table "cache_servers", keyed by the
// server's identity (the unique identifier of the key its handshake showed; see
// CVBindingBrowser::serverIdentity), never by what the server says its unique identifier is: a
// server that names itself by another's reads and writes only its own row. A row holds
// {"channels": {"<channel id>": {"password": "..."}}} as compact JSON; other members are kept as
// they are when the row is rewritten.
//
// The row text functions are pure. A row that is not JSON or not an object holds no password; a
// "channels" member or channel entry that is no object is never replaced (the row stays as it
// is). Passwords never reach a log line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>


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

// The row of the server known as `server_identity`, read through the process's settings
// database; nothing for a server of no identity.
std::optional<std::optional<std::string>> load_server_cache(const std::string& server_identity);

// The cache rules after a move's answer on `connection` (for its log line), to the server known as
// `server_identity` (none: nothing is kept): 781 with a cached password forgets it; 0 with
// "remember", a channel with a password and no cached password used stores the one sent. What
// went wrong when the settings file refused the change, else empty.
[[nodiscard]] std::string after_move(const std::string& server_identity, std::uint64_t connection,
                                     std::uint64_t channel, std::uint32_t error, bool remember,
                                     bool channel_has_password, bool used_cached, const std::string& password_sent);

}  // namespace com::corvelant::client::ui::channel_password_cache
