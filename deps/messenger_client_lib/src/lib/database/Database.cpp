#include "database/Database.h"

#include <sodium.h>

#include <charconv>
#include <cstdarg>
#include <cstdlib>

#include "crypto/Crypto_Provider.h"
#include "messenger_client_lib/src/lib/errors/Client_Error_Category.h"
#include "client_errors.pb.h"

namespace com::corvelant::messenger::lib::database {
namespace {

// The XChaCha20-Poly1305 engine of the crypto provider.
constexpr int32_t kSealingEngineType = 2;

// SQLite's own conversion of a decimal text: leading white space, a sign, digits up to the first
// other character; no digits or overflow gives 0.
int to_int_like_atoi(const std::string& text) {
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || errno == ERANGE || value < INT32_MIN || value > INT32_MAX) {
        return 0;
    }
    return static_cast<int>(value);
}

}  // namespace

Statement_Handle prepare_sql_statement(const std::string& sql, sqlite3* connection,
                                       Log_Source& logger) {
    if (sql.empty()) {
        return {};
    }
    if (connection == nullptr) {
        Log_Line(logger, __FILE__, __LINE__, LOG_WARNING)
            << "Failed to prepare statement.get() for: (" << sql << ") with error: no open database";
        return {};
    }
    sqlite3_stmt* statement = nullptr;
    const int rc = sqlite3_prepare_v2(connection, sql.c_str(), -1, &statement, nullptr);
    if (rc != SQLITE_OK || statement == nullptr) {
        sqlite3_finalize(statement);
        Log_Line(logger, __FILE__, __LINE__, LOG_WARNING)
            << "Failed to prepare statement.get() for: (" << sql
            << ") with error: " << sqlite3_errmsg(connection);
        return {};
    }
    return Statement_Handle(statement);
}

namespace {

// A quoted SQL string literal: the text between single quotes, each quote in it doubled (the
// form SQLite's own %Q writes).
void append_quoted(sqlite3_str* text, const std::string& value, bool& clean) {
    if (value.find('\0') != std::string::npos) {
        clean = false;
        return;
    }
    sqlite3_str_appendchar(text, 1, '\'');
    size_t from = 0;
    for (size_t quote = value.find('\''); quote != std::string::npos; quote = value.find('\'', from)) {
        sqlite3_str_append(text, value.data() + from, static_cast<int>(quote + 1 - from));
        sqlite3_str_appendchar(text, 1, '\'');
        from = quote + 1;
    }
    sqlite3_str_append(text, value.data() + from, static_cast<int>(value.size() - from));
    sqlite3_str_appendchar(text, 1, '\'');
}

template <typename Integer>
void append_integer(sqlite3_str* text, Integer value) {
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, value);
    sqlite3_str_append(text, digits, static_cast<int>(written.ptr - digits));
}

// Integers are written in decimal, reals through SQLite's own %f, text and bytes (upper-case
// hexadecimal) as quoted literals.
void append_value(sqlite3_str* text, const Db_Value& value, bool& clean) {
    switch (value.index()) {
    case 0:
        append_quoted(text, std::get<0>(value), clean);
        break;
    case 1:
        append_integer(text, std::get<1>(value));
        break;
    case 2:
        append_integer(text, static_cast<long long>(std::get<2>(value)));
        break;
    case 3:
        sqlite3_str_appendf(text, "%f", std::get<3>(value));
        break;
    case 4: {
        // Hexadecimal digits only: nothing to double, no zero character.
        const std::string hex = bytes_to_hex(std::get<4>(value));
        sqlite3_str_appendchar(text, 1, '\'');
        sqlite3_str_append(text, hex.data(), static_cast<int>(hex.size()));
        sqlite3_str_appendchar(text, 1, '\'');
        break;
    }
    default:
        append_integer(text, static_cast<long long>(to_unix_seconds(std::get<5>(value))));
        break;
    }
}

// The text built so far, or "" when it is incomplete (out of memory, too long) or not clean.
std::string finish(sqlite3_str* text, bool clean) {
    const bool complete = sqlite3_str_errcode(text) == SQLITE_OK;
    char* finished = sqlite3_str_finish(text);
    std::string result = finished && complete && clean ? finished : "";
    sqlite3_free(finished);
    return result;
}

}  // namespace

std::string render_db_value(const Db_Value& value) {
    sqlite3_str* text = sqlite3_str_new(nullptr);
    bool clean = true;
    append_value(text, value, clean);
    return finish(text, clean);
}

Database::Database() : logger_("") {}

Database::~Database() { wipe_sealing_key(); }

std::string Database::format_checked(const char* format, ...) {
    va_list args;
    va_start(args, format);
    char* text = sqlite3_vmprintf(format, args);
    va_end(args);
    if (text == nullptr) {
        return {};
    }
    std::string result(text);
    sqlite3_free(text);
    return result;
}

