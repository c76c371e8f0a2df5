#include "database/Database_Manager.h"

#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <utility>

#include "asyncfile/file_ops.h"
#include "database/Database_Row.h"
#include "crypto/Crypto_Provider.h"
#include "corvelant_common_lib/src/encryption/base64.h"
#include "messenger_client_lib/src/lib/errors/Client_Error_Category.h"
#include "client_errors.pb.h"

namespace com::corvelant::messenger::lib::database {
namespace {

// Subkey 1 of the account's local key under this context seals own secrets in the file.
constexpr uint64_t kSealingSubkeyId = 1;
constexpr char kSealingContext[crypto_kdf_CONTEXTBYTES + 1] = "dbsealv1";
// Files SQLite keeps beside an account file: the write-ahead log and its index, and the rollback
// journal of a file last written in that mode.
constexpr const char* kCompanionSuffixes[] = {"-wal", "-journal", "-shm"};
// The _Metadata key of a kept file whose unsent messages are still to be carried in, before its name.
constexpr const char* kCarryOverKey = "carry_over:";
// Beside "<name>.db": the kept file's name part and its carry-over marker's, each followed by the
// same "<seconds>[-n]".
constexpr const char* kReplacedPart = ".replaced-";
constexpr const char* kCarryMarkerPart = ".to-carry-";

std::string first_text(sqlite3_stmt* statement) {
    const unsigned char* text = sqlite3_column_text(statement, 0);
    return text ? reinterpret_cast<const char*>(text) : "";
}

// "<seconds>[-n]": what set_aside appends after the reason.
bool is_aside_suffix(const std::string& suffix) {
    return !suffix.empty() && std::all_of(suffix.begin(), suffix.end(), [](char c) {
        return (c >= '0' && c <= '9') || c == '-';
    });
}

bool exists_no_follow(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

std::string folder_of(const std::string& path) { return std::filesystem::path(path).parent_path().string(); }

}  // namespace

Database_Manager::Database_Manager(std::string data_folder, crypto::I_Hash_Engine* name_hash)
    : data_folder_(std::move(data_folder)),
      name_hash_(name_hash),
      logger_("Database_Manager"),
      database_(std::make_unique<Database>()) {
    std::filesystem::create_directory(data_folder_);
}

Database_Manager::~Database_Manager() {
    (void)close_account();
    database_->wipe_sealing_key();
}

std::string Database_Manager::get_database_path(const std::string& account_id) const {
    auto& engine = name_hash_ ? *name_hash_
                              : crypto::get_crypto_provider().get_database_name_hash_engine();
    const auto digest = engine.hash(crypto::Bytes(account_id.begin(), account_id.end())).hash;
    std::string name = corvenative_crypto::base64_encode(digest);
    name.erase(std::remove(name.begin(), name.end(), '+'), name.end());
    std::replace(name.begin(), name.end(), '/', '_');
    name.erase(std::remove(name.begin(), name.end(), '='), name.end());
    return (std::filesystem::path(data_folder_) / (name + ".db")).string();
}

bool Database_Manager::database_exists(const std::string& account_id) const {
    std::error_code ignored;
    return std::filesystem::exists(std::filesystem::symlink_status(get_database_path(account_id), ignored));
}

std::error_code Database_Manager::open_account(const std::string& account_id) {
    if (database_->is_open()) {
        return make_client_error_code(client_errors::ILLEGAL_STATE);
    }
    const bool existed = database_exists(account_id);
    // The file this open makes takes the place of the one this manager set aside last; that one
    // goes back should the new file not be made.
    std::string replacing;
    if (replaced_account_ == account_id) {
        if (!existed) replacing = replaced_file_;
        replaced_account_.clear();
        replaced_file_.clear();
    }
    bool made_anew = false;
    const std::error_code error = open_and_record(account_id, existed, made_anew);
    if (!error) {
        return {};
    }
    // Not left open: the next login opens the file again rather than finding it open.
    drop_connection();
    if (!replacing.empty()) {
        put_back(get_database_path(account_id), replacing);
    }
    return error;
}

std::error_code Database_Manager::open_and_record(const std::string& account_id, bool existed, bool& made_anew) {
    if (const auto error = do_open_database(account_id, made_anew)) {
        return error;
    }
    // Each kept file a marker names is recorded in the open file before anything else: the login
    // that opened it may end here, and whichever login comes next must still carry the kept
    // file's messages. A marker whose kept file is not there (the rename never happened, or was
    // undone) records nothing.
    std::vector<std::pair<std::string, std::string>> markers;
    if (const auto error = carry_markers(account_id, markers)) {
        return error;
    }
    for (const auto& [marker, kept] : markers) {
        if (!exists_no_follow(kept)) continue;
        const std::string name = std::filesystem::path(kept).filename().string();
        if (const auto error = database_->set_metadata(std::string(kCarryOverKey) + name, name)) {
            Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
                << "Failed to record the carry-over of " << name << ": " << error.value();
            return error;
        }
    }
    if (!existed || made_anew) {
        Log_Line(logger_, __FILE__, __LINE__, LOG_INFO) << "Writing current version";
        if (const auto error =
                database_->set_metadata("version", std::to_string(kCurrentSchemaVersion))) {
            return error;
        }
    }
    // The rows are committed: the markers may go. None outlives an open that succeeds, so none
    // records again a kept file whose messages a later login carried.
    for (const auto& [marker, kept] : markers) {
        if (const int error = cvplatform::removeFile(marker); error != 0 && error != ENOENT) {
            Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
                << "Failed to remove the carry-over marker " << std::filesystem::path(marker).filename().string()
                << ": " << std::generic_category().message(error);
            return make_client_error_code(client_errors::ILLEGAL_STATE);
        }
    }
    if (!markers.empty()) {
        if (const int folder_error = cvplatform::syncFolder(data_folder_)) {
            Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
                << "Failed to sync the folder after removing carry-over markers: " << folder_error;
        }
    }
    return {};
}

void Database_Manager::drop_connection() {
    if (!database_->is_open()) return;
    database_->set_connection(nullptr);
    connection_.reset();
    database_->wipe_sealing_key();
}

std::error_code Database_Manager::carry_markers(const std::string& account_id,
                                                std::vector<std::pair<std::string, std::string>>& found) {
    found.clear();
    const std::string path = get_database_path(account_id);
    const std::string prefix = std::filesystem::path(path).filename().string() + kCarryMarkerPart;
    std::error_code error;
    for (std::filesystem::directory_iterator it(data_folder_, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string suffix = name.substr(prefix.size());
        if (!is_aside_suffix(suffix)) continue;
        found.emplace_back(it->path().string(), path + kReplacedPart + suffix);
    }
    if (error) {
        Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
            << "Failed to look for carry-over markers: " << error.message();
        return make_client_error_code(client_errors::ILLEGAL_STATE);
    }
    std::sort(found.begin(), found.end());
    return {};
}

std::string Database_Manager::carry_marker_of(const std::string& path, const std::string& kept) {
    const std::string prefix = path + kReplacedPart;
    if (kept.compare(0, prefix.size(), prefix) != 0) return std::string();
    return path + kCarryMarkerPart + kept.substr(prefix.size());
}

void Database_Manager::put_back(const std::string& path, const std::string& kept) {
    const std::string kept_name = std::filesystem::path(kept).filename().string();
    const std::string marker = carry_marker_of(path, kept);
    // A kept file with companions of its own stays kept (they cannot go back without a moment in
    // which they lie beside the wrong file); so does one whose marker is not on the disk.
    for (const char* suffix : kCompanionSuffixes) {
        if (exists_no_follow(kept + suffix)) {
            Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
                << "The replaced database " << kept_name << " stays kept: it has its " << suffix;
            return;
        }
    }
    if (marker.empty() || !exists_no_follow(marker)) {
        Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
            << "The replaced database " << kept_name << " stays kept: its carry-over is not marked";
        return;
    }
    // The new file's companions first: a log left behind would be read into the old file.
    for (const char* suffix : kCompanionSuffixes) {
        if (const int error = cvplatform::removeFile(path + suffix); error != 0 && error != ENOENT) {
            Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
                << "The replaced database " << kept_name << " stays kept: the new file's " << suffix
                << " does not go: " << std::generic_category().message(error);
            return;
        }
    }
    // One step from the new file to the old: the name holds one or the other.
    if (const int error = cvplatform::renameFile(kept, path)) {
        Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
            << "The replaced database " << kept_name << " stays kept: " << std::generic_category().message(error);
        return;
    }
    if (const int folder_error = cvplatform::syncFolder(data_folder_)) {
        Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
            << "Failed to sync the folder of the database put back: " << folder_error;
    }
    // A marker left behind names no kept file: the next open removes it.
    (void)cvplatform::removeFile(marker);
    (void)cvplatform::syncFolder(data_folder_);
    Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
        << "The new database could not be made; the replaced one is the account's again";
}

std::error_code Database_Manager::do_open_database(const std::string& account_id) {
    bool made_anew = false;
    return do_open_database(account_id, made_anew);
}

std::error_code Database_Manager::do_open_database(const std::string& account_id, bool& made_anew) {
    const std::string path = get_database_path(account_id);
    made_anew = false;
    for (;;) {
        sqlite3* raw = nullptr;
        const int rc = sqlite3_open(path.c_str(), &raw);
        std::unique_ptr<sqlite3, Connection_Closer> opened(raw);
        if (rc != SQLITE_OK) {
            Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING) << "Failed to open sqlite database: " << rc;
            return make_client_error_code(client_errors::ILLEGAL_STATE);
        }
        // SQLite reads the file at the first statement: this is where a file that is not a
        // database, or is damaged, shows.
        const int probe = sqlite3_exec(raw, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
        if (probe != SQLITE_OK) {
            opened.reset();
            const int primary = probe & 0xff;
            Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING) << "Failed to read sqlite database: " << probe;
            // Only a file SQLite calls foreign or damaged is set aside; a busy, unreadable or
            // otherwise failing one stays as it is for a later attempt.
            if (made_anew || (primary != SQLITE_NOTADB && primary != SQLITE_CORRUPT)) {
                return make_client_error_code(client_errors::ILLEGAL_STATE);
            }
            if (!move_aside(path)) {
                return make_client_error_code(client_errors::ILLEGAL_STATE);
            }
            made_anew = true;
            continue;
        }
        Log_Line(logger_, __FILE__, __LINE__, LOG_INFO) << "Opened sqlite database: " << rc;
        connection_ = std::move(opened);
        database_->set_connection(connection_.get());
        use_write_ahead_log();
        if (const auto error = database_->create_metadata_table()) {
            // Not left open: the next login opens the file again rather than finding it open.
            database_->set_connection(nullptr);
            connection_.reset();
            return error;
        }
        return {};
    }
}

bool Database_Manager::move_aside(const std::string& path) {
    const std::string aside = set_aside(path, "damaged");
    if (aside.empty()) return false;
    Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
        << "The database is not a database or is damaged; it is kept as "
        << std::filesystem::path(aside).filename().string() << " and the account is set up anew";
    return true;
}

std::string Database_Manager::free_aside_name(const std::string& path, const char* why) const {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    const std::string base = path + "." + why + "-" + std::to_string(seconds);
    std::string aside = base;
    for (int n = 2; exists_no_follow(aside); ++n) {
        aside = base + "-" + std::to_string(n);
    }
    return aside;
}

std::string Database_Manager::set_aside(const std::string& path, const char* why) {
    const std::string aside = free_aside_name(path, why);
    return rename_aside(path, aside, why) ? aside : std::string();
}

bool Database_Manager::rename_aside(const std::string& path, const std::string& aside, const char* why) {
    // The companions go with the file: a log left behind would be read into the new file.
    for (const char* suffix : kCompanionSuffixes) {
        std::error_code error;
        if (!std::filesystem::exists(std::filesystem::symlink_status(path + suffix, error))) continue;
        std::filesystem::rename(path + suffix, aside + suffix, error);
        if (error) {
            Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
                << "Failed to set aside the " << why << " database's " << suffix << ": " << error.message();
            return false;
        }
    }
    std::error_code error;
    std::filesystem::rename(path, aside, error);
    if (error) {
        Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
            << "Failed to set aside the " << why << " database: " << error.message();
        return false;
    }
    // The new name on the disk before a new file takes the old one's.
    if (const int folder_error = cvplatform::syncFolder(folder_of(path))) {
        Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
            << "Failed to sync the folder of the set-aside database: " << folder_error;
    }
    return true;
}

void Database_Manager::use_write_ahead_log() {
    // A commit appends its pages to "<file>-wal" and syncs that once before it returns (FULL), so
    // every commit is durable; checkpoints and the close bring the file itself up to date. A file
    // written in the rollback-journal mode changes mode here, after SQLite has rolled back any
    // transaction a crash left in its journal. Where the file system offers no shared memory the
    // file keeps the rollback journal, which is as durable.
    std::string mode;
    const auto error = database_->do_select_query(
        "PRAGMA journal_mode=WAL", [&mode](sqlite3_stmt* statement) { mode = first_text(statement); });
    if (error || mode != "wal") {
        Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
            << "Keeping the journal mode: " << (error ? "error " + std::to_string(error.value()) : mode);
    }
    if (!database_->execute_query("PRAGMA synchronous=FULL")) {
        Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING) << "Failed to set full syncs";
    }
}

std::error_code Database_Manager::close_account() {
    if (!database_->is_open()) {
        return {};
    }
    if (!database_->execute_query("VACUUM")) {
        Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING) << "Failed to vacuum";
    }
    // Every committed page into the file itself and the log emptied: once closed, the file alone
    // is whole (SQLite removes the emptied log and its index at the close).
    int busy = 1;
    const auto checkpointed =
        database_->do_select_query("PRAGMA wal_checkpoint(TRUNCATE)",
                                   [&busy](sqlite3_stmt* statement) { busy = sqlite3_column_int(statement, 0); });
    if (checkpointed || busy != 0) {
        Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING) << "Failed to checkpoint";
    }
    const int rc = sqlite3_close(connection_.get());
    Log_Line(logger_, __FILE__, __LINE__, LOG_INFO) << "Closed sqlite db: " << rc;
    if (rc != SQLITE_OK) {
        Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING) << "Failed to close sqlite db: " << rc;
        return make_client_error_code(client_errors::ILLEGAL_STATE);
    }
    (void)connection_.release();
    database_->set_connection(nullptr);
    database_->wipe_sealing_key();
    return {};
}

