// Opening the settings file, its lock, its backup and its schema migration.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include "app_logger/app_logger.h"
#include "settings_db/settings_database.h"

namespace fs = std::filesystem;

namespace {

// The tables that the step to version 4 drops (names compare without case).
const char* const kDroppedAtVersion4[] = {"AccountData",     "ChatMessages", "General",  "ProtobufItems",
                                          "RevocationList",  "CV3Tables",    "groupEndIDs", "json_blobs",
                                          "permissionLists", "updates"};

void print_open_error(const char* error, const fs::path& path) {
    std::printf("%s for %s\n", error, path.c_str());
    std::fflush(stdout);
}

// Creates an empty file with mode 0600 unless something exists at the path.
void create_private_file(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
}

}  // namespace

namespace {

// open_settings_file's work; on failure `code` is SQLite's primary code (SQLITE_ERROR for an
// error that carries none) and `error` its text.
std::unique_ptr<SQLite::Database> open_settings_file_coded(const fs::path& folder, const std::string& vfs, int& code,
                                                           std::string& error) {
    const fs::path path = folder / "settings.db";
    try {
        create_private_file(path);
        auto db = std::make_unique<SQLite::Database>(path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE,
                                                     /*busy_timeout_ms=*/0, vfs);
        // Debian's SQLite defaults to normal locking; exclusive mode keeps the lock that the
        // next statement takes until the connection closes.
        db->exec("PRAGMA locking_mode=EXCLUSIVE");
        db->exec("BEGIN EXCLUSIVE; END");
        code = SQLITE_OK;
        return db;
    } catch (const SQLite::Exception& e) {
        code = e.getErrorCode() & 0xFF;
        if (code == SQLITE_OK) code = SQLITE_ERROR;
        error = e.what();
    } catch (const std::exception& e) {
        code = SQLITE_ERROR;
        error = e.what();
    }
    print_open_error(error.c_str(), path);
    return nullptr;
}

// The codes of a file that can be read but not written: a read-only or full file system, or no
// permission.
bool cannot_write(int code) {
    return code == SQLITE_READONLY || code == SQLITE_CANTOPEN || code == SQLITE_FULL || code == SQLITE_IOERR ||
           code == SQLITE_PERM;
}

int primary_code(const std::exception& e) {
    const auto* sqlite = dynamic_cast<const SQLite::Exception*>(&e);
    const int code = sqlite ? (sqlite->getErrorCode() & 0xFF) : SQLITE_ERROR;
    return code == SQLITE_OK ? SQLITE_ERROR : code;
}

// "YYYYMMDD-HHMMSS" in UTC.
std::string utc_stamp(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm parts{};
    ::gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &parts);
    return text;
}

}  // namespace

std::unique_ptr<SQLite::Database> open_settings_file(const fs::path& folder, const std::string& vfs) {
    int code = SQLITE_OK;
    std::string error;
    return open_settings_file_coded(folder, vfs, code, error);
}

bool SettingsDatabase::open(const fs::path& data_folder) {
    OpLock lock(*this, OpLock::Wait::unbounded);
    std::string error;
    return open_locked(data_folder, error) == SQLITE_OK;
}

