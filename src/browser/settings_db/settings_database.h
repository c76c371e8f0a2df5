// The shell's settings file "settings.db": small key/value tables (one per settings area,
// created on first use and entered in the registry "CV3Tables") and the chat history.
//
// One SettingsDatabase owns the one connection of the process. The connection runs in SQLite's
// exclusive locking mode, so a second instance of the program cannot open the file while this
// one has it.
//
// Threads: any thread may call any operation. Every operation takes the object's mutex, unless
// the calling thread holds the open SettingsDatabaseTX, whose thread alone then uses the
// connection; so the operations of other threads never run inside that transaction. No wait for
// the mutex lasts longer than the busy wait (open and the destructor aside): a reader with a
// fallback then answers it, close leaves the closing to the holder, every other operation throws
// SettingsBusy, as a failed one throws. The bound holds per stall, not per wait: once one wait
// has met it, the holder counts as stalled until it lets go, and every later wait gives up at
// once (so k calls behind a stalled holder, or the quit's chain of settings work, take one bound,
// not k). Transactions
// do not nest (a second SettingsDatabaseTX on the holding thread throws std::logic_error).
// Each write operation is all-or-nothing by itself (a savepoint), and outside a transaction it
// commits once.
//
// Settings tables: (timestamp integer unsigned NOT NULL, key varchar NOT NULL UNIQUE,
// value varchar). The value column has text affinity: integers, booleans and doubles come back
// as their decimal text. Keys lose their line feeds on every write, lookup and deletion. Table
// names are joined into SQL text, so only names of [A-Za-z0-9_] are taken; others are refused
// with SQLite::Exception (SQLITE_MISUSE) and an error in the application log.
//
// How SettingsValue tags are written:
//   tag         set_value binds      insert_value stores
//   0 none      NULL                 ""
//   1 integer   integer              ""
//   2 boolean   integer 1 / 0        ""
//   3 real      real                 ""
//   4 text      text                 the text
//   5 list      NULL                 each element without line feeds, followed by a line feed
//   6 bytes     NULL                 ""
// select_value maps storage classes back: INTEGER 1, FLOAT 3, TEXT 4, BLOB 6, NULL 0.
//
// Timestamps are 100-nanosecond intervals since 1970-01-01 UTC, from the injected clock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include "clock/clock.h"
#include "settings_db/chat_message_store.h"
#include "settings_db/settings_value.h"

// Opens folder/"settings.db" for reading and writing (created with mode 0600 when missing),
// without busy timeout, and takes SQLite's exclusive lock for the life of the connection. On
// any error prints "<error> for <path>\n" to standard output and returns null. `vfs` names an
// SQLite VFS (tests); empty is the default one.
std::unique_ptr<SQLite::Database> open_settings_file(const std::filesystem::path& folder,
                                                     const std::string& vfs = {});

// What an operation or a transaction throws when another thread held the database for the whole
// busy wait: a failed write (SQLITE_BUSY), so callers that handle a failed write handle this too,
// and a stalled holder (a commit on a slow disk) cannot stall its caller as well.
struct SettingsBusy : SQLite::Exception {
    explicit SettingsBusy(const std::string& what) : SQLite::Exception(what, SQLITE_BUSY) {}
};

// How SettingsDatabase::open_or_recover ended.
enum class SettingsOpenOutcome {
    opened,     // the file (possibly a fresh one, see moved_aside) is open
    locked,     // another connection holds the file's lock
    unusable,   // a foreign or newer schema, or a file that cannot be read or written: left as it is
};
struct SettingsOpenResult {
    SettingsOpenOutcome outcome = SettingsOpenOutcome::unusable;
    // Set when the file SQLite reported as not a database or corrupt was kept aside under this
    // name and a fresh file was made in its place.
    std::filesystem::path moved_aside;
    std::string error;  // what went wrong, when not opened (or what made the file move aside)
};