std::error_code Database_Manager::delete_database(const std::string& account_id) {
    if (database_->is_open()) {
        if (const auto error = close_account()) {
            return error;
        }
    }
    const std::string path = get_database_path(account_id);
    // The companions go first: none of the account's data may outlive its file, and a log left
    // without its file could be read into a new file of the same name.
    for (const char* suffix : kCompanionSuffixes) {
        std::error_code error;
        std::filesystem::remove(path + suffix, error);
        if (error) {
            Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
                << "Failed to delete " << suffix << ": " << error.message();
            return make_client_error_code(client_errors::ILLEGAL_STATE);
        }
    }
    if (!std::filesystem::remove(path)) {
        return make_client_error_code(client_errors::NOT_FOUND);
    }
    return {};
}

std::error_code Database_Manager::set_aside_for_replacement(const std::string& account_id) {
    if (database_->is_open()) {
        if (const auto error = close_account()) {
            return error;
        }
    }
    if (!database_exists(account_id)) {
        return {};
    }
    // Closed, the file alone holds every committed row: it is kept whole under a name of its own.
    const std::string path = get_database_path(account_id);
    const std::string aside = free_aside_name(path, "replaced");
    // The carry-over is on the disk before the rename: whatever ends this run between the rename
    // and the new file's row (a full disk, the program, the power), the next open of the account
    // finds the marker and records the kept file.
    const std::string marker = carry_marker_of(path, aside);
    int marker_error = 0;
    uint64_t ignored_size = 0;
    if (!cvplatform::OpenFile::open(marker, cvplatform::FileAccess::write, cvplatform::FileCreate::create_always,
                                    marker_error, ignored_size)) {
        Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
            << "Failed to mark the carry-over; the database stays: " << std::generic_category().message(marker_error);
        return make_client_error_code(client_errors::ILLEGAL_STATE);
    }
    if (const int folder_error = cvplatform::syncFolder(data_folder_)) {
        Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
            << "Failed to sync the carry-over marker; the database stays: " << folder_error;
        (void)cvplatform::removeFile(marker);
        return make_client_error_code(client_errors::ILLEGAL_STATE);
    }
    if (!rename_aside(path, aside, "replaced")) {
        (void)cvplatform::removeFile(marker);
        (void)cvplatform::syncFolder(data_folder_);
        return make_client_error_code(client_errors::ILLEGAL_STATE);
    }
    Log_Line(logger_, __FILE__, __LINE__, LOG_INFO)
        << "The replaced database is kept as " << std::filesystem::path(aside).filename().string();
    replaced_account_ = account_id;
    replaced_file_ = aside;
    return {};
}