SettingsOpenResult SettingsDatabase::open_or_recover(const fs::path& data_folder) {
    OpLock lock(*this, OpLock::Wait::unbounded);
    SettingsOpenResult result;
    int code = open_locked(data_folder, result.error);
    if (code == SQLITE_NOTADB || code == SQLITE_CORRUPT) {
        // Kept, never deleted: what the user stored may still be recovered from it by hand.
        const std::string damaged_error = result.error;
        fs::path aside = path_.string() + ".damaged-" + utc_stamp(clock_.wall_now());
        std::error_code exists_error;
        for (int n = 2; fs::exists(aside, exists_error); ++n)
            aside = path_.string() + ".damaged-" + utc_stamp(clock_.wall_now()) + "-" + std::to_string(n);
        std::error_code moved;
        fs::rename(path_, aside, moved);
        if (moved) {
            result.outcome = SettingsOpenOutcome::unusable;
            result.error = damaged_error + "; it could not be moved aside: " + moved.message();
            app_log(spdlog::level::err, "Settings: {} is damaged ({}) and could not be moved aside: {}",
                    path_.string(), damaged_error, moved.message());
            return result;
        }
        // A journal left beside it belongs to the damaged file, not to the fresh one.
        for (const char* suffix : {"-journal", "-wal", "-shm"}) {
            std::error_code ignored;
            if (fs::exists(path_.string() + suffix, ignored))
                fs::rename(path_.string() + suffix, aside.string() + suffix, ignored);
        }
        app_log(spdlog::level::err, "Settings: {} is damaged ({}); it was kept as {} and a fresh file was made",
                path_.string(), damaged_error, aside.string());
        result.moved_aside = aside;
        result.error = damaged_error;
        std::string fresh_error;
        code = open_locked(data_folder, fresh_error);
        if (code != SQLITE_OK) result.error = fresh_error;
    }
    std::string memory_error;
    if (code == SQLITE_OK) {
        result.outcome = SettingsOpenOutcome::opened;
    } else if (code == SQLITE_BUSY || code == SQLITE_LOCKED) {
        result.outcome = SettingsOpenOutcome::locked;
    } else if (cannot_write(code) && result.moved_aside.empty() && open_in_memory_locked(memory_error)) {
        // A read-only or full folder: the program still starts, on a copy that is never saved.
        result.outcome = SettingsOpenOutcome::opened;
        unsaved_reason_ = "the settings file " + path_.string() + " cannot be written (" + result.error +
                          "); changes last until the program ends";
        app_log(spdlog::level::err, "Settings: {}", unsaved_reason_);
    } else {
        if (!memory_error.empty()) result.error += "; nor can it be copied: " + memory_error;
        result.outcome = SettingsOpenOutcome::unusable;
        app_log(spdlog::level::err, "Settings: {} cannot be used: {}", path_.string(), result.error);
    }
    return result;
}

bool SettingsDatabase::close() {
    if (tx_owner_.load() == std::this_thread::get_id()) {
        close_locked();
        return true;
    }
    // Bounded as every other wait, so that a holder stalled in its commit does not stall the
    // quit as well; the connection is not freed under the holder, which closes it as it lets go.
    std::unique_lock<std::timed_mutex> lock(mutex_, std::defer_lock);
    if (!lock_within_bound(lock)) {
        std::lock_guard<std::mutex> guard(close_mutex_);
        if (!lock.try_lock()) {
            close_pending_ = true;
            app_log(spdlog::level::err,
                    "Settings: the database stayed busy at its close; the operation that holds it closes it as it "
                    "ends");
            return false;
        }
        count_hold();
    }
    close_locked();
    lock.release();
    release_mutex();  // a second close that gave up meanwhile is done with this one
    return true;
}

void SettingsDatabase::close_locked() {
    if (db_ && in_transaction_) {
        try {
            db_->exec("ROLLBACK");
        } catch (const std::exception&) {
        }
        in_transaction_ = false;
    }
    close_connection();
}

int SettingsDatabase::open_locked(const fs::path& data_folder, std::string& error) {
    path_ = data_folder / "settings.db";
    close_connection();
    int code = SQLITE_OK;
    db_ = open_settings_file_coded(data_folder, vfs_, code, error);
    if (!db_) return code;
    return prepare_schema_locked(error, /*in_memory=*/false);
}

