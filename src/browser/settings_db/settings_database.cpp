/*
 * Keeps key/value tables in one SQLite connection that several threads share, one operation at a
 * time. A public operation takes an OpLock, opens an AtomicWrite savepoint if it writes, and hands
 * over to a _locked method, which takes no lock and may therefore call its siblings. A
 * SettingsDatabaseTX holds the same mutex for its whole life and records its thread, whose
 * operations then pass without locking and join the transaction. Statements come from a cache
 * keyed by their SQL text. A registry table keeps a row with a timestamp for the tables created
 * here.
 */
#include "settings_db/settings_database.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include "app_logger/app_logger.h"

namespace {

// Points to the database without owning it: null until set, and whoever sets it must keep the
// object alive while others may still fetch it.
std::atomic<SettingsDatabase*> database_slot{nullptr};

// Table names are joined into SQL text; only plain identifiers are taken.
const std::string& checked_table(const std::string& table) {
    // The empty name is refused too; remove_value_locked relies on that when it passes a table
    // name on as a key.
    const bool plain = !table.empty() && std::all_of(table.begin(), table.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
    if (!plain) {
        app_log(spdlog::level::err, "Settings: refused table name \"{}\"", table);
        throw SQLite::Exception("invalid settings table name", SQLITE_MISUSE);
    }
    return table;
}

// Applied to keys on writes and on lookups alike, so "a\nb" is stored as "ab" and found under
// either spelling. List elements go through it because the line feed is their separator.
std::string without_line_feeds(std::string_view key) {
    std::string out(key);
    out.erase(std::remove(out.begin(), out.end(), '\n'), out.end());
    return out;
}

void bind_text(SQLite::Statement& st, const char* name, std::string_view text) {
    st.bind(name, std::string(text));  // as TEXT (the pointer-and-size overload binds a BLOB)
}

// The value text that insert_value stores for each tag.
std::string inserted_text(const SettingsValue& value) {
    switch (value.tag()) {
    case SettingsValue::Text:
        return value.as_text();
    case SettingsValue::TextList: {
        std::string out;
        // Each element ends with a line feed, the last one included: {"a\nb", "c"} becomes
        // "ab\nc\n".
        for (const auto& element : value.as_text_list()) out += without_line_feeds(element) + "\n";
        return out;
    }
    default:
        return {};
    }
}

// Binds :value the way set_value does for each tag.
void bind_set_value(SQLite::Statement& st, const SettingsValue& value) {
    switch (value.tag()) {
    case SettingsValue::Integer: st.bind(":value", value.as_integer()); break;
    case SettingsValue::Boolean: st.bind(":value", value.as_boolean() ? 1 : 0); break;
    case SettingsValue::Real: st.bind(":value", value.as_real()); break;
    case SettingsValue::Text: bind_text(st, ":value", value.as_text()); break;
    default: st.bind(":value"); break;  // NULL
    }
}

// Goes by the type SQLite holds for this row's value, not by the tag it was written with, so a
// round trip can change the tag.
SettingsValue column_value(const SQLite::Column& column) {
    switch (column.getType()) {
    case SQLITE_INTEGER: return SettingsValue::integer(column.getInt64());
    case SQLITE_FLOAT: return SettingsValue::real(column.getDouble());
    case SQLITE_TEXT: return SettingsValue::text(column.getString());
    case SQLITE_BLOB: {
        // The blob's memory belongs to the statement and lasts only until its next step or reset,
        // hence the copy into a vector.
        const auto* data = static_cast<const uint8_t*>(column.getBlob());
        return SettingsValue::bytes(std::vector<uint8_t>(data, data + column.getBytes()));
    }
    default: return SettingsValue::none();
    }
}

}  // namespace

// When this thread runs the open transaction it holds the mutex already, and locking a timed_mutex
// twice from one thread is undefined; the lock then stays empty and the destructor has nothing to
// release. Other threads cannot match tx_owner_, since a transaction stores its own thread's id
// there. On a timeout, Wait::throwing raises SettingsBusy, while Wait::answering leaves acquired()
// false for the caller to test before touching the database.
SettingsDatabase::OpLock::OpLock(SettingsDatabase& db, Wait wait) : db_(db) {
    if (db.tx_owner_.load() == std::this_thread::get_id()) return;
    lock_ = std::unique_lock<std::timed_mutex>(db.mutex_, std::defer_lock);
    if (wait == Wait::unbounded) {
        lock_.lock();
        db.count_hold();
        return;
    }
    if (db.lock_within_bound(lock_)) return;
    acquired_ = false;
    app_log(spdlog::level::err, "Settings: the database stayed busy; the operation is not done");
    if (wait == Wait::throwing) throw SettingsBusy("the settings database stayed busy");
}

// Makes a stuck holder cost one full wait instead of one for each caller. A waiter that reads hold
// 7 before waiting and still reads 7 after the bound records 7 as stalled; callers that then find
// hold 7 give up at once. If the number moved during the wait, the mutex was merely busy and
// nothing is recorded. The free case is tried first, so a stall recorded earlier does not matter
// once the mutex can be had.
bool SettingsDatabase::lock_within_bound(std::unique_lock<std::timed_mutex>& lock) {
    if (lock.try_lock()) {
        count_hold();
        return true;
    }
    const uint64_t holder = holds_.load();
    if (stalled_hold_.load() == holder) return false;  // it stalled an earlier wait and still holds
    const std::chrono::milliseconds bound = busy_wait_.load();
    if (lock.try_lock_for(bound)) {
        count_hold();
        return true;
    }
    // One holder throughout the whole bound: it counts as stalled until it lets go.
    if (holds_.load() == holder) stalled_hold_.store(holder);
    return false;
}

SettingsDatabase::OpLock::~OpLock() {
    if (!lock_.owns_lock()) return;
    // Detaches the mutex without unlocking it, because release_mutex must do the unlocking after
    // it has dealt with a pending close.
    lock_.release();
    db_.release_mutex();
}

// The calling thread must hold mutex_. The pending flag is tested and the mutex unlocked under one
// hold of close_mutex_, so a close requested under close_mutex_ cannot slip in between and be left
// waiting. The close itself runs before the unlock, while no other operation can use the
// connection.
void SettingsDatabase::release_mutex() {
    std::lock_guard<std::mutex> guard(close_mutex_);
    if (close_pending_) {
        close_pending_ = false;
        close_locked();
        app_log(spdlog::level::info, "Settings: the database is closed now that the operation that held it ended");
    }
    mutex_.unlock();
}

SettingsDatabase::SettingsDatabase(ShellClock& clock, std::string vfs) : clock_(clock), vfs_(std::move(vfs)) {}

SettingsDatabase::~SettingsDatabase() {
    // Under the operation lock, for as long as it takes: an operation still running on another
    // thread uses this object until it ends.
    OpLock lock(*this, OpLock::Wait::unbounded);
    close_locked();
}

// Outside a transaction the savepoint opens one and its release commits it; inside one it nests.
// That lets the same operation stand alone or be part of a SettingsDatabaseTX.
SettingsDatabase::AtomicWrite::AtomicWrite(SettingsDatabase& db) : db_(db) {
    // A failed statement can end the whole transaction (a full disk, an I/O error); a write after
    // it would otherwise start and commit a transaction of its own.
    if (db_.in_transaction_ && db_.tx_owner_.load() == std::this_thread::get_id() &&
        sqlite3_get_autocommit(db_.connection().getHandle()))
        throw SQLite::Exception("the settings transaction has ended after an error", SQLITE_ABORT);
    db_.connection().exec("SAVEPOINT settings_write");
}

void SettingsDatabase::AtomicWrite::commit() {
    db_.connection().exec("RELEASE settings_write");
    // Set only after the release succeeded: if that throws, the destructor still rolls back.
    done_ = true;
}

SettingsDatabase::AtomicWrite::~AtomicWrite() {
    if (done_ || !db_.db_) return;
    try {
        // ROLLBACK TO undoes the writes but leaves the savepoint open, so it must be released as
        // well. Within a transaction only this operation is undone: if the second of two set_value
        // calls fails, the first one's write stays pending.
        db_.db_->exec("ROLLBACK TO settings_write");
        db_.db_->exec("RELEASE settings_write");
    } catch (const std::exception&) {
        // A failed statement may have ended the whole transaction already.
    }
}

// Exactly one of cached and own is set: a cached statement is borrowed and marked in use, while an
// own one is finalized with this object.
SettingsDatabase::StatementUse::StatementUse(SettingsDatabase& db, CachedStatement* cached,
                                             std::unique_ptr<SQLite::Statement> own)
    : db_(db), cached_(cached), own_(std::move(own)), statement_(cached ? cached->statement.get() : own_.get()) {
    if (cached_) cached_->in_use = true;
    ++db_.statements_in_use_;
}

SettingsDatabase::StatementUse::~StatementUse() {
    --db_.statements_in_use_;
    if (!cached_) return;
    // A statement left unreset after a SELECT would keep its read open and could hold up a later
    // commit or DROP TABLE. tryReset reports failure by its result rather than by throwing, as a
    // destructor needs.
    statement_->tryReset();
    try {
        statement_->clearBindings();  // no key or value stays bound in the cache
    } catch (const std::exception&) {
    }
    cached_->in_use = false;
}

// Lends out the cached statement for this SQL, preparing it on first use. If the same text is
// already in use further up the call chain, the caller gets a private statement, since sharing
// would reset the outer one in the middle of its rows.
SettingsDatabase::StatementUse SettingsDatabase::statement(const std::string& sql) {
    auto it = statements_.find(sql);
    if (it != statements_.end() && it->second.in_use)
        return StatementUse(*this, nullptr, std::make_unique<SQLite::Statement>(connection(), sql));
    if (it == statements_.end()) {
        // Texts differ only by table name, and callers use a handful of tables; the bound keeps
        // a caller that invents names from growing the cache without end. Statements in use
        // further up the call chain must outlive the clearing.
        if (statements_.size() >= 256 && statements_in_use_ == 0) statements_.clear();
        auto prepared = std::make_unique<SQLite::Statement>(connection(), sql);
        it = statements_.emplace(sql, CachedStatement{std::move(prepared), false}).first;
    }
    return StatementUse(*this, &it->second, nullptr);
}

// The order matters: the raw handle is cleared first, so that interrupt_running cannot reach a
// closed connection; then the statements are finalized, which must happen before the database they
// belong to is closed.
void SettingsDatabase::close_connection() {
    {
        std::lock_guard<std::mutex> lock(handle_mutex_);
        handle_ = nullptr;
    }
    statements_.clear();
    db_.reset();
}

// Does not take the operation mutex, which the operation to be interrupted is holding.
// handle_mutex_ keeps close_connection from clearing the handle, and so from closing the
// connection, during the call.
void SettingsDatabase::interrupt_running() {
    std::lock_guard<std::mutex> lock(handle_mutex_);
    if (handle_) sqlite3_interrupt(handle_);
}

SQLite::Database& SettingsDatabase::connection() {
    if (!db_) throw SQLite::Exception("the settings database is not open", SQLITE_MISUSE);
    return *db_;
}

// Counts in units of 100 nanoseconds from the epoch of the clock's wall time: one second is
// 10,000,000 ticks.
int64_t SettingsDatabase::now_ticks() const {
    using ticks = std::chrono::duration<int64_t, std::ratio<1, 10000000>>;
    return std::chrono::duration_cast<ticks>(clock_.wall_now().time_since_epoch()).count();
}

bool SettingsDatabase::table_exists(std::string_view table) {
    // SQLite treats table names that differ only in ASCII case as the same table, so the lookup
    // must too; otherwise a CREATE TABLE after a miss would fail.
    auto st_use = statement("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = :name COLLATE NOCASE");
    auto& st = *st_use;
    bind_text(st, ":name", table);
    return st.executeStep();
}

bool SettingsDatabase::select_row(std::string_view table, std::string_view key) {
    OpLock lock(*this);
    return select_row_locked(table, key);
}

bool SettingsDatabase::select_row_locked(std::string_view table_view, std::string_view key) {
    const std::string table(table_view);
    checked_table(table);
    if (!table_exists(table)) return false;
    auto st_use = statement("SELECT * from " + table + " WHERE key = :key");
    auto& st = *st_use;
    bind_text(st, ":key", without_line_feeds(key));
    // The step must come first: column 0 may be read only when there is a row.
    return st.executeStep() && !st.getColumn(0).isNull();
}

SettingsValue SettingsDatabase::select_value(std::string_view table, std::string_view key,
                                             const SettingsValue& fallback) {
    OpLock lock(*this, OpLock::Wait::answering);
    if (!lock.acquired()) return fallback;
    return select_value_locked(table, key, fallback);
}

SettingsValue SettingsDatabase::select_value_locked(std::string_view table, std::string_view key,
                                                    const SettingsValue& fallback) {
    // Turns every std::exception, a refused table name or a closed database included, into the
    // fallback. Callers that must tell a failure from an absent value use read_value, which lets
    // the exception through.
    try {
        return read_value_locked(table, key).value_or(fallback);
    } catch (const std::exception&) {
        return fallback;
    }
}

std::optional<SettingsValue> SettingsDatabase::read_value(std::string_view table, std::string_view key) {
    OpLock lock(*this);
    return read_value_locked(table, key);
}

// An empty optional means that the table or the row is missing; a row that holds NULL gives an
// engaged optional with the none value.
std::optional<SettingsValue> SettingsDatabase::read_value_locked(std::string_view table_view, std::string_view key) {
    const std::string table(table_view);
    checked_table(table);
    if (!table_exists(table)) return std::nullopt;
    auto st_use = statement("SELECT value from " + table + " WHERE key=:key");
    auto& st = *st_use;
    bind_text(st, ":key", without_line_feeds(key));
    if (!st.executeStep()) return std::nullopt;
    return column_value(st.getColumn(0));
}

std::optional<std::string> SettingsDatabase::get_value(std::string_view table, std::string_view key) {
    OpLock lock(*this, OpLock::Wait::answering);
    if (!lock.acquired()) return std::nullopt;
    const SettingsValue value = select_value_locked(table, key, SettingsValue::none());
    if (value.tag() == SettingsValue::Text) return value.as_text();
    // Bytes are handed over unchanged, embedded zeros included. Integer, real and none values fall
    // through to the empty optional.
    if (value.tag() == SettingsValue::Bytes) return std::string(value.as_bytes().begin(), value.as_bytes().end());
    return std::nullopt;
}

std::vector<std::string> SettingsDatabase::find_keys_by_value(std::string_view table, std::string_view value) {
    OpLock lock(*this, OpLock::Wait::answering);
    std::vector<std::string> keys;
    if (!lock.acquired()) return keys;
    try {
        // The keys are collected straight into the result, so an error midway leaves those already
        // read in the answer.
        read_keys_locked(table, value, keys);
    } catch (const std::exception&) {
    }
    return keys;
}

std::vector<std::string> SettingsDatabase::read_keys(std::string_view table) {
    OpLock lock(*this);
    std::vector<std::string> keys;
    if (table_exists(checked_table(std::string(table)))) read_keys_locked(table, {}, keys);
    return keys;
}

// An empty value means no filter, so every key is listed; rows whose value is the empty text
// cannot be asked for on their own. A missing table makes the preparation of the statement throw:
// read_keys tests for the table first, and find_keys_by_value catches the error.
void SettingsDatabase::read_keys_locked(std::string_view table_view, std::string_view value,
                                        std::vector<std::string>& keys) {
    const std::string table(table_view);
    checked_table(table);
    auto st_use =
        statement(value.empty() ? "SELECT key from " + table : "SELECT key from " + table + " WHERE value = :value");
    auto& st = *st_use;
    if (!value.empty()) bind_text(st, ":value", value);
    while (st.executeStep()) keys.push_back(st.getColumn(0).getString());
}

// The same as asking select_row for the empty key and creating the table when that is false:
// create_table does nothing for a table that exists.
void SettingsDatabase::ensure_table(std::string_view table) {
    if (!table_exists(table)) create_table_locked(table);
}

bool SettingsDatabase::set_value(std::string_view table, std::string_view key, const SettingsValue& value) {
    OpLock lock(*this);
    AtomicWrite write(*this);
    const bool result = set_value_locked(table, key, value);
    write.commit();
    return result;
}

bool SettingsDatabase::set_value_locked(std::string_view table_view, std::string_view key,
                                        const SettingsValue& value) {
    const std::string table(table_view);
    checked_table(table);
    ensure_table(table);
    const int64_t now = now_ticks();
    // REPLACE relies on key being UNIQUE: an existing row with the key is deleted and the new one
    // inserted, so a key keeps one row. The same time goes to the row and to the table's registry
    // entry.
    auto st_use = statement("REPLACE INTO " + table + " (timestamp, key, value) VALUES (:timestamp, :key, :value)");
    auto& st = *st_use;
    st.bind(":timestamp", now);
    bind_text(st, ":key", without_line_feeds(key));
    bind_set_value(st, value);
    const bool changed = st.exec() >= 1;
    if (changed) touch_table_locked(table, now);
    return changed;
}

bool SettingsDatabase::insert_value(std::string_view table, std::string_view key, const SettingsValue& value) {
    OpLock lock(*this);
    AtomicWrite write(*this);
    const bool result = insert_value_locked(table, key, value);
    write.commit();
    return result;
}

// Unlike set_value_locked this does not overwrite: a key that is already there breaks the UNIQUE
// constraint and throws, and the caller's AtomicWrite rolls back.
bool SettingsDatabase::insert_value_locked(std::string_view table_view, std::string_view key,
                                           const SettingsValue& value) {
    const std::string table(table_view);
    checked_table(table);
    ensure_table(table);
    const int64_t now = now_ticks();
    // Registry rows carry no value, and this branch is also where the recursion with
    // create_table_locked ends. For a first table X with no registry yet, X is created, its
    // registry insert creates the registry, which first inserts a row for itself, and then the row
    // for X follows.
    if (table == kRegistry) {
        auto st_use = statement(std::string("INSERT INTO ") + kRegistry +
                                               " (key, timestamp) VALUES(:key, :timestamp)");
        auto& st = *st_use;
        bind_text(st, ":key", without_line_feeds(key));
        st.bind(":timestamp", now);
        return st.exec() >= 1;
    }
    auto st_use = statement("INSERT INTO " + table + " (timestamp, key, value) VALUES (:timestamp, :key, :value)");
    auto& st = *st_use;
    st.bind(":timestamp", now);
    bind_text(st, ":key", without_line_feeds(key));
    const std::string text = inserted_text(value);
    bind_text(st, ":value", text);
    return st.exec() >= 1;
}

bool SettingsDatabase::remove_value(std::string_view table, std::string_view key) {
    OpLock lock(*this);
    AtomicWrite write(*this);
    const bool result = remove_value_locked(table, key);
    write.commit();
    return result;
}

bool SettingsDatabase::remove_value_locked(std::string_view table_view, std::string_view key) {
    const std::string table(table_view);
    checked_table(table);
    // An empty key drops the whole table and then deletes its registry row through one recursive
    // call. That call's key is the table name, which checked_table has found not empty, so it
    // cannot drop the registry. The result tells whether a registry row was deleted, not whether
    // the table existed.
    if (key.empty()) {
        connection().exec("DROP TABLE IF EXISTS " + table);
        // A registry that is gone has no row to delete (the migration drops it).
        if (!table_exists(kRegistry)) return false;
        return remove_value_locked(kRegistry, table);
    }
    auto st_use = statement("DELETE from " + table + " WHERE key = :key");
    auto& st = *st_use;
    bind_text(st, ":key", without_line_feeds(key));
    const bool changed = st.exec() >= 1;
    if (changed) touch_table_locked(table, now_ticks());
    return changed;
}

bool SettingsDatabase::create_table(std::string_view table) {
    OpLock lock(*this);
    AtomicWrite write(*this);
    const bool result = create_table_locked(table);
    write.commit();
    return result;
}

bool SettingsDatabase::create_table_locked(std::string_view table_view) {
    const std::string table(table_view);
    checked_table(table);
    if (table_exists(table)) return false;
    connection().exec("CREATE TABLE " + table +
                      " (timestamp integer unsigned NOT NULL,key varchar NOT NULL UNIQUE,value varchar)");
    connection().exec("CREATE INDEX index_" + table + "_key ON " + table + " (key)");
    // The value is ignored for a registry row. The table exists by now, so when the registry
    // itself is being created, the ensure_table in this call finds it and does not recurse again.
    return insert_value_locked(kRegistry, table, SettingsValue::none());
}

bool SettingsDatabase::touch_table(std::string_view table, int64_t time) {
    OpLock lock(*this);
    AtomicWrite write(*this);
    const bool result = touch_table_locked(table, time);
    write.commit();
    return result;
}

bool SettingsDatabase::touch_table_locked(std::string_view table, int64_t time) {
    // Tables kept across the migration outlive the registry it drops; their writes must not
    // fail for want of a registry row.
    if (!table_exists(kRegistry)) return false;
    auto st_use = statement(std::string("UPDATE ") + kRegistry + " SET timestamp = :timestamp WHERE key = :table");
    auto& st = *st_use;
    st.bind(":timestamp", time);
    bind_text(st, ":table", table);
    return st.exec() >= 1;
}

bool SettingsDatabase::write_check() {
    OpLock lock(*this);
    AtomicWrite write(*this);
    const bool result = write_check_locked();
    write.commit();
    return result;
}

// Proves that the file takes writes by storing a row and deleting it again; true needs both
// statements to have changed a row. Errors are thrown rather than returned as false.
bool SettingsDatabase::write_check_locked() {
    if (!table_exists("General") && !create_table_locked("General")) return false;
    auto replace_use = statement("REPLACE INTO General (timestamp, key, value) VALUES (:timestamp, :key, :value)");
    auto& replace = *replace_use;
    replace.bind(":timestamp", now_ticks());
    replace.bind(":key", "WriteCheck");
    replace.bind(":value", 1);
    if (replace.exec() < 1) return false;
    auto remove_use = statement("DELETE FROM General WHERE key=:key");
    auto& remove = *remove_use;
    remove.bind(":key", "WriteCheck");
    return remove.exec() >= 1;
}

// Keeps the mutex from here to the destructor, so the object must be destroyed on the thread that
// made it: a timed_mutex may only be unlocked by its owner. If beginning fails, the local lock
// frees the mutex during the unwinding and the owner has not been set.
SettingsDatabaseTX::SettingsDatabaseTX(SettingsDatabase& database) : database_(database) {
    const auto self = std::this_thread::get_id();
    if (database_.tx_owner_.load() == self)
        throw std::logic_error("settings transactions do not nest");
    std::unique_lock<std::timed_mutex> lock(database_.mutex_, std::defer_lock);
    if (!database_.lock_within_bound(lock)) {
        app_log(spdlog::level::err, "Settings: the database stayed busy; the transaction is not begun");
        throw SettingsBusy("the settings database stayed busy");
    }
    constexpr int kAttempts = 3;
    for (int attempt = 1; !database_.in_transaction_; ++attempt) {
        try {
            database_.connection().exec("BEGIN");
            database_.in_transaction_ = true;
        } catch (const std::exception& begin_error) {
            // A transaction left open on the connection makes BEGIN fail; end it and retry.
            try {
                // A leftover transaction is committed, not rolled back, so its writes are kept. An
                // error here is ignored, because the next BEGIN shows whether it helped; the third
                // failed BEGIN is rethrown.
                database_.connection().exec("COMMIT");
            } catch (const std::exception&) {
            }
            if (attempt >= kAttempts) {
                app_log(spdlog::level::err, "Settings: cannot begin a transaction: {}", begin_error.what());
                throw;
            }
        }
    }
    // Stored only once the transaction is open. From here on this thread's OpLocks pass without
    // locking, and release() leaves the mutex locked for the destructor to free.
    database_.tx_owner_.store(self);
    lock.release();
}

namespace {

void roll_back(SQLite::Database& db) {
    try {
        db.exec("ROLLBACK");
    } catch (const std::exception&) {
        // The failed statement may have rolled the transaction back already.
    }
}

}  // namespace

void SettingsDatabaseTX::commit() {
    auto& db = database_;
    if (!db.in_transaction_) throw std::logic_error("the settings transaction has ended");
    // Cleared before anything below can throw, so a second commit is refused and the destructor
    // does not roll back again. The mutex stays held until destruction, and a write made by this
    // thread in the meantime commits on its own.
    db.in_transaction_ = false;
    if (!db.db_) throw SQLite::Exception("the settings database is not open", SQLITE_MISUSE);
    // A statement that failed inside may have rolled everything back already: then COMMIT would
    // succeed on nothing (or on writes made after, each in a transaction of its own).
    if (sqlite3_get_autocommit(db.db_->getHandle()))
        throw SQLite::Exception("the settings transaction was rolled back after an error", SQLITE_ABORT);
    try {
        db.db_->exec("COMMIT");
    } catch (const std::exception& e) {
        app_log(spdlog::level::err, "Settings: commit failed, the transaction is rolled back: {}", e.what());
        roll_back(*db.db_);
        throw;
    }
}

SettingsDatabaseTX::~SettingsDatabaseTX() {
    auto& db = database_;
    if (db.in_transaction_ && db.db_) roll_back(*db.db_);
    db.in_transaction_ = false;
    // The owner is cleared before the mutex is freed; the other way round, this store could wipe
    // out the id of a transaction just begun on another thread. The rollback above also needs the
    // mutex still held.
    db.tx_owner_.store(std::thread::id());
    db.release_mutex();
}

SettingsDatabase* get_settings_database() { return database_slot.load(); }
void set_settings_database(SettingsDatabase* database) { database_slot.store(database); }