std::vector<std::string> Database_Manager::pending_carry_overs(const std::string& account_id) {
    std::vector<std::string> paths;
    if (!database_->is_open()) return paths;
    auto [error, names] = database_->select_query<std::string>(
        Database::format_query("SELECT value FROM _Metadata WHERE key GLOB '%q*' ORDER BY key LIMIT %d",
                               kCarryOverKey, kMaxPendingCarryOvers),
        [](const IDatabase_Row& row) { return row.get_string(0); });
    if (error) return paths;
    const std::filesystem::path own = get_database_path(account_id);
    const std::string prefix = own.filename().string() + ".replaced-";
    for (const auto& name : names) {
        // Only a kept file of this account, in the data folder: the row is read from a file.
        if (name.compare(0, prefix.size(), prefix) != 0 || name.find('/') != std::string::npos ||
            name.find('\\') != std::string::npos) {
            Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING) << "Ignored a carry-over row that names no kept file";
            continue;
        }
        paths.push_back((own.parent_path() / name).string());
    }
    return paths;
}

std::error_code Database_Manager::end_carry_over(const std::string& kept_path, const std::string& schema) {
    auto [error, tables] = database_->select_query<int>(
        Database::format_query("SELECT COUNT(*) FROM %q.sqlite_master WHERE name = '_Metadata'", schema),
        [](const IDatabase_Row& row) { return row.get_int(0); });
    if (error || tables.empty()) return make_client_error_code(client_errors::ILLEGAL_STATE);
    if (tables.front() != 0) {
        const auto copied = std::get<1>(database_->execute_statement(Database::format_query(
            "INSERT OR IGNORE INTO main._Metadata (key, value) SELECT key, value FROM %q._Metadata "
            "WHERE key GLOB '%q*'",
            schema, kCarryOverKey)));
        if (copied) return copied;
    }
    return drop_carry_over(kept_path);
}

