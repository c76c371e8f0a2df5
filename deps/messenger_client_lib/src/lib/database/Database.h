// The library's only gate to SQLite: one connection to the open account file (set and cleared by
// Database_Manager), statements prepared, stepped and finalized per call. insert_rows binds its
// values, so a stored text may hold any byte (a zero character too) and reads back whole; queries
// put their arguments into the SQL text through SQLite's own %Q/%q quoting. Called only on the
// library's worker thread; no lock.
//
// A text argument holding a zero character cannot be quoted without being cut; format_query then
// gives the empty text, which every operation refuses. Ids, which queries name, therefore hold no
// zero character (is_storable_id); names and message texts may.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include "secret_memory/secret_bytes.h"
#include "database/Database_Row.h"
#include "messenger_client_lib/src/lib/errors/Log_Line.h"
#include "messenger_client_lib/src/lib/time/Time_Point.h"

namespace com::corvelant::messenger::lib::database {

inline constexpr int kCurrentSchemaVersion = 14;

// Tags in this order: text, int32, int64, double, bytes (stored as hex text), time (whole seconds).
using Db_Value =
    std::variant<std::string, int32_t, int64_t, double, std::vector<uint8_t>, Time_Point>;
using Db_Row = std::vector<Db_Value>;

struct Statement_Finalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement_Handle = std::unique_ptr<sqlite3_stmt, Statement_Finalizer>;

// Empty handle for an empty text or a failed prepare (logged as a WARNING).
Statement_Handle prepare_sql_statement(const std::string& sql, sqlite3* connection,
                                       Log_Source& logger);

// SQL form of one value; std::nullopt-like empty text when a text value holds a zero character.
std::string render_db_value(const Db_Value& value);

class Database {
public:
    Database();
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // SQLite's printf (%q, %Q, %d, %lld, %f); std::string arguments are passed as their text.
    template <typename... Args>
    static std::string format_query(const char* format, const Args&... args) {
        bool clean = true;
        std::string text = format_checked(format, pass(args, clean)...);
        return clean ? text : std::string();
    }

    bool execute_query(const std::string& sql);
    [[nodiscard]] std::tuple<int, std::error_code> execute_statement(const std::string& sql);
    [[nodiscard]] std::error_code do_select_query(const std::string& sql,
                                                  const std::function<void(sqlite3_stmt*)>& on_row);

    template <typename T>
    std::tuple<std::error_code, std::vector<T>> select_query(
        const std::string& sql, const std::function<T(const IDatabase_Row&)>& reader) {
        std::vector<T> values;
        const std::error_code error = do_select_query(sql, [&](sqlite3_stmt* statement) {
            const auto row = make_database_row(statement);
            values.push_back(reader(*row));
        });
        if (error) {
            return {error, std::vector<T>()};
        }
        return {std::error_code(), std::move(values)};
    }

    // The rows in the order given, all or none (one savepoint for more than one row).
    [[nodiscard]] std::error_code insert_rows(const std::string& table, bool or_ignore,
                                              const std::vector<std::string>& columns,
                                              const std::vector<Db_Row>& rows);

    [[nodiscard]] std::error_code begin_transaction();
    [[nodiscard]] std::error_code commit();
    [[nodiscard]] std::error_code rollback();

    [[nodiscard]] std::error_code create_metadata_table();
    [[nodiscard]] std::tuple<std::error_code, std::string> get_metadata(const std::string& key);
    [[nodiscard]] std::error_code set_metadata(const std::string& key, const std::string& value);
    // (stored version, whether it needs a migration); any error gives (0, false).
    std::tuple<int, bool> get_version();
    void end_migration();

    // Rows changed by the last INSERT, UPDATE or DELETE on this connection.
    int changes() const;
    bool is_open() const { return connection_ != nullptr; }
    // Whether a transaction is open; an I/O error can end one behind its owner's back.
    bool in_transaction() const { return connection_ != nullptr && sqlite3_get_autocommit(connection_) == 0; }
    // Changes whenever a file is opened or closed on this object: what a table-access class
    // cached belongs to the file of one value only.
    uint64_t connection_generation() const { return connection_generation_; }

    // Secrets of the account's own (private keys, the bearer token) are kept sealed under a key
    // that Database_Manager sets while an account is open. seal gives the stored bytes, or an
    // empty vector without a key; open_sealed gives an error when there is no key or it fails.
    std::vector<uint8_t> seal(const std::vector<uint8_t>& plaintext) const;
    [[nodiscard]] std::tuple<std::error_code, std::vector<uint8_t>> open_sealed(
        const std::vector<uint8_t>& sealed) const;
    // Where the sealing key is held (null without one): memory that core dumps leave out. For tests.
    const void* sealing_key_address() const { return sealing_key_.data(); }

private:
    friend class Database_Manager;
    friend class Scoped_Transaction;

    static std::string format_checked(const char* format, ...);

    static const char* pass(const std::string& text, bool& clean) {
        if (text.find('\0') != std::string::npos) {
            clean = false;
        }
        return text.c_str();
    }
    static const char* pass(const char* text, bool&) { return text; }
    static long long pass(int64_t value, bool&) { return value; }
    static int pass(int32_t value, bool&) { return value; }
    static double pass(double value, bool&) { return value; }

    void set_sealing_key(cvplatform::Secret_Bytes key);
    void wipe_sealing_key();

    void set_connection(sqlite3* connection) {
        connection_ = connection;
        ++connection_generation_;
    }

    sqlite3* connection_ = nullptr;  // owned by Database_Manager
    uint64_t connection_generation_ = 0;
    Log_Source logger_;
    cvplatform::Secret_Bytes sealing_key_;
    int savepoint_counter_ = 0;
};

// A transaction on a SAVEPOINT: nests inside BEGIN/COMMIT pairs and other scoped transactions.
// commit() releases it; leaving the scope without commit (an exception included) rolls back to it.
class Scoped_Transaction {
public:
    explicit Scoped_Transaction(Database& database);
    ~Scoped_Transaction();
    Scoped_Transaction(const Scoped_Transaction&) = delete;
    Scoped_Transaction& operator=(const Scoped_Transaction&) = delete;

    // 1001 when the savepoint could not be opened at construction.
    [[nodiscard]] std::error_code status() const;
    [[nodiscard]] std::error_code commit();

private:
    Database& database_;
    std::string name_;
    bool open_ = false;
};

// Base of every table-access class.
class Dao {
public:
    explicit Dao(Database* database) : database_(database) {}
    virtual ~Dao() = default;
    // Throws std::logic_error "Failed to create table <name>".
    virtual void create_tables() = 0;
    virtual void migrate_tables(int /*stored_version*/) {}

protected:
    Database* database_;
};

}  // namespace com::corvelant::messenger::lib::database