class SettingsDatabase final : public ChatMessageStore {
public:
    static constexpr const char* kRegistry = "CV3Tables";
    static constexpr int kSchemaVersion = 4;

    explicit SettingsDatabase(ShellClock& clock = system_shell_clock(), std::string vfs = {});
    ~SettingsDatabase() override;
    SettingsDatabase(const SettingsDatabase&) = delete;
    SettingsDatabase& operator=(const SettingsDatabase&) = delete;

    // Opens data_folder/"settings.db", checks that it can be written and brings its schema to
    // version 4. A file below version 4 that holds a table the migration drops is first backed
    // up beside it as "settings.db.v<N>.bak" (mode 0600). False, with the "%s for %s\n" line on
    // standard output, when the file cannot be opened, read, backed up or migrated; a damaged or
    // foreign file is left as it is. Called once, before any other operation.
    bool open(const std::filesystem::path& data_folder);
    // As open, but tells a held lock from an unusable file; a file SQLite reports as not a
    // database or corrupt is moved aside ("settings.db.damaged-<UTC time>", with its journal) and
    // a fresh one is made. A newer schema than kSchemaVersion is refused, never migrated down.
    // A file that cannot be written (a read-only or full folder) is opened as a copy in memory
    // with every stored value: the outcome is `opened`, nothing reaches the file, and
    // unsaved_reason() says why.
    SettingsOpenResult open_or_recover(const std::filesystem::path& data_folder);
    // Why nothing is saved this run, in words for the user; empty when the file is written.
    const std::string& unsaved_reason() const { return unsaved_reason_; }
    // Closes the connection once no other thread runs an operation; later operations throw (the
    // readers with a fallback return it). Any thread but one holding a SettingsDatabaseTX. Waits
    // at most the busy wait: when another thread still holds the file then (a commit on a slow
    // disk), the connection is not freed under it but closed by that thread as its operation or
    // transaction ends, and close returns false (its work is durable as usual); true when the
    // connection is closed on return.
    bool close();
    bool is_open() const { return static_cast<bool>(db_); }
    // Ends the statement that runs now, on whichever thread (it throws SQLite::Exception with
    // SQLITE_INTERRUPT there); later operations run as usual. For the quit: a long read must not
    // hold it up. Any thread, without the operation lock.
    void interrupt_running();
    // How long an operation or a SettingsDatabaseTX waits for another thread's transaction or
    // operation before it gives up (kBusyWait unless a test sets less). Any thread.
    static constexpr std::chrono::milliseconds kBusyWait{60000};
    void set_busy_wait(std::chrono::milliseconds bound) { busy_wait_.store(bound); }
    const std::filesystem::path& path() const { return path_; }

    // The operations throw SQLite::Exception on database errors unless said otherwise.
    bool select_row(std::string_view table, std::string_view key);
    // The stored value, or `fallback` when there is none or on any error.
    SettingsValue select_value(std::string_view table, std::string_view key, const SettingsValue& fallback);
    // The stored text or bytes as text; nothing for other values, no row or any error.
    std::optional<std::string> get_value(std::string_view table, std::string_view key);
    // Keys whose value equals `value` (every key when it is empty); on an error, those found so far.
    std::vector<std::string> find_keys_by_value(std::string_view table, std::string_view value);
    // The checked readers, for data whose absence must not be confused with a failed read: every
    // key of the table, and the stored value of one row (nothing when there is no row); both
    // give nothing for a table that does not exist and throw SQLite::Exception on any error.
    std::vector<std::string> read_keys(std::string_view table);
    std::optional<SettingsValue> read_value(std::string_view table, std::string_view key);
    // Replaces or adds the row (creating the table when missing); true when a row changed.
    bool set_value(std::string_view table, std::string_view key, const SettingsValue& value);
    // Adds the row (creating the table when missing); an existing key throws.
    bool insert_value(std::string_view table, std::string_view key, const SettingsValue& value);
    // Deletes the row; an empty key drops the whole table and its registry row.
    bool remove_value(std::string_view table, std::string_view key);
    // False when the table exists, else the result of entering it in the registry.
    bool create_table(std::string_view table);
    // Sets the registry timestamp of `table`; false when nothing changed or there is no registry.
    bool touch_table(std::string_view table, int64_t time);
    // True when a row could be written to and deleted from General.
    bool write_check();