std::error_code Database_Manager::drop_carry_over(const std::string& kept_path) {
    const std::string name = std::filesystem::path(kept_path).filename().string();
    return std::get<1>(database_->execute_statement(
        Database::format_query("DELETE FROM main._Metadata WHERE key = %Q", std::string(kCarryOverKey) + name)));
}

std::error_code Database_Manager::recreate_database(const std::string& account_id) {
    // The same account goes on in the new file: its sealing subkey outlives the close.
    const cvplatform::Secret_Bytes kept_key = database_->sealing_key_;
    if (const auto error = set_aside_for_replacement(account_id)) {
        return error;
    }
    const auto error = open_account(account_id);
    if (!error && !kept_key.empty()) {
        database_->set_sealing_key(kept_key);
    }
    return error;
}

bool Database_Manager::do_migration_if_necessary(const std::string& account_id) {
    std::error_code ignored;
    return do_migration_if_necessary(account_id, ignored);
}

bool Database_Manager::do_migration_if_necessary(const std::string& account_id, std::error_code& error) {
    error = {};
    const auto [version, needs_migration] = database_->get_version();
    if (!needs_migration) {
        return false;
    }
    Log_Line(logger_, __FILE__, __LINE__, LOG_INFO) << "Database wants a migration";
    if (version <= kHighestReplacedVersion) {
        error = recreate_database(account_id);
    }
    return true;
}

std::error_code Database_Manager::set_local_key(std::span<const uint8_t> local_key) {
    if (local_key.size() != crypto_kdf_KEYBYTES) {
        database_->wipe_sealing_key();
        return make_client_error_code(client_errors::ILLEGAL_STATE);
    }
    cvplatform::Secret_Bytes subkey(size_t{crypto_kdf_KEYBYTES});
    crypto_kdf_derive_from_key(subkey.data(), subkey.size(), kSealingSubkeyId, kSealingContext,
                               local_key.data());
    database_->set_sealing_key(std::move(subkey));
    return {};
}

}  // namespace com::corvelant::messenger::lib::database
