/*
 * Turns the account's state into database rows and back through the shared `database_`; nothing
 * read is cached here, so each getter queries anew. Identities, token and device record live in
 * tables of their own, which `create_tables` must have made before the first read or write on a
 * new file. Their setters check or convert the input first and then hand complete rows to
 * `replace_rows`. The remaining values are single metadata strings, needing none of these tables.
 * For token and device, an empty table answers NOT_FOUND, while a failed query passes its own
 * error on.
 */
#include "messenger_client_lib/src/lib/account/Account_Dao.h"

#include <sodium.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "messenger_client_lib/src/lib/errors/Client_Error_Category.h"
#include "client_errors.pb.h"

namespace com::corvelant::messenger::lib::account {
namespace {

using database::Database;
using database::Db_Row;
using database::IDatabase_Row;

constexpr const char* kIdentities = "Private_Identities";
constexpr const char* kAuthentication = "Authentication_Data";
constexpr const char* kDevice = "Device_Data";

}  // namespace

Account_Dao::Account_Dao(Database* database) : Dao(database), logger_("Account_Dao") {}

void Account_Dao::create_tables() {
    // Each name is formatted into its statement's %q. IF NOT EXISTS makes a repeated call
    // harmless, which the login relies on by calling this at every open; it also means a table
    // that already exists keeps its old columns when a definition here changes.
    const std::pair<const char*, const char*> tables[] = {
        {kIdentities,
         "CREATE TABLE IF NOT EXISTS %q (identity_id TEXT PRIMARY KEY, display_name TEXT NOT NULL) "
         "WITHOUT ROWID"},
        {kAuthentication,
         "CREATE TABLE IF NOT EXISTS %q (token TEXT NOT NULL, expire_time INTEGER NOT NULL)"},
        {kDevice,
         "CREATE TABLE IF NOT EXISTS %q (device_id TEXT NOT NULL, device_type INTEGER NOT NULL, "
         "push_service_type INTEGER NOT NULL, token TEXT NOT NULL)"},
    };
    // Failure throws here, while the readers and writers return an error code. Tables made before
    // the failing one stay.
    for (const auto& [name, statement] : tables) {
        if (!database_->execute_query(Database::format_query(statement, name))) {
            throw std::logic_error(std::string("Failed to create table ") + name);
        }
    }
}

std::error_code Account_Dao::replace_rows(const char* table, const std::vector<std::string>& columns,
                                          const std::vector<Db_Row>& rows) {
    // An early return below leaves without `commit`, so the deleted rows are still there
    // afterwards.
    database::Scoped_Transaction transaction(*database_);
    if (const auto error = transaction.status()) {
        return error;
    }
    if (const auto error =
            std::get<1>(database_->execute_statement(Database::format_query("DELETE FROM %q", table)))) {
        return error;
    }
    // With `or_ignore` off, a duplicate key is an error: two entries with the same identity_id
    // fail the whole replacement, and the former list stays.
    if (const auto error = database_->insert_rows(table, /*or_ignore=*/false, columns, rows)) {
        return error;
    }
    return transaction.commit();
}

// With `names` false the query has one column, so the row callback must not touch column 1 and
// `display_name` stays empty.
std::tuple<std::error_code, std::vector<identity::Private_Id>> Account_Dao::read_identities(
    bool names) {
    const char* statement =
        names ? "SELECT identity_id, display_name FROM %q" : "SELECT identity_id FROM %q";
    return database_->select_query<identity::Private_Id>(
        Database::format_query(statement, kIdentities), [names](const IDatabase_Row& row) {
            // A stored text that is not one "@"-joined pair reads as an id of two empty texts.
            auto [id, datacenter, ignored] = database::db_string_to_id(row.get_string(0));
            (void)ignored;
            identity::Private_Id value{{std::move(id), std::move(datacenter)}, {}};
            if (names) {
                value.display_name = row.get_string(1);
            }
            return value;
        });
}

std::tuple<std::error_code, std::vector<identity::Id>> Account_Dao::get_user_identities() {
    auto [error, rows] = read_identities(/*names=*/false);
    std::vector<identity::Id> ids;
    ids.reserve(rows.size());
    for (auto& row : rows) ids.push_back(std::move(row.id));
    return {error, std::move(ids)};
}

// Yields the same ids as `get_user_identities`; the names are read too and then dropped.
std::tuple<std::error_code, std::vector<identity::Id>>
Account_Dao::get_private_identities_baseclass() {
    auto [error, rows] = read_identities(/*names=*/true);
    std::vector<identity::Id> ids;
    ids.reserve(rows.size());
    for (auto& row : rows) ids.push_back(std::move(row.id));
    return {error, std::move(ids)};
}

std::tuple<std::error_code, std::vector<identity::Private_Id>>
Account_Dao::get_user_identities_and_display_names() {
    return read_identities(/*names=*/true);
}

std::error_code Account_Dao::set_user_identities(const std::vector<identity::Private_Id>& ids) {
    std::vector<Db_Row> rows;
    rows.reserve(ids.size());
    // All ids are checked before the table is touched, so one bad id among ten refuses all ten.
    // The login's identity fetch filters such ids out beforehand and keeps the others.
    for (const auto& entry : ids) {
        if (!database::is_storable_id(entry.id.id, entry.id.datacenter)) {
            Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
                << "Refused an identity id that cannot be stored";
            return make_client_error_code(client_errors::ILLEGAL_STATE);
        }
        rows.push_back({database::identity_id_to_db_string(entry.id), entry.display_name});
    }
    return replace_rows(kIdentities, {"identity_id", "display_name"}, rows);
}

std::tuple<std::error_code, Auth_Data> Account_Dao::get_user_authentication_token() {
    struct Stored {
        std::string sealed_hex;
        int64_t expire_seconds;
    };
    auto [error, rows] = database_->select_query<Stored>(
        Database::format_query("SELECT token, expire_time FROM %q", kAuthentication),
        [](const IDatabase_Row& row) { return Stored{row.get_string(0), row.get_int64(1)}; });
    if (error) {
        return {error, Auth_Data{}};
    }
    if (rows.empty()) {
        return {make_client_error_code(client_errors::NOT_FOUND), Auth_Data{}};
    }
    // The table has no key to hold it to one row; only `replace_rows` does. The query has no ORDER
    // BY, so which row comes first is up to SQLite.
    if (rows.size() > 1) {
        Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
            << "Multiple entries of Auth_Data found; using first result";
    }
    std::vector<uint8_t> sealed;
    // Text that is not valid hex is reduced to empty bytes, so damage ends in the same "absent"
    // answer as a failed opening instead of an exception.
    try {
        sealed = database::hex_to_bytes(rows.front().sealed_hex);
    } catch (const std::exception&) {
        sealed.clear();
    }
    auto [open_error, token] = database_->open_sealed(sealed);
    // The empty check stands beside `open_error` so that damaged or empty text counts as absent
    // whatever `open_sealed` answers for no bytes. The login then goes on with an empty token.
    if (open_error || sealed.empty()) {
        Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
            << "Stored authentication token does not open; treated as absent";
        return {make_client_error_code(client_errors::NOT_FOUND), Auth_Data{}};
    }
    Auth_Data data{std::string(token.begin(), token.end()),
                   from_unix_seconds(rows.front().expire_seconds)};
    // Must follow the copy into `data`. It clears only the opened buffer; the returned string
    // still holds the token.
    sodium_memzero(token.data(), token.size());
    return {std::error_code(), std::move(data)};
}

std::error_code Account_Dao::set_user_authentication_token(const Auth_Data& data) {
    const auto sealed = database_->seal(std::vector<uint8_t>(data.token.begin(), data.token.end()));
    // Checked before `replace_rows`, so without a key the token already stored is kept.
    if (sealed.empty()) {
        Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
            << "No account key to seal the authentication token";
        return make_client_error_code(client_errors::ILLEGAL_STATE);
    }
    return replace_rows(kAuthentication, {"token", "expire_time"},
                        {{database::bytes_to_hex(sealed), data.expire_time}});
}

std::tuple<std::error_code, device::Device_Data> Account_Dao::get_current_device_data() {
    auto [error, rows] = database_->select_query<device::Device_Data>(
        Database::format_query("SELECT device_id, device_type, push_service_type, token FROM %q",
                               kDevice),
        [](const IDatabase_Row& row) {
            // Fills the members by position: the SELECT's column order must match the order in
            // which Device_Data declares them.
            return device::Device_Data{row.get_string(0), row.get_int(1), row.get_int(2),
                                       row.get_string(3)};
        });
    if (error) {
        return {error, device::Device_Data{}};
    }
    if (rows.empty()) {
        return {make_client_error_code(client_errors::NOT_FOUND), device::Device_Data{}};
    }
    if (rows.size() > 1) {
        Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
            << "Multiple entries of device_data found; using first result";
    }
    return {std::error_code(), std::move(rows.front())};
}

std::error_code Account_Dao::set_current_device_data(const device::Device_Data& data) {
    return replace_rows(kDevice, {"device_id", "device_type", "push_service_type", "token"},
                        {{data.device_id, data.device_type, data.push_service_type, data.token}});
}

std::tuple<std::error_code, std::string> Account_Dao::get_mycorvelant_id() {
    return database_->get_metadata("mycorvelant_id");
}

std::error_code Account_Dao::set_mycorvelant_id(const std::string& id) {
    return database_->set_metadata("mycorvelant_id", id);
}

std::tuple<std::error_code, std::string> Account_Dao::get_datacenter() {
    return database_->get_metadata("datacenter");
}

std::error_code Account_Dao::set_datacenter(const std::string& datacenter) {
    return database_->set_metadata("datacenter", datacenter);
}

// The value comes first and the error second, the reverse of the other getters.
std::tuple<int64_t, std::error_code> Account_Dao::get_last_known_server_version() {
    const auto [error, text] = database_->get_metadata("last_known_server_version");
    if (error) {
        return {0, error};
    }
    // `strtoll` sets errno on overflow but never resets it, so a stale ERANGE would otherwise
    // discard a good number.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    // Text without leading digits, or out of range, reads as version 0 without an error, just like
    // a stored "0". Trailing text is ignored: "42x" gives 42, "x42" gives 0.
    if (end == text.c_str() || errno == ERANGE) {
        return {0, std::error_code()};
    }
    return {static_cast<int64_t>(value), std::error_code()};
}

std::error_code Account_Dao::set_last_known_server_version(int64_t version) {
    return database_->set_metadata("last_known_server_version", std::to_string(version));
}

}  // namespace com::corvelant::messenger::lib::account
