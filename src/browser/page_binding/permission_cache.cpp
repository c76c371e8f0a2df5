/*
 * Turns a permission catalogue into colon-joined text rows and back, and keeps those rows in the
 * settings database with a time row beside them. store writes the rows under one key and then
 * sweeps out old keys; load reads the two data rows and does not look at the time, so age counts
 * only when something is stored. Both decoders go through split, which undoes escape, so a colon
 * inside a name survives the round trip.
 */
#include "page_binding/permission_cache.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "app_logger/app_logger.h"
#include "settings_db/settings_database.h"
#include "settings_values/settings_values.h"
#include "strings/strings_text.h"

namespace com::corvelant::client::ui::permission_cache {

std::string escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == ':' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

std::vector<std::string> split(std::string_view text) {
    // Starts with one empty piece, so n separators give n + 1 pieces and an empty text gives one.
    // decode_group_end_ids stops at that empty piece and returns an empty list.
    std::vector<std::string> out(1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\' && i + 1 < text.size()) {
            out.back().push_back(text[++i]);
        } else if (c == ':') {
            out.emplace_back();
        } else {
            out.back().push_back(c);
        }
    }
    return out;
}

std::optional<std::uint32_t> read_uint32(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    if (i < text.size() && text[i] == '+') ++i;
    const std::size_t first = i;
    std::uint64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
        // Checked after each digit, so value is at most 4294967295 before the next multiplication
        // and the 64-bit sum cannot wrap, however long the text. 4294967296 is refused, not cut to
        // 0.
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    if (i == first) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

std::string encode_definitions(const std::vector<PermissionInfo>& definitions) {
    std::string out;
    for (const PermissionInfo& info : definitions) {
        // From the second definition on, out holds at least the digits of the first id, so the
        // separator is written even when names and descriptions are empty.
        if (!out.empty()) out.push_back(':');
        out += std::to_string(info.id);
        out.push_back(':');
        out += escape(info.name);
        out.push_back(':');
        out += escape(info.description);
    }
    return out;
}

std::vector<PermissionInfo> decode_definitions(std::string_view text) {
    const std::vector<std::string> pieces = split(text);
    std::vector<PermissionInfo> out;
    // Goes by whole triples: seven pieces give two definitions and the seventh stays unread.
    for (std::size_t i = 0; i + 2 < pieces.size(); i += 3) {
        const auto id = read_uint32(pieces[i]);
        if (!id) break;
        out.push_back(PermissionInfo{*id, pieces[i + 1], pieces[i + 2]});
    }
    // A last id without name and description, or a bad id in the last incomplete group, ends
    // the list as well: nothing more to do.
    return out;
}

std::string encode_group_end_ids(const std::vector<std::int32_t>& ids) {
    std::string out;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i != 0) out.push_back(':');
        // Written as unsigned because read_uint32 takes no minus sign: -1 is stored as 4294967295
        // and reads back as that number.
        out += std::to_string(static_cast<std::uint32_t>(ids[i]));
    }
    return out;
}

std::vector<std::uint32_t> decode_group_end_ids(std::string_view text) {
    std::vector<std::uint32_t> out;
    for (const std::string& piece : split(text)) {
        const auto id = read_uint32(piece);
        if (!id) break;
        out.push_back(*id);
    }
    return out;
}

std::string key_of(std::uint64_t build, std::string_view server_unique_id) {
    // store and load both return at once for an empty key, so a caller can pass this result on
    // unchecked.
    if (build == 0 || server_unique_id.empty()) return {};
    return std::to_string(build) + ":" + strings::hex_lower(server_unique_id);
}

SecondsClock system_seconds() {
    return [] {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
}

namespace {

void drop_expired(SettingsDatabase& database, std::int64_t now) {
    // The checked readers: a read that fails throws, the caller's transaction rolls back and
    // nothing is dropped (a failed read is no missing time).
    const auto expired = [&](const std::string& key) {
        const auto written = database.read_value(kTimeTable, key);
        if (!written) return true;
        try {
            // An age of exactly kKeepSeconds (7776000) is kept, one second more is dropped. Text
            // that is no number makes stoll throw and counts as expired.
            return now - std::stoll(written->as_text()) > kKeepSeconds;
        } catch (const std::exception&) {
            return true;
        }
    };
    // Keys are gathered from all three tables, since a key may have a row in one and none in the
    // others.
    std::vector<std::string> keys = database.read_keys(kListTable);
    for (std::string& key : database.read_keys(kEndIdTable)) keys.push_back(std::move(key));
    for (std::string& key : database.read_keys(kTimeTable)) keys.push_back(std::move(key));
    // std::unique removes only neighbouring duplicates, so the keys must be sorted first.
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    for (const std::string& key : keys) {
        if (key.empty() || !expired(key)) continue;
        database.remove_value(kListTable, key);
        database.remove_value(kEndIdTable, key);
        database.remove_value(kTimeTable, key);
    }
}

}  // namespace

void store(const std::string& key, const PermissionCatalogue& catalogue, const SecondsClock& now) {
    SettingsDatabase* database = get_settings_database();
    if (key.empty()) return;
    if (!database) {
        app_log(spdlog::level::err, "Settings: cannot write {}: no settings database", kListTable);
        return;
    }
    // One clock reading serves both the time row and the sweep, so the key being stored has age 0
    // there once its time row is written.
    const std::int64_t seconds = now();
    write_settings_value(*database, kListTable, key, encode_definitions(catalogue.definitions));
    write_settings_value(*database, kEndIdTable, key, encode_group_end_ids(catalogue.group_end_ids));
    write_settings_value(*database, kTimeTable, key, std::to_string(seconds));
    // The new rows are written before this transaction opens, so a sweep that throws undoes only
    // its own removals; the error is logged and does not reach the caller.
    try {
        SettingsDatabaseTX tx(*database);
        drop_expired(*database, seconds);
        tx.commit();
    } catch (const std::exception& error) {
        app_log(spdlog::level::err, "Settings: cannot drop old permission lists: {}", error.what());
    }
}

std::optional<CachedCatalogue> load(const std::string& key) {
    if (key.empty()) return std::nullopt;
    const auto list = read_settings_json_blob(kListTable, key);
    if (!list) return std::nullopt;
    const auto end_ids = read_settings_json_blob(kEndIdTable, key);
    if (!end_ids) return std::nullopt;
    return CachedCatalogue{decode_definitions(*list), decode_group_end_ids(*end_ids)};
}

}  // namespace com::corvelant::client::ui::permission_cache
