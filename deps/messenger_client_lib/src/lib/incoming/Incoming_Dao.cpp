#include "incoming/Incoming_Dao.h"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "database/Database_Row.h"
#include "messenger_client_lib/src/lib/errors/Client_Error_Category.h"
#include "client_errors.pb.h"

namespace com::corvelant::messenger::lib::incoming {
namespace {

using database::Database;
using database::IDatabase_Row;

constexpr char kPending[] = "Pending_Incoming_Messages";
constexpr char kHeld[] = "Pending_Incoming_Held";
constexpr char kNonces[] = "Received_Nonces";
constexpr char kEventOrder[] = "event_order";

std::vector<uint8_t> bytes_of(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// A stored form that does not decode reads as empty: the entry is then opened again or dropped.
std::vector<uint8_t> bytes_or_empty(const IDatabase_Row& row, int column) {
    try {
        return row.get_bytes(column);
    } catch (const std::exception&) {
        return {};
    }
}

struct Stored_Row {
    std::vector<uint8_t> update;
    std::vector<uint8_t> content;
};

}  // namespace

Incoming_Dao::Incoming_Dao(Database* database) : Dao(database), logger_("Incoming_Dao") {}

void Incoming_Dao::create_tables() {
    if (!database_->execute_query(Database::format_query(
            "CREATE TABLE IF NOT EXISTS %q (message_id TEXT NOT NULL, inbox_update BYTES NOT NULL, message_content "
            "BYTES NOT NULL, message_order INTEGER NOT NULL, PRIMARY KEY(message_id)) WITHOUT ROWID",
            kPending))) {
        throw std::logic_error(std::string("Failed to create table ") + kPending);
    }
    if (!database_->execute_query(Database::format_query(
            "CREATE TABLE IF NOT EXISTS %q (message_id TEXT NOT NULL, arrived INTEGER NOT NULL, "
            "PRIMARY KEY(message_id)) WITHOUT ROWID",
            kHeld))) {
        throw std::logic_error(std::string("Failed to create table ") + kHeld);
    }
    create_nonces_table();
}

void Incoming_Dao::create_nonces_table() {
    if (!database_->execute_query(Database::format_query(
            "CREATE TABLE IF NOT EXISTS %q (sender TEXT NOT NULL, nonce TEXT NOT NULL, received INTEGER NOT NULL, "
            "message_id TEXT, PRIMARY KEY(sender, nonce)) WITHOUT ROWID",
            kNonces))) {
        throw std::logic_error(std::string("Failed to create table ") + kNonces);
    }
    // A table written before the pairs named their message gains the column; its rows name none
    // and go after the hold limit as they did.
    auto [error, names] = database_->select_query<std::string>(
        Database::format_query("SELECT name FROM pragma_table_info(%Q) WHERE name = 'message_id'", kNonces),
        [](const IDatabase_Row& row) { return row.get_string(0); });
    if (error) throw std::logic_error(std::string("Failed to read table ") + kNonces);
    if (names.empty() &&
        !database_->execute_query(Database::format_query("ALTER TABLE %q ADD message_id TEXT", kNonces))) {
        throw std::logic_error("Failed to alter table!");
    }
    // Every processing forgets the old pairs: by their arrival, not by reading every pair kept.
    if (!database_->execute_query(Database::format_query(
            "CREATE INDEX IF NOT EXISTS Received_Nonces_By_Arrival ON %q (received)", kNonces))) {
        throw std::logic_error(std::string("Failed to create table ") + kNonces);
    }
}

void Incoming_Dao::migrate_tables(int stored_version) {
    if (stored_version < 8) {
        if (!database_->execute_query(Database::format_query("ALTER TABLE %q ADD message_order INTEGER", kPending))) {
            throw std::logic_error("Failed to alter table!");
        }
    }
    // Files of version 13 and older know no received nonces.
    if (stored_version < 14) create_nonces_table();
}

std::error_code Incoming_Dao::store_pending_inbox_updates(const std::vector<Pending_Incoming>& entries) {
    if (entries.empty()) return {};
    std::vector<database::Db_Row> rows;
    rows.reserve(entries.size());
    for (const auto& entry : entries) {
        std::string content;
        if (entry.opened) content = entry.content.SerializeAsString();
        rows.push_back({entry.update.id().message_id(), bytes_of(entry.update.SerializeAsString()), bytes_of(content),
                        int64_t{entry.update.timestamp()}});
    }
    return database_->insert_rows(kPending, true, {"message_id", "inbox_update", "message_content", "message_order"},
                                  rows);
}

std::tuple<std::error_code, std::vector<Pending_Incoming>> Incoming_Dao::get_pending_inbox_updates() {
    auto [error, rows] = database_->select_query<Stored_Row>(
        Database::format_query("SELECT message_id, inbox_update, message_content FROM %q ORDER BY message_order",
                               kPending),
        [](const IDatabase_Row& row) { return Stored_Row{bytes_or_empty(row, 1), bytes_or_empty(row, 2)}; });
    if (error) return {error, {}};
    std::vector<Pending_Incoming> out;
    out.reserve(rows.size());
    for (const auto& row : rows) {
        Pending_Incoming entry;
        (void)entry.update.ParseFromArray(row.update.data(), static_cast<int>(row.update.size()));
        entry.opened = !row.content.empty();
        if (entry.opened) (void)entry.content.ParseFromArray(row.content.data(), static_cast<int>(row.content.size()));
        out.push_back(std::move(entry));
    }
    return {std::error_code(), std::move(out)};
}

std::error_code Incoming_Dao::store_opened_content(const std::string& message_id, const api::MessageContent& content) {
    const std::vector<uint8_t> bytes = bytes_of(content.SerializeAsString());
    if (bytes.empty()) return make_client_error_code(client_errors::ILLEGAL_STATE);
    const std::string sql = Database::format_query("UPDATE %q SET message_content = %s WHERE message_id = %Q", kPending,
                                                   database::render_db_value(bytes), message_id);
    if (sql.empty()) return make_client_error_code(client_errors::ILLEGAL_STATE);
    return std::get<1>(database_->execute_statement(sql));
}

std::error_code Incoming_Dao::clear_pending_inbox_updates(const std::vector<std::string>& message_ids) {
    std::string list;
    for (const auto& id : message_ids) {
        const std::string quoted = Database::format_query("%Q", id);
        if (quoted.empty()) return make_client_error_code(client_errors::ILLEGAL_STATE);
        if (!list.empty()) list += ", ";
        list += quoted;
    }
    database::Scoped_Transaction transaction(*database_);
    if (auto error = transaction.status()) return error;
    for (const char* table : {kPending, kHeld}) {
        if (auto error = std::get<1>(database_->execute_statement(
                std::string("DELETE FROM ") + table + " WHERE message_id IN (" + list + ")"))) {
            return error;
        }
    }
    return transaction.commit();
}

std::tuple<int64_t, std::error_code> Incoming_Dao::get_highest_event_order() {
    auto [error, text] = database_->get_metadata(kEventOrder);
    if (error) {
        // No row yet reads as the start of the inbox.
        if (error == make_client_error_code(client_errors::NOT_FOUND)) return {0, std::error_code()};
        return {0, error};
    }
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str() || errno == ERANGE) return {0, std::error_code()};
    return {static_cast<int64_t>(value), std::error_code()};
}

std::error_code Incoming_Dao::store_new_highest_event_order(int64_t order) {
    if (order == 0) return make_client_error_code(client_errors::CANCELLED);
    return database_->set_metadata(kEventOrder, std::to_string(order));
}

std::error_code Incoming_Dao::store_held(const std::string& message_id, Time_Point arrived) {
    return database_->insert_rows(kHeld, true, {"message_id", "arrived"},
                                  {{message_id, int64_t{arrived.time_since_epoch().count()}}});
}

std::tuple<std::error_code, std::map<std::string, Time_Point>> Incoming_Dao::get_held() {
    auto [error, rows] = database_->select_query<std::pair<std::string, int64_t>>(
        Database::format_query("SELECT message_id, arrived FROM %q", kHeld),
        [](const IDatabase_Row& row) { return std::make_pair(row.get_string(0), row.get_int64(1)); });
    if (error) return {error, {}};
    std::map<std::string, Time_Point> held;
    for (auto& [id, ticks] : rows) held.emplace(std::move(id), Time_Point(Ticks(ticks)));
    return {std::error_code(), std::move(held)};
}

}  // namespace com::corvelant::messenger::lib::incoming

