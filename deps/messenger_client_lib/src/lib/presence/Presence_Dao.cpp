/*
 * Reads and writes one table with a row per identity: the state as a number and the custom
 * message. Identities cross the boundary as one string, joined on writing and split on reading by
 * the database helpers. Reading turns the rows into a map for the service's start, and writing
 * replaces a whole row. Reading and writing report errors as codes, while creating the table
 * throws.
 */
#include "messenger_client_lib/src/lib/presence/Presence_Dao.h"

#include <stdexcept>

#include "messenger_client_lib/src/lib/errors/Client_Error_Category.h"
#include "client_errors.pb.h"

namespace com::corvelant::messenger::lib::presence {
namespace {

using database::Database;
using database::IDatabase_Row;

struct Stored {
    std::string identity;
    int32_t state;
    std::string message;
};

}  // namespace

Presence_Dao::Presence_Dao(Database* database) : Dao(database), logger_("Presence_Dao") {}

// IF NOT EXISTS lets this run at each set-up and keeps the rows already there.
void Presence_Dao::create_tables() {
    if (!database_->execute_query(
            "CREATE TABLE IF NOT EXISTS Presence (identity_id TEXT NOT NULL, state INT NOT NULL, "
            "custom_message TEXT, PRIMARY KEY(identity_id)) WITHOUT ROWID")) {
        throw std::logic_error("Failed to create table Presence");
    }
}

std::tuple<std::error_code, Presence_Map> Presence_Dao::get_stored_presences() {
    auto [error, rows] = database_->select_query<Stored>(
        "SELECT identity_id, state, custom_message FROM Presence", [](const IDatabase_Row& row) {
            return Stored{row.get_string(0), row.get_int(1), row.get_string(2)};
        });
    Presence_Map presences;
    // NOT_FOUND stands for a table without rows, so it falls through to the loop and ends as
    // success with an empty map.
    if (error && error != make_client_error_code(client_errors::NOT_FOUND)) {
        return {error, std::move(presences)};
    }
    for (auto& row : rows) {
        // The check comes before the cast below, so no Presence in the map holds a number outside
        // the enum; a row with state 7 is skipped and the next one read.
        if (!is_known_state(row.state)) {
            Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
                << "Stored presence of unknown state " << row.state << " ignored";
            continue;
        }
        auto [id, datacenter, split_error] = database::db_string_to_id(row.identity);
        (void)split_error;
        presences.emplace(identity::Id{std::move(id), std::move(datacenter)},
                          Presence{static_cast<Presence_State>(row.state), std::move(row.message)});
    }
    return {std::error_code(), std::move(presences)};
}

std::error_code Presence_Dao::store_presence(const identity::Id& identity, const Presence& presence) {
    if (!database::is_storable_id(identity.id, identity.datacenter)) {
        return make_client_error_code(client_errors::ILLEGAL_STATE);
    }
    // %Q is SQLite's quoting conversion: it adds the quotes and doubles inner ones, so it's
    // becomes 'it''s'. That is why the text has no quotes around the placeholders.
    const std::string sql = Database::format_query(
        "REPLACE INTO Presence(identity_id, state, custom_message) VALUES (%Q, %d, %Q)",
        database::identity_id_to_db_string(identity), static_cast<int32_t>(presence.state),
        presence.custom_message);
    // An empty text means the formatting failed; nothing is sent to the database then.
    if (sql.empty()) {
        return make_client_error_code(client_errors::ILLEGAL_STATE);
    }
    return std::get<1>(database_->execute_statement(sql));
}

}  // namespace com::corvelant::messenger::lib::presence