    int64_t save_message(std::string_view identity, std::string_view server_uuid, std::string_view unique_id,
                         const StoredChatMessage& message) override;
    std::vector<int64_t> save_messages(const std::vector<ChatLineToSave>& lines) override;
    StoredChatPage get_messages(std::string_view identity, std::string_view server_uuid,
                                std::string_view unique_id, int64_t start, int64_t count) override;

private:
    friend class SettingsDatabaseTX;
    // Serialises the operations of threads that do not hold the open transaction. `throwing`
    // waits at most the busy wait and then throws SettingsBusy; `answering` waits as long and
    // then leaves acquired() false, for a reader that answers its fallback; `unbounded` waits for
    // as long as it takes (open, before any other thread; the destructor, which must not free
    // the object under a running statement). The lock's end carries out a close that gave up
    // waiting meanwhile.
    class OpLock {
    public:
        enum class Wait { throwing, answering, unbounded };
        explicit OpLock(SettingsDatabase& db, Wait wait = Wait::throwing);
        ~OpLock();
        OpLock(const OpLock&) = delete;
        OpLock& operator=(const OpLock&) = delete;
        bool acquired() const { return acquired_; }

    private:
        SettingsDatabase& db_;
        std::unique_lock<std::timed_mutex> lock_;
        bool acquired_ = true;
    };

    // Makes one write operation all-or-nothing: a savepoint, released at commit() (which, outside
    // a SettingsDatabaseTX, commits once for all the operation's statements) and rolled back
    // when the operation throws.
    class AtomicWrite {
    public:
        explicit AtomicWrite(SettingsDatabase& db);
        ~AtomicWrite();
        AtomicWrite(const AtomicWrite&) = delete;
        AtomicWrite& operator=(const AtomicWrite&) = delete;
        void commit();

    private:
        SettingsDatabase& db_;
        bool done_ = false;
    };

    struct CachedStatement {
        std::unique_ptr<SQLite::Statement> statement;
        bool in_use = false;
    };
    // One use of a prepared statement: the cached one (reset and unbound when the use ends), or
    // a statement of its own when the cached one is already in use further up the call chain.
    class StatementUse {
    public:
        StatementUse(SettingsDatabase& db, CachedStatement* cached, std::unique_ptr<SQLite::Statement> own);
        ~StatementUse();
        StatementUse(const StatementUse&) = delete;
        StatementUse& operator=(const StatementUse&) = delete;
        SQLite::Statement& operator*() { return *statement_; }

    private:
        SettingsDatabase& db_;
        CachedStatement* cached_;
        std::unique_ptr<SQLite::Statement> own_;
        SQLite::Statement* statement_;
    };
    // Prepared once per text (table names are part of some texts); the caller holds the lock.
    StatementUse statement(const std::string& sql);
    void close_connection();
    // close's work, with the mutex held: rolls back a transaction left open, closes the connection.
    void close_locked();
    // Unlocks `mutex_` (held by the caller), first closing the connection when a close gave up
    // waiting for it.
    void release_mutex();
    // Takes `lock` (on mutex_) within the busy wait; false when it stayed held that long, or at
    // once when the one holding it now already held it through a whole earlier wait.
    bool lock_within_bound(std::unique_lock<std::timed_mutex>& lock);
    // Counts a taking of mutex_; the caller holds it.
    void count_hold() { holds_.fetch_add(1); }
    // open's work under the lock: SQLITE_OK, or the SQLite code of the failure with its text.
    int open_locked(const std::filesystem::path& data_folder, std::string& error);
    // Opens a connection in memory holding a copy of path_ (when it exists, read without writing).
    bool open_in_memory_locked(std::string& error);
    // Brings the open connection's schema to kSchemaVersion and checks that it can be written.
    int prepare_schema_locked(std::string& error, bool in_memory);