bool SettingsDatabase::open_in_memory_locked(std::string& error) {
    close_connection();
    try {
        db_ = std::make_unique<SQLite::Database>(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        std::error_code missing;
        if (fs::exists(path_, missing)) {
            sqlite3* file = nullptr;
            int rc = sqlite3_open_v2(path_.c_str(), &file, SQLITE_OPEN_READONLY, vfs_.empty() ? nullptr : vfs_.c_str());
            if (rc == SQLITE_OK) {
                sqlite3_backup* job = sqlite3_backup_init(db_->getHandle(), "main", file, "main");
                rc = job ? sqlite3_backup_step(job, -1) : sqlite3_errcode(db_->getHandle());
                const int finish = job ? sqlite3_backup_finish(job) : SQLITE_OK;
                if (rc == SQLITE_DONE) rc = finish;
                if (rc != SQLITE_OK) error = sqlite3_errmsg(job ? file : db_->getHandle());
            } else {
                error = sqlite3_errstr(rc);
            }
            sqlite3_close(file);
            if (rc != SQLITE_OK) {
                close_connection();
                return false;
            }
        }
    } catch (const std::exception& e) {
        error = e.what();
        close_connection();
        return false;
    }
    return prepare_schema_locked(error, /*in_memory=*/true) == SQLITE_OK;
}

int SettingsDatabase::prepare_schema_locked(std::string& error, bool in_memory) {
    {
        std::lock_guard<std::mutex> lock(handle_mutex_);
        handle_ = db_->getHandle();
    }
    try {
        const bool has_registry = table_exists(kRegistry);
        const int version = db_->execAndGet("PRAGMA user_version").getInt();
        if (version > kSchemaVersion) {
            // A later program's file: migrating it "down" would drop what that program stored.
            error = "schema version " + std::to_string(version) + " is newer than this program's " +
                    std::to_string(kSchemaVersion);
            print_open_error(error.c_str(), path_);
            close_connection();
            return SQLITE_ERROR;
        }
        // A copy in memory changes nothing on the disk: the file needs no backup.
        if (version < kSchemaVersion && !in_memory && !backup_before_migration(version)) {
            error = "cannot back up before migration";
            close_connection();
            return SQLITE_CANTOPEN;
        }
        // One transaction: a file that fails half-way (damaged, full disk) keeps its old content.
        db_->exec("BEGIN");
        in_transaction_ = true;
        if (!has_registry) {
            db_->exec(std::string("CREATE TABLE ") + kRegistry +
                      " (key varchar NOT NULL UNIQUE,timestamp integer unsigned NOT NULL)");
            db_->exec(std::string("CREATE INDEX index_") + kRegistry + "_key ON " + kRegistry + " (key)");
        }
        const bool result = write_check_locked();
        if (version != kSchemaVersion) migrate(version);
        db_->exec("PRAGMA user_version = " + std::to_string(kSchemaVersion));
        db_->exec("COMMIT");
        in_transaction_ = false;
        if (!result) {
            error = "the settings file cannot be written";
            return SQLITE_READONLY;
        }
        return SQLITE_OK;
    } catch (const std::exception& e) {
        error = e.what();
        const int code = primary_code(e);
        print_open_error(e.what(), path_);
        if (in_transaction_) {
            try {
                db_->exec("ROLLBACK");
            } catch (const std::exception&) {
            }
            in_transaction_ = false;
        }
        close_connection();
        return code;
    }
}

void SettingsDatabase::migrate(int version) {
    if (version < 2) db_->exec("DROP TABLE IF EXISTS ChatMessages");
    if (version < 3) {
        try {
            db_->exec("ALTER TABLE ChatMessages ADD message_type INTEGER");
            db_->exec("UPDATE ChatMessages SET message_type = 1");
        } catch (const std::exception&) {
        }
    }
    if (version < 4) {
        for (const char* table : kDroppedAtVersion4) {
            try {
                db_->exec(std::string("DROP TABLE IF EXISTS ") + table);
            } catch (const std::exception&) {
            }
        }
    }
}

// Copies the file through this connection (a second descriptor on it, once closed, would drop
// the process's lock) when the migration is about to drop a table it holds.
bool SettingsDatabase::backup_before_migration(int version) {
    bool holds_dropped = false;
    for (const char* table : kDroppedAtVersion4) holds_dropped = holds_dropped || table_exists(table);
    if (!holds_dropped) return true;

    const fs::path backup = path_.string() + ".v" + std::to_string(version) + ".bak";
    std::error_code ignored;
    fs::remove(backup, ignored);
    create_private_file(backup);
    sqlite3* target = nullptr;
    int rc = sqlite3_open_v2(backup.c_str(), &target, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_backup* job = sqlite3_backup_init(target, "main", db_->getHandle(), "main");
        if (job) {
            rc = sqlite3_backup_step(job, -1);
            const int finish = sqlite3_backup_finish(job);
            if (rc == SQLITE_DONE) rc = finish;
        } else {
            rc = sqlite3_errcode(target);
        }
    }
    const std::string error = target ? sqlite3_errmsg(target) : sqlite3_errstr(rc);
    sqlite3_close(target);
    ::chmod(backup.c_str(), 0600);
    if (rc != SQLITE_OK) {
        print_open_error(("cannot back up before migration: " + error).c_str(), path_);
        fs::remove(backup, ignored);
        return false;
    }
    app_log(spdlog::level::info, "Settings: version {} file backed up as {}", version, backup.string());
    return true;
}