bool Database::execute_query(const std::string& sql) {
    if (sql.empty()) {
        return false;
    }
    bool done = false;
    if (auto statement = prepare_sql_statement(sql, connection_, logger_)) {
        done = sqlite3_step(statement.get()) == SQLITE_DONE;
    }
    if (!done) {
        const std::string message = connection_ ? sqlite3_errmsg(connection_) : "no open database";
        if (message != "UNIQUE constraint failed: Chat_Events.message_id") {
            Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING) << "Execute_query error: " << message;
        }
    }
    return done;
}

std::tuple<int, std::error_code> Database::execute_statement(const std::string& sql) {
    auto statement = prepare_sql_statement(sql, connection_, logger_);
    if (!statement) {
        return {0, make_client_error_code(client_errors::ILLEGAL_STATE)};
    }
    int rows = 0;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) {
        ++rows;
    }
    return {rows, rc == SQLITE_DONE ? std::error_code() : make_client_error_code(client_errors::ILLEGAL_STATE)};
}

std::error_code Database::do_select_query(const std::string& sql,
                                          const std::function<void(sqlite3_stmt*)>& on_row) {
    if (connection_ == nullptr) {
        return make_client_error_code(client_errors::ILLEGAL_STATE);
    }
    auto statement = prepare_sql_statement(sql, connection_, logger_);
    if (!statement) {
        return make_client_error_code(client_errors::ILLEGAL_STATE);
    }
    bool delivered = false;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) {
        on_row(statement.get());
        delivered = true;
    }
    if (rc == SQLITE_DONE) {
        return {};
    }
    Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
        << "Unexpected state: " << rc << " with error: " << sqlite3_errmsg(connection_);
    return make_client_error_code(delivered ? client_errors::ILLEGAL_STATE : client_errors::NOT_FOUND);
}

namespace {

// Binds one value at 1-based `index`, in the stored forms append_value writes: text with its
// length (any byte, the zero character included), bytes as upper-case hex text, times as whole
// seconds. The statement is stepped before `value` goes.
int bind_value(sqlite3_stmt* statement, int index, const Db_Value& value) {
    switch (value.index()) {
    case 0: {
        const auto& text = std::get<0>(value);
        return sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
    }
    case 1:
        return sqlite3_bind_int(statement, index, std::get<1>(value));
    case 2:
        return sqlite3_bind_int64(statement, index, std::get<2>(value));
    case 3:
        return sqlite3_bind_double(statement, index, std::get<3>(value));
    case 4: {
        const std::string hex = bytes_to_hex(std::get<4>(value));
        return sqlite3_bind_text64(statement, index, hex.data(), hex.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    default:
        return sqlite3_bind_int64(statement, index, static_cast<sqlite3_int64>(to_unix_seconds(std::get<5>(value))));
    }
}

}  // namespace

std::error_code Database::insert_rows(const std::string& table, bool or_ignore,
                                      const std::vector<std::string>& columns,
                                      const std::vector<Db_Row>& rows) {
    if (rows.empty()) {
        return {};
    }
    for (const auto& row : rows) {
        if (row.size() != columns.size()) {
            return make_client_error_code(client_errors::CANCELLED);
        }
    }
    // One statement, prepared once and stepped per row with bound values: the values never pass
    // through the SQL text.
    sqlite3_str* text = sqlite3_str_new(connection_);
    bool clean = true;
    sqlite3_str_appendall(text, or_ignore ? "INSERT OR IGNORE INTO " : "INSERT INTO ");
    append_quoted(text, table, clean);
    sqlite3_str_appendall(text, " (");
    for (size_t i = 0; i < columns.size(); ++i) {
        if (i > 0) sqlite3_str_appendall(text, ", ");
        append_quoted(text, columns[i], clean);
    }
    sqlite3_str_appendall(text, ") VALUES (");
    for (size_t i = 0; i < columns.size(); ++i) sqlite3_str_appendall(text, i > 0 ? ", ?" : "?");
    sqlite3_str_appendall(text, ")");
    const std::string sql = finish(text, clean);
    if (sql.empty()) {
        Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING) << "Refused an insert: a table or column name cannot be quoted";
        return make_client_error_code(client_errors::ILLEGAL_STATE);
    }
    auto statement = prepare_sql_statement(sql, connection_, logger_);
    if (!statement) {
        return make_client_error_code(client_errors::ILLEGAL_STATE);
    }
    // All rows or none, as one multi-row statement would be.
    std::unique_ptr<Scoped_Transaction> all_rows;
    if (rows.size() > 1) {
        all_rows = std::make_unique<Scoped_Transaction>(*this);
        if (auto error = all_rows->status()) return error;
    }
    for (const auto& row : rows) {
        int rc = SQLITE_OK;
        for (size_t i = 0; i < row.size() && rc == SQLITE_OK; ++i) {
            rc = bind_value(statement.get(), static_cast<int>(i + 1), row[i]);
        }
        if (rc == SQLITE_OK) rc = sqlite3_step(statement.get());
        if (rc != SQLITE_DONE) {
            const std::string message = sqlite3_errmsg(connection_);
            sqlite3_reset(statement.get());
            if (message != "UNIQUE constraint failed: Chat_Events.message_id") {
                Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING) << "Insert error: " << message;
            }
            return make_client_error_code(client_errors::ILLEGAL_STATE);
        }
        sqlite3_reset(statement.get());
        sqlite3_clear_bindings(statement.get());
    }
    return all_rows ? all_rows->commit() : std::error_code();
}

