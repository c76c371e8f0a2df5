// Reading and writing one text value of a settings table, as the page functions of several
// families do (json blobs, server, audio and permission settings). Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

class SettingsDatabase;

// The non-empty text (or blob read as text) stored under key in table; nothing when the table
// or the row is missing, the value is NULL or empty, or on any database error.
std::optional<std::string> read_settings_json_blob(SettingsDatabase& database, std::string_view table,
                                                   std::string_view key);

// Stores value as text under key in table (replacing a row or adding one, the table registered
// when new) inside one transaction. A database error (a database that stayed busy among them)
// is logged at error level and the transaction is rolled back: false, with what went wrong in
// `error` when given.
bool write_settings_value(SettingsDatabase& database, std::string_view table, std::string_view key,
                          std::string_view value, std::string* error = nullptr);

// The same on the database of the process-wide slot; without one, reading gives nothing and
// writing logs an error.
std::optional<std::string> read_settings_json_blob(std::string_view table, std::string_view key);
bool write_settings_value(std::string_view table, std::string_view key, std::string_view value,
                          std::string* error = nullptr);
