#include "page_binding/channel_password_cache.h"

#include <exception>

#include <nlohmann/json.hpp>

#include "app_logger/app_logger.h"
#include "corvelant_common_lib/src/errors/error_codes.h"
#include "settings_values/settings_values.h"
#include "strings/strings_json.h"

namespace com::corvelant::client::ui::channel_password_cache {

namespace {

using nlohmann::json;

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

std::optional<std::optional<std::string>> load_server_cache(const std::string& server_identity) {
    if (server_identity.empty()) return std::nullopt;
    return read_settings_json_blob(kTable, server_identity);
}

std::string after_move(const std::string& server_identity, std::uint64_t connection, std::uint64_t channel,
                       std::uint32_t error, bool remember, bool channel_has_password, bool used_cached,
                       const std::string& password_sent) {
    const bool forget = error == cverr::invalid_channel_password && used_cached;
    const bool store = error == cverr::ok && remember && channel_has_password && !used_cached;
    if (!forget && !store) return {};
    const auto row = load_server_cache(server_identity);
    if (!row) return {};
    const auto rewritten =
        forget ? row_without_password(*row, channel) : row_with_password(*row, channel, password_sent);
    if (!rewritten) {
        app_log(spdlog::level::warn, "connection {}: the channel password cache of channel {} was left as it is",
                connection, channel);
        return {};
    }
    std::string refused;
    if (!write_settings_value(kTable, server_identity, *rewritten, &refused)) return refused;
    return {};
}

}  // namespace com::corvelant::client::ui::channel_password_cache
