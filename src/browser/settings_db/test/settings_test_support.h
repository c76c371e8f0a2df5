// Helpers of the settings-file tests: a fresh data folder, raw access to the file once the
// database object has closed it, and writing files of older versions.
#pragma once

#include <sqlite3.h>
#include <sys/stat.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "clock/fake_clock.h"
#include "settings_db/settings_database.h"
#include "tempdir/temp_dir.h"

namespace settings_test {

// Runs `sql` on the file with a connection of its own; returns the first column of every row
// (or of column `column`) as text ("NULL" for NULL).
inline std::vector<std::string> raw(const std::string& path, const std::string& sql, int column = 0) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + path);
    }
    std::vector<std::string> rows;
    sqlite3_stmt* st = nullptr;
    const char* tail = sql.c_str();
    while (*tail) {
        if (sqlite3_prepare_v2(db, tail, -1, &st, &tail) != SQLITE_OK) {
            const std::string error = sqlite3_errmsg(db);
            sqlite3_close(db);
            throw std::runtime_error(error);
        }
        if (!st) break;
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            const auto* text = sqlite3_column_text(st, column);
            rows.push_back(text ? reinterpret_cast<const char*>(text) : "NULL");
        }
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE) {
            const std::string error = sqlite3_errmsg(db);
            sqlite3_close(db);
            throw std::runtime_error(error);
        }
    }
    sqlite3_close(db);
    return rows;
}

inline std::vector<std::string> tables(const std::string& path) {
    return raw(path, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
}

inline int user_version(const std::string& path) { return std::stoi(raw(path, "PRAGMA user_version").at(0)); }

inline unsigned mode_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
}

class Fixture {
public:
    Fixture() : clock(std::chrono::system_clock::time_point(std::chrono::seconds(1700000000))) {}

    std::string file() const { return dir.file("settings.db"); }
    SettingsDatabase& open() {
        db = std::make_unique<SettingsDatabase>(clock);
        if (!db->open(dir.path())) throw std::runtime_error("open failed");
        return *db;
    }
    void close() { db.reset(); }

    cvtest::TempDir dir;
    FakeClock clock;
    std::unique_ptr<SettingsDatabase> db;
};

}  // namespace settings_test