std::error_code Database::begin_transaction() {
    return execute_query("BEGIN TRANSACTION") ? std::error_code()
                                              : make_client_error_code(client_errors::ILLEGAL_STATE);
}

std::error_code Database::commit() {
    return execute_query("COMMIT") ? std::error_code() : make_client_error_code(client_errors::ILLEGAL_STATE);
}

std::error_code Database::rollback() {
    return execute_query("ROLLBACK") ? std::error_code() : make_client_error_code(client_errors::ILLEGAL_STATE);
}

std::error_code Database::create_metadata_table() {
    return execute_query(
               "CREATE TABLE IF NOT EXISTS _Metadata (key TEXT NOT NULL PRIMARY KEY, value TEXT) "
               "WITHOUT ROWID")
               ? std::error_code()
               : make_client_error_code(client_errors::ILLEGAL_STATE);
}

std::tuple<std::error_code, std::string> Database::get_metadata(const std::string& key) {
    auto [error, values] = select_query<std::string>(
        format_query("SELECT value FROM _Metadata WHERE key = %Q", key),
        [](const IDatabase_Row& row) { return row.get_string(0); });
    if (error) {
        return {error, std::string()};
    }
    if (values.empty()) {
        return {make_client_error_code(client_errors::NOT_FOUND), std::string()};
    }
    return {std::error_code(), std::move(values.front())};
}

std::error_code Database::set_metadata(const std::string& key, const std::string& value) {
    return std::get<1>(execute_statement(
        format_query("INSERT OR REPLACE INTO _Metadata (key, value) VALUES (%Q, %Q)", key, value)));
}

std::tuple<int, bool> Database::get_version() {
    const auto [error, text] = get_metadata("version");
    if (error) {
        return {0, false};
    }
    const int version = to_int_like_atoi(text);
    return {version, version < kCurrentSchemaVersion};
}

void Database::end_migration() {
    if (set_metadata("version", std::to_string(kCurrentSchemaVersion))) {
        Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING) << "Failed to update database version!";
    }
}

int Database::changes() const { return connection_ ? sqlite3_changes(connection_) : 0; }

void Database::set_sealing_key(cvplatform::Secret_Bytes key) { sealing_key_ = std::move(key); }

void Database::wipe_sealing_key() { sealing_key_ = cvplatform::Secret_Bytes(); }

std::vector<uint8_t> Database::seal(const std::vector<uint8_t>& plaintext) const {
    if (sealing_key_.empty()) {
        return {};
    }
    auto& engine = crypto::get_crypto_provider().get_encryption_engine_by_type(kSealingEngineType);
    // The engine takes its key as a byte vector: a copy that lives for this call only.
    std::vector<uint8_t> key(sealing_key_.data(), sealing_key_.data() + sealing_key_.size());
    auto result = engine.encrypt(plaintext, key);
    cvplatform::wipe(key);
    if (result.error) {
        return {};
    }
    return std::move(result.data);
}

std::tuple<std::error_code, std::vector<uint8_t>> Database::open_sealed(
    const std::vector<uint8_t>& sealed) const {
    if (sealing_key_.empty()) {
        return {make_client_error_code(client_errors::DECRYPTION_ERROR), {}};
    }
    auto& engine = crypto::get_crypto_provider().get_encryption_engine_by_type(kSealingEngineType);
    std::vector<uint8_t> key(sealing_key_.data(), sealing_key_.data() + sealing_key_.size());
    auto result = engine.decrypt(sealed, key);
    cvplatform::wipe(key);
    if (result.error) {
        return {make_client_error_code(client_errors::DECRYPTION_ERROR), {}};
    }
    return {std::error_code(), std::move(result.data)};
}

Scoped_Transaction::Scoped_Transaction(Database& database)
    : database_(database), name_("cv_scope_" + std::to_string(++database.savepoint_counter_)) {
    open_ = database_.execute_query("SAVEPOINT " + name_);
}

Scoped_Transaction::~Scoped_Transaction() {
    // An I/O error may already have rolled back the whole transaction, savepoint included.
    if (open_ && database_.connection_ && !sqlite3_get_autocommit(database_.connection_)) {
        // ROLLBACK TO keeps the savepoint on the stack; RELEASE then removes it.
        database_.execute_query("ROLLBACK TO " + name_);
        database_.execute_query("RELEASE " + name_);
    }
}

std::error_code Scoped_Transaction::status() const {
    return open_ ? std::error_code() : make_client_error_code(client_errors::ILLEGAL_STATE);
}

std::error_code Scoped_Transaction::commit() {
    if (!open_) {
        return make_client_error_code(client_errors::ILLEGAL_STATE);
    }
    if (!database_.execute_query("RELEASE " + name_)) {
        return make_client_error_code(client_errors::ILLEGAL_STATE);
    }
    open_ = false;
    return {};
}

}  // namespace com::corvelant::messenger::lib::database