    SQLite::Database& connection();
    int64_t now_ticks() const;
    bool table_exists(std::string_view table);
    bool select_row_locked(std::string_view table, std::string_view key);
    SettingsValue select_value_locked(std::string_view table, std::string_view key, const SettingsValue& fallback);
    std::optional<SettingsValue> read_value_locked(std::string_view table, std::string_view key);
    // Appends the keys whose value equals `value` (every key when it is empty) as they are read.
    void read_keys_locked(std::string_view table, std::string_view value, std::vector<std::string>& keys);
    bool set_value_locked(std::string_view table, std::string_view key, const SettingsValue& value);
    bool insert_value_locked(std::string_view table, std::string_view key, const SettingsValue& value);
    bool remove_value_locked(std::string_view table, std::string_view key);
    bool create_table_locked(std::string_view table);
    bool touch_table_locked(std::string_view table, int64_t time);
    bool write_check_locked();
    void ensure_table(std::string_view table);
    void ensure_chat_table();
    int64_t max_chat_id(std::string_view identity, std::string_view server_uuid, std::string_view unique_id);
    bool backup_before_migration(int version);
    void migrate(int version);

    ShellClock& clock_;
    const std::string vfs_;
    std::filesystem::path path_;
    std::string unsaved_reason_;
    std::unique_ptr<SQLite::Database> db_;
    // Declared after db_: statements are finalised before the connection closes.
    std::unordered_map<std::string, CachedStatement> statements_;
    int statements_in_use_ = 0;
    bool in_transaction_ = false;  // guarded by mutex_
    // A close gave up waiting for the mutex: its holder closes the connection as it lets go.
    // close_mutex_ makes the holder's look at the flag and its release of mutex_ one step for the
    // closing thread, which looks at mutex_ and sets the flag under it.
    std::mutex close_mutex_;
    bool close_pending_ = false;  // guarded by close_mutex_
    std::timed_mutex mutex_;
    std::atomic<std::chrono::milliseconds> busy_wait_{kBusyWait};
    // Each taking of mutex_ gets the next number; a wait that meets the bound while one holder
    // held it throughout records that holder's number.
    std::atomic<uint64_t> holds_{0};
    std::atomic<uint64_t> stalled_hold_{UINT64_MAX};
    // The thread that holds the open SettingsDatabaseTX; only that thread sets it to its own id.
    std::atomic<std::thread::id> tx_owner_{};
    // The open connection's handle for interrupt_running; cleared before the connection closes.
    std::mutex handle_mutex_;
    sqlite3* handle_ = nullptr;  // guarded by handle_mutex_
};

// A scoped transaction: holds the database's mutex and one open transaction from creation to
// end. Nothing is kept unless commit() is called and returns; the end rolls back a transaction
// that was not committed. Creation retries a failed BEGIN a few times (ending a transaction left
// open with COMMIT) and then throws with the mutex released. A mutex that stays held for the
// database's busy wait is not waited on for longer: creation throws SettingsBusy.

class SettingsDatabaseTX {
public:
    explicit SettingsDatabaseTX(SettingsDatabase& database);
    virtual ~SettingsDatabaseTX();
    SettingsDatabaseTX(const SettingsDatabaseTX&) = delete;
    SettingsDatabaseTX& operator=(const SettingsDatabaseTX&) = delete;

    // Makes the writes durable. Throws SQLite::Exception, with the transaction rolled back, when
    // the commit fails or a failed statement has already ended the transaction; called once.
    void commit();

private:
    SettingsDatabase& database_;
};

// The process-wide slot of the settings database, filled by its owner (the main context, or a
// test) and read by the page functions. Any thread.
SettingsDatabase* get_settings_database();
void set_settings_database(SettingsDatabase* database);
