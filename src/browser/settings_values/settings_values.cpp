/*
 * Reads and writes one text value on top of the settings database, turning its exceptions into an
 * empty result or false. The overloads without a database argument fetch the process-wide one,
 * deal with a null pointer and forward to the others.
 */
#include "settings_values/settings_values.h"

#include <exception>

#include "app_logger/app_logger.h"
#include "settings_db/settings_database.h"

std::optional<std::string> read_settings_json_blob(SettingsDatabase& database, std::string_view table,
                                                   std::string_view key) {
    try {
        // Asked first because select_row throws on a database error, which get_value would answer
        // with nullopt, leaving nothing to log.
        if (!database.select_row(table, key)) return std::nullopt;
    } catch (const std::exception& e) {
        app_log(spdlog::level::err, "Settings: cannot read {}: {}", table, e.what());
        return std::nullopt;
    }
    // A separate call outside any transaction: a row removed in between simply reads as nullopt.
    auto value = database.get_value(table, key);
    if (!value || value->empty()) return std::nullopt;
    return value;
}

bool write_settings_value(SettingsDatabase& database, std::string_view table, std::string_view key,
                          std::string_view value, std::string* error) {
    try {
        // Transactions do not nest, so a caller already holding one on this thread gets false.
        // Built inside the try, so a busy database is reported the same way.
        SettingsDatabaseTX tx(database);
        // An exception leaving this block rolls the transaction back.
        if (database.select_row(table, key))
            database.set_value(table, key, SettingsValue::text(std::string(value)));
        else
            database.insert_value(table, key, SettingsValue::text(std::string(value)));
        tx.commit();
        return true;
    } catch (const std::exception& e) {
        app_log(spdlog::level::err, "Settings: cannot write {}: {}", table, e.what());
        // Written only on failure; after a success the caller's string is unchanged.
        if (error) *error = e.what();
        return false;
    }
}

std::optional<std::string> read_settings_json_blob(std::string_view table, std::string_view key) {
    SettingsDatabase* database = get_settings_database();
    if (!database) return std::nullopt;
    return read_settings_json_blob(*database, table, key);
}

bool write_settings_value(std::string_view table, std::string_view key, std::string_view value, std::string* error) {
    SettingsDatabase* database = get_settings_database();
    if (!database) {
        app_log(spdlog::level::err, "Settings: cannot write {}: no settings database", table);
        if (error) *error = "no settings database";
        return false;
    }
    return write_settings_value(*database, table, key, value, error);
}