namespace com::corvelant::messenger::lib::incoming {

std::tuple<std::error_code, bool> Incoming_Dao::nonce_seen(const identity::Id& sender, const std::string& nonce) {
    const std::string sql =
        Database::format_query("SELECT COUNT(*) FROM %q WHERE sender = %Q AND nonce = %Q", kNonces,
                               database::identity_id_to_db_string(sender), database::bytes_to_hex(bytes_of(nonce)));
    if (sql.empty()) return {make_client_error_code(client_errors::ILLEGAL_STATE), false};
    auto [error, rows] = database_->select_query<int64_t>(sql, [](const IDatabase_Row& row) { return row.get_int64(0); });
    if (error) return {error, false};
    return {std::error_code(), !rows.empty() && rows[0] > 0};
}

std::error_code Incoming_Dao::store_nonce(const identity::Id& sender, const std::string& nonce, Time_Point received,
                                         const std::string& message_id) {
    if (!database::is_storable_id(sender.id, sender.datacenter)) return make_client_error_code(client_errors::ILLEGAL_STATE);
    return database_->insert_rows(kNonces, true, {"sender", "nonce", "received", "message_id"},
                                  {{database::identity_id_to_db_string(sender), database::bytes_to_hex(bytes_of(nonce)),
                                    int64_t{received.time_since_epoch().count()}, message_id}});
}

std::error_code Incoming_Dao::forget_nonces_before(Time_Point cutoff) {
    const int64_t ticks = cutoff.time_since_epoch().count();
    const std::string sql = Database::format_query(
        "DELETE FROM %q WHERE received < %lld AND NOT EXISTS (SELECT 1 FROM Chat_Events WHERE "
        "Chat_Events.message_id = %q.message_id)",
        kNonces, ticks, kNonces);
    return std::get<1>(database_->execute_statement(sql));
}

}  // namespace com::corvelant::messenger::lib::incoming
