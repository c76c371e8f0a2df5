#include "page_binding/channel_password_cache.h"

#include <exception>

#include <nlohmann/json.hpp>

#include "app_logger/app_logger.h"
#include "settings_values/settings_values.h"
#include "strings/strings_json.h"
#include "voice_lib/bind_helpers.h"

namespace com::corvelant::client::ui::channel_password_cache {

namespace {

using nlohmann::json;

constexpr std::size_t kServerUid = 0;

// A row nested too deep is taken as a damaged one. The value is moved out, never copied: a copy
// recurses once per level.
json parsed(const std::optional<std::string>& row) {
    if (!row || !strings::json_depth_within(*row)) return json();
    json value = json::parse(*row, nullptr, /*allow_exceptions=*/false);
    if (!value.is_object()) return json();
    return value;
}

// Compact text; nothing when a text member cannot be written as JSON.
std::optional<std::string> text_of(const json& value) {
    try {
        return value.dump();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

std::optional<std::string> password_in(const std::optional<std::string>& row, std::uint64_t channel) {
    const json cache = parsed(row);
    if (!cache.is_object()) return std::nullopt;
    const auto channels = cache.find("channels");
    if (channels == cache.end() || !channels->is_object()) return std::nullopt;
    const auto entry = channels->find(std::to_string(channel));
    if (entry == channels->end() || !entry->is_object()) return std::nullopt;
    const auto password = entry->find("password");
    if (password == entry->end() || !password->is_string()) return std::nullopt;
    return password->get<std::string>();
}

std::optional<std::string> row_without_password(const std::optional<std::string>& row, std::uint64_t channel) {
    json cache = parsed(row);
    if (!cache.is_object()) return std::nullopt;
    const auto channels = cache.find("channels");
    if (channels == cache.end() || !channels->is_object()) return std::nullopt;
    const auto entry = channels->find(std::to_string(channel));
    if (entry == channels->end() || !entry->is_object() || !entry->contains("password")) return std::nullopt;
    entry->erase("password");
    return text_of(cache);
}

std::optional<std::string> row_with_password(const std::optional<std::string>& row, std::uint64_t channel,
                                             const std::string& password) {
    json cache = parsed(row);
    if (!cache.is_object()) cache = json::object();
    json& channels = cache["channels"];
    if (channels.is_null()) channels = json::object();
    if (!channels.is_object()) return std::nullopt;
    json& entry = channels[std::to_string(channel)];
    if (entry.is_null()) entry = json::object();
    if (!entry.is_object()) return std::nullopt;
    entry["password"] = password;
    return text_of(cache);
}

std::optional<ServerRow> load_server_cache(const VoiceLibApi& api, std::uint64_t connection) {
    auto uid = bind_helpers::get_server_variable_as_string(api, connection, kServerUid);
    if (uid.error != cverr::ok || uid.text.empty()) return std::nullopt;
    ServerRow server;
    server.server_uid = std::move(uid.text);
    server.row = read_settings_json_blob(kTable, server.server_uid);
    return server;
}

std::string after_move(const VoiceLibApi& api, std::uint64_t connection, std::uint64_t channel, std::uint32_t error,
                bool remember, bool channel_has_password, bool used_cached, const std::string& password_sent) {
    const bool forget = error == cverr::invalid_channel_password && used_cached;
    const bool store = error == cverr::ok && remember && channel_has_password && !used_cached;
    if (!forget && !store) return {};
    const auto server = load_server_cache(api, connection);
    if (!server) return {};
    const auto rewritten =
        forget ? row_without_password(server->row, channel) : row_with_password(server->row, channel, password_sent);
    if (!rewritten) {
        app_log(spdlog::level::warn, "connection {}: the channel password cache of channel {} was left as it is",
                connection, channel);
        return {};
    }
    std::string refused;
    if (!write_settings_value(kTable, server->server_uid, *rewritten, &refused)) return refused;
    return {};
}

}  // namespace com::corvelant::client::ui::channel_password_cache
