/*
 * Keeps chats, their members, invitations and permission groups in SQL tables, and creates and
 * upgrades these tables together with those of the events. Reads build one statement, run it and
 * turn each row into a record by column position, so a SELECT list and its reader must change
 * together. Writes turn ids into text and refuse the whole batch before touching the database when
 * one id cannot be stored. The replace operations empty and refill their tables within one
 * transaction. Reads and writes report failures as error codes, whereas creating and upgrading
 * tables throws, and has to come first.
 */
#include "chats/Chats_Dao.h"

#include <functional>
#include <stdexcept>
#include <utility>

#include "messenger_client_lib/src/lib/errors/Client_Error_Category.h"
#include "client_errors.pb.h"

namespace com::corvelant::messenger::lib::chats {
namespace {

using database::Database;
using database::Db_Row;
using database::IDatabase_Row;

// These names are part of the stored database. After a change here, CREATE TABLE IF NOT EXISTS
// would start an empty table beside the old one, and the rows already stored would no longer be
// found.
constexpr const char* kChats = "Chats";
constexpr const char* kChatContacts = "Chat_Contacts";
constexpr const char* kChatInvites = "Chat_Invites";
constexpr const char* kChatEvents = "Chat_Events";
constexpr const char* kConfirmations = "Message_Confirmations";
constexpr const char* kPermissionGroups = "Permission_Groups";
constexpr const char* kPermissionTimestamps = "Permission_Groups_Timestamps";
// Stands in the chat_id column of both permission tables for the empty chat id. Stored rows carry
// this text, so another value would leave the global definitions already stored unreachable.
constexpr const char* kGlobalKey = "_global_";

// The order is fixed by read_chat, which reads these columns by position, from 0 for chat_id to 8
// for meta_data. The text is put into the statement as it is, so it must stay a constant and never
// hold outside input.
constexpr const char* kChatColumns =
    "chat_id, name, message_ttl, required_chat_power, chat_type, default_permission_group, "
    "owner_identity_id, request_state, meta_data";

chat::Id read_chat_id(const std::string& text) {
    // The text splits into three parts, of which a chat id uses the first two. Text that does not
    // split gives an id with both parts empty and raises no error.
    auto [id, datacenter, ignored] = database::db_string_to_id(text);
    (void)ignored;
    return {std::move(id), std::move(datacenter)};
}

identity::Id read_identity(const std::string& text) {
    auto [id, datacenter, ignored] = database::db_string_to_id(text);
    (void)ignored;
    return {std::move(id), std::move(datacenter)};
}

bool storable(const chat::Id& id) { return database::is_storable_id(id.id, id.datacenter); }
bool storable(const identity::Id& id) { return database::is_storable_id(id.id, id.datacenter); }

// The permission tables keep the global definitions under the empty id.
bool storable_permission_chat(const chat::Id& id) {
    // Both parts have to be empty for the global case. An id with an empty first part but a
    // datacenter is not global and must pass the ordinary check.
    return (id.id.empty() && id.datacenter.empty()) || storable(id);
}

// Stored bytes are hex text; a cell that is not (written by someone else) reads as empty.
std::vector<uint8_t> read_bytes(const IDatabase_Row& row, int column) {
    try {
        return row.get_bytes(column);
    } catch (const std::exception&) {
        // The failure stays within this one cell: the other columns of the row and the remaining
        // rows are still returned. The caller cannot tell such a cell from one that was stored
        // empty.
        return {};
    }
}

Chat read_chat(const IDatabase_Row& row) {
    Chat chat;
    chat.chat_id = read_chat_id(row.get_string(0));
    chat.name = row.get_string(1);
    chat.message_ttl = std::chrono::seconds(row.get_int64(2));
    chat.required_chat_power = row.get_int(3);
    // The stored number is taken over without a range check, so a value outside the named types
    // survives reading and is written back unchanged by store_chats.
    chat.chat_type = static_cast<chat::Type>(row.get_int(4));
    chat.default_permission_group = row.get_int(5);
    chat.owner_identity_id = read_identity(row.get_string(6));
    chat.request_state = row.get_int(7);
    chat.meta_data = read_bytes(row, 8);
    return chat;
}

// " WHERE chat_id IN (...)" for a non-empty list, nothing for an empty one (the whole table). An
// id that cannot be quoted cannot be stored either and is left out; a list of only such ids
// matches nothing.
std::string chat_id_filter(const std::vector<chat::Id>& chats, bool permission_key) {
    // The result is appended directly to a SELECT, hence the leading space. Two ids whose quoted
    // keys are 'x' and 'y' give " WHERE chat_id IN ('x', 'y')". An id listed twice does no harm,
    // since IN still returns its row once.
    if (chats.empty()) return {};
    std::string list;
    for (const auto& chat : chats) {
        // The permission tables have their own key form, in which the empty id becomes the global
        // key. The caller must choose the form that the table was written with, or the filter
        // matches nothing.
        const std::string quoted = Database::format_query(
            "%Q", permission_key ? permission_group_chat_key(chat) : database::chat_id_to_db_string(chat));
        if (quoted.empty()) continue;
        if (!list.empty()) list += ", ";
        list += quoted;
    }
    // Returning an empty text here would select the whole table: a request for chats that cannot
    // exist would be answered with all of them.
    if (list.empty()) return " WHERE 0";
    return " WHERE chat_id IN (" + list + ")";
}

// A list read. An empty result is success; the database reports NOT_FOUND only for a read that
// failed before its first row, which is a failure here like any other.
template <typename T>
std::tuple<std::error_code, std::vector<T>> list_read(
    Database* database, const std::string& sql, const std::function<T(const IDatabase_Row&)>& reader) {
    auto [error, rows] = database->select_query<T>(sql, reader);
    // Rows read before the failure are dropped, so a caller gets either the complete list or an
    // error with an empty one.
    if (error) return {error, {}};
    return {std::error_code(), std::move(rows)};
}

// The transaction outcome: the step's error, unless undoing it failed too.
std::error_code finish(database::Scoped_Transaction& transaction, std::error_code step) {
    if (!step) return transaction.commit();
    return step;
}

}  // namespace

// Writing, filtering and the timestamp lookup all take their key from here. A place that used the
// plain id text instead would miss the global rows.
std::string permission_group_chat_key(const chat::Id& chat) {
    if (chat.id.empty() && chat.datacenter.empty()) return kGlobalKey;
    return database::chat_id_to_db_string(chat);
}

Chats_Dao::Chats_Dao(Database* database) : Dao(database) {}

// Can run at each start: existing tables and indexes are left as they are. This also means that a
// table of an older shape keeps that shape here and gains its missing columns only in
// migrate_tables.
void Chats_Dao::create_tables() {
    // The primary keys decide what counts as the same row. A member appears once per chat, and a
    // message id once in the whole event table, whatever the chat. An invitation is keyed by chat,
    // inviter and invitee, so two members who invite the same identity to one chat leave two rows.
    const std::pair<const char*, const char*> tables[] = {
        {kChats,
         "CREATE TABLE IF NOT EXISTS %q (chat_id TEXT NOT NULL, name TEXT, message_ttl INTEGER, "
         "required_chat_power INTEGER, chat_type SMALLINT, default_permission_group INTEGER, "
         "owner_identity_id TEXT, request_state INTEGER, meta_data BLOB, PRIMARY KEY (chat_id)) "
         "WITHOUT ROWID"},
        {kChatContacts,
         "CREATE TABLE IF NOT EXISTS %q (chat_id TEXT NOT NULL, contact_identity_id TEXT NOT NULL, "
         "contact_name TEXT NOT NULL, join_date INTEGER NOT NULL, permission_group INTEGER, "
         "PRIMARY KEY(chat_id, contact_identity_id)) WITHOUT ROWID"},
        {kChatInvites,
         "CREATE TABLE IF NOT EXISTS %q (chat_id TEXT NOT NULL, chat_name TEXT NOT NULL, "
         "inviter_identity_id TEXT NOT NULL, inviter_name TEXT NOT NULL, invitee_identity_id TEXT "
         "NOT NULL, invitee_name TEXT NOT NULL, timestamp INTEGER NOT NULL, PRIMARY KEY(chat_id, "
         "inviter_identity_id, invitee_identity_id)) WITHOUT ROWID"},
        {kChatEvents,
         "CREATE TABLE IF NOT EXISTS %q (chat_id TEXT NOT NULL, from_identity TEXT NOT NULL, "
         "to_identity TEXT NOT NULL, message_order INTEGER NOT NULL, message_index INTEGER NOT "
         "NULL, message_id TEXT NOT NULL, receive_state INTEGER NOT NULL, type INTEGER NOT NULL, "
         "message TEXT, send_state INTEGER, download_uri TEXT, download_hdr TEXT, content_type "
         "TEXT, content_size INTEGER, thumbnail TEXT, content_width INTEGER, content_height "
         "INTEGER, content_extra TEXT, deleted INTEGER, PRIMARY KEY(message_id)) WITHOUT ROWID"},
        {kConfirmations,
         "CREATE TABLE IF NOT EXISTS %q (message_id TEXT NOT NULL, target_id TEXT NOT NULL, "
         "receive_state INTEGER NOT NULL, PRIMARY KEY(message_id, target_id)) WITHOUT ROWID"},
        {kPermissionGroups,
         "CREATE TABLE IF NOT EXISTS %q (id INTEGER NOT NULL, chat_id TEXT NOT NULL, serialized "
         "BLOB NOT NULL, PRIMARY KEY(id, chat_id)) WITHOUT ROWID"},
        {kPermissionTimestamps,
         "CREATE TABLE IF NOT EXISTS %q (chat_id TEXT NOT NULL, timestamp INTEGER NOT NULL, "
         "PRIMARY KEY(chat_id)) WITHOUT ROWID"},
    };
    // The first statement that fails ends the setup with an exception, as the other methods cannot
    // work without their tables.
    for (const auto& [name, statement] : tables) {
        if (!database_->execute_query(Database::format_query(statement, name))) {
            throw std::logic_error(std::string("Failed to create table ") + name);
        }
    }
    // Every event operation reads one chat's rows; without this each would scan every chat's.
    if (!database_->execute_query(Database::format_query(
            "CREATE INDEX IF NOT EXISTS Chat_Events_By_Chat ON %q (chat_id)", kChatEvents))) {
        throw std::logic_error(std::string("Failed to create table ") + kChatEvents);
    }
    // A table of an old shape gains its numbering column, and these indexes, in the migration.
    auto [error, numbered] = database_->select_query<std::string>(
        Database::format_query("SELECT name FROM pragma_table_info(%Q) WHERE name = 'message_index'", kChatEvents),
        [](const IDatabase_Row& row) { return row.get_string(0); });
    // A failed look at the columns must not pass for a missing column, because the numbering
    // indexes would then be left out without notice.
    if (error) throw std::logic_error(std::string("Failed to read table ") + kChatEvents);
    // An index on a column that does not exist fails, and the exception would stop the setup
    // before the migration could add the column. A table from version 5, for example, lacks
    // message_index, so it is passed over here and gets its indexes at the end of migrate_tables.
    if (!numbered.empty()) create_numbering_indexes();
}

// Called from create_tables for tables that already have the column and from migrate_tables after
// the column was added. Both calls may happen for one database; IF NOT EXISTS makes the second one
// do nothing.
void Chats_Dao::create_numbering_indexes() {
    // Each stored message reads its chat's highest index, and a renumbering the rows from one
    // order on: without these, both would read the chat's whole history for every message.
    for (const char* index : {"CREATE INDEX IF NOT EXISTS Chat_Events_By_Index ON %q (chat_id, message_index)",
                              "CREATE INDEX IF NOT EXISTS Chat_Events_By_Order ON %q "
                              "(chat_id, message_order, message_index)"}) {
        if (!database_->execute_query(Database::format_query(index, kChatEvents))) {
            throw std::logic_error(std::string("Failed to create table ") + kChatEvents);
        }
    }
}

// Runs the steps the stored version lacks, oldest first. From version 8, the steps below 5, 6 and
// 7 are skipped and those below 9, 10 and 12 run; from version 12 on, only the indexes are
// ensured. Added columns stand at the end of an old table, unlike in a new one, which does no harm
// because the reads and inserts here name their columns.
void Chats_Dao::migrate_tables(int stored_version) {
    struct Step {
        // The first version whose tables already have the change. A new step goes to the end of
        // the list with a higher number, and create_tables must get the same columns for new
        // databases.
        int below;
        const char* table;
        std::vector<const char*> statements;
    };
    const Step steps[] = {
        {5, kChatEvents,
         {"ALTER TABLE %q ADD download_uri TEXT", "ALTER TABLE %q ADD download_hdr TEXT",
          "ALTER TABLE %q ADD content_type TEXT", "ALTER TABLE %q ADD content_size INTEGER"}},
        {6, kChatEvents, {"ALTER TABLE %q ADD message_index INTEGER"}},
        {7, kChatEvents,
         {"ALTER TABLE %q ADD thumbnail TEXT", "ALTER TABLE %q ADD content_width INTEGER",
          "ALTER TABLE %q ADD content_height INTEGER", "ALTER TABLE %q ADD content_extra TEXT"}},
        {9, kChats,
         {"ALTER TABLE %q DROP COLUMN default_permissions",
          "ALTER TABLE %q ADD default_permission_group INTEGER",
          "ALTER TABLE %q DROP COLUMN permissions", "ALTER TABLE %q ADD permission_group INTEGER"}},
        {10, kChatEvents, {"ALTER TABLE %q ADD deleted INTEGER"}},
        {12, kChats, {"ALTER TABLE %q ADD meta_data BLOB"}},
    };
    for (const auto& step : steps) {
        // Equal counts as done: a table of version 9 already has the changes of step 9.
        if (stored_version >= step.below) continue;
        for (const char* statement : step.statements) {
            // Adding a column that exists, or dropping one that does not, is an error in SQL.
            // stored_version therefore has to be the version the tables really have; a lower
            // number would repeat a step and end in this exception.
            if (!database_->execute_query(Database::format_query(statement, step.table))) {
                throw std::logic_error("Failed to alter table!");
            }
        }
    }
    // Has to follow the steps, since the step below 6 adds the message_index column that both
    // indexes use. It runs for up-to-date tables as well, where existing indexes are kept.
    create_numbering_indexes();
}

// These three let a caller put several store calls into one transaction. The replace methods below
// open and commit their own.
std::error_code Chats_Dao::begin_transaction() { return database_->begin_transaction(); }
std::error_code Chats_Dao::commit() { return database_->commit(); }
std::error_code Chats_Dao::rollback() { return database_->rollback(); }

std::tuple<std::error_code, Chat> Chats_Dao::get_chat(const chat::Id& chat) {
    // %Q puts the id in as a quoted SQL text, so quote characters within it cannot end the
    // literal. %q does the same for the table name without adding the outer quotes, and %s inserts
    // the column list as it is.
    const std::string sql = Database::format_query("SELECT %s FROM %q WHERE chat_id = %Q", kChatColumns,
                                                   kChats, database::chat_id_to_db_string(chat));
    // An empty statement means that the id could not be put into it. Such an id cannot have been
    // stored either, so the answer is the same as for an unknown chat.
    if (sql.empty()) return {make_client_error_code(client_errors::NOT_FOUND), Chat()};
    auto [error, rows] = database_->select_query<Chat>(sql, read_chat);
    if (error) return {error, Chat()};
    if (rows.empty()) return {make_client_error_code(client_errors::NOT_FOUND), Chat()};
    // chat_id is the primary key, so one row is the most a table made by create_tables can return.
    // More rows mean a table of another shape, and none of them is chosen.
    if (rows.size() > 1) return {make_client_error_code(client_errors::ILLEGAL_STATE), Chat()};
    return {std::error_code(), std::move(rows.front())};
}

std::tuple<std::error_code, std::vector<Chat>> Chats_Dao::get_chats(const std::vector<chat::Id>& chats) {
    // A requested chat that is not stored is simply absent, so the result may be shorter than
    // `chats`. No order is asked for either; callers have to match by chat_id and not by position.
    const std::string sql =
        Database::format_query("SELECT %s FROM %q", kChatColumns, kChats) + chat_id_filter(chats, false);
    return list_read<Chat>(database_, sql, read_chat);
}

std::tuple<std::error_code, std::vector<Chat_Contact>> Chats_Dao::get_chat_contacts(
    const std::vector<chat::Id>& chats) {
    // The filter is appended after formatting. Its quoted ids may contain percent signs, which
    // would be taken for placeholders if the filter were part of the format text.
    const std::string sql = Database::format_query(
        "SELECT chat_id, contact_identity_id, contact_name, join_date, permission_group FROM %q",
        kChatContacts) + chat_id_filter(chats, false);
    return list_read<Chat_Contact>(database_, sql, [](const IDatabase_Row& row) {
        Chat_Contact contact;
        contact.chat_id = read_chat_id(row.get_string(0));
        contact.contact_identity_id = read_identity(row.get_string(1));
        contact.contact_name = row.get_string(2);
        // The column holds whole seconds since the Unix epoch, and any finer part of a join time
        // is not in the table.
        contact.join_date = from_unix_seconds(row.get_int64(3));
        contact.permission_group = row.get_int(4);
        return contact;
    });
}

std::tuple<std::error_code, std::vector<Chat_Invite>> Chats_Dao::get_chat_invites(
    const std::vector<chat::Id>& chats) {
    // The positions 0 to 6 in the reader below follow this column list. Several columns are text,
    // so a changed order would not fail but put names and ids into the wrong fields.
    const std::string sql =
        Database::format_query(
            "SELECT chat_id, chat_name, inviter_identity_id, inviter_name, invitee_identity_id, "
            "invitee_name, timestamp FROM %q",
            kChatInvites) + chat_id_filter(chats, false);
    return list_read<Chat_Invite>(database_, sql, [](const IDatabase_Row& row) {
        Chat_Invite invite;
        invite.chat_id = read_chat_id(row.get_string(0));
        invite.chat_name = row.get_string(1);
        invite.inviter_identity_id = read_identity(row.get_string(2));
        invite.inviter_name = row.get_string(3);
        invite.invitee_identity_id = read_identity(row.get_string(4));
        invite.invitee_name = row.get_string(5);
        invite.timestamp = from_unix_seconds(row.get_int64(6));
        return invite;
    });
}

std::tuple<std::error_code, std::vector<Permission_Group_Row>> Chats_Dao::get_permission_groups(
    const std::vector<chat::Id>& chats) {
    // The filter uses the permission key form, so an empty id in `chats` selects the global
    // definitions. An empty list, in contrast, selects the groups of all chats together with the
    // global ones.
    const std::string sql = Database::format_query("SELECT id, chat_id, serialized FROM %q", kPermissionGroups) +
                            chat_id_filter(chats, true);
    return list_read<Permission_Group_Row>(database_, sql, [](const IDatabase_Row& row) {
        // "_global_" does not split and so reads back as the empty id it was written from.
        return Permission_Group_Row{row.get_int(0), read_chat_id(row.get_string(1)), read_bytes(row, 2)};
    });
}

std::tuple<std::error_code, std::vector<std::vector<uint8_t>>> Chats_Dao::get_serialized_permission_groups() {
    // The group id and chat key are not selected, so the caller cannot tell from the result which
    // chat an entry belongs to. get_permission_groups returns them as well.
    return list_read<std::vector<uint8_t>>(
        database_, Database::format_query("SELECT serialized FROM %q", kPermissionGroups),
        [](const IDatabase_Row& row) { return read_bytes(row, 0); });
}

std::tuple<std::error_code, int64_t> Chats_Dao::get_permission_group_timestamp(const chat::Id& chat) {
    // An empty `chat` asks for the stamp of the global definitions, through the same key under
    // which it was stored.
    const std::string sql = Database::format_query("SELECT timestamp FROM %q WHERE chat_id = %Q",
                                                   kPermissionTimestamps, permission_group_chat_key(chat));
    if (sql.empty()) return {make_client_error_code(client_errors::NOT_FOUND), 0};
    auto [error, rows] = database_->select_query<int64_t>(
        sql, [](const IDatabase_Row& row) { return row.get_int64(0); });
    if (error) return {error, 0};
    // Reported as NOT_FOUND and not as a plain 0, so that a caller can tell a missing stamp from a
    // stored one of 0.
    if (rows.empty()) return {make_client_error_code(client_errors::NOT_FOUND), 0};
    if (rows.size() > 1) return {make_client_error_code(client_errors::ILLEGAL_STATE), 0};
    return {std::error_code(), rows.front()};
}

std::error_code Chats_Dao::store_chats(const std::vector<Chat>& chats) {
    std::vector<Db_Row> rows;
    rows.reserve(chats.size());
    for (const auto& chat : chats) {
        if (!storable(chat.chat_id) || !storable(chat.owner_identity_id)) {
            // Returned while the rows are still being collected, so one id that cannot be stored
            // means that no chat of the batch is written. The other store methods check their ids
            // in the same way.
            return make_client_error_code(client_errors::ILLEGAL_STATE);
        }
        // The values must stand in the order of the column names given to insert_rows below. The
        // lifetime is written as a plain count of seconds, which read_chat turns back: 2 minutes
        // are stored as 120.
        rows.push_back({database::chat_id_to_db_string(chat.chat_id), chat.name,
                        static_cast<int64_t>(chat.message_ttl.count()), chat.required_chat_power,
                        static_cast<int32_t>(chat.chat_type), chat.default_permission_group,
                        database::identity_id_to_db_string(chat.owner_identity_id), chat.request_state,
                        chat.meta_data});
    }
    return database_->insert_rows(kChats, false,
                                  {"chat_id", "name", "message_ttl", "required_chat_power", "chat_type",
                                   "default_permission_group", "owner_identity_id", "request_state",
                                   "meta_data"},
                                  rows);
}

std::error_code Chats_Dao::store_chat_contacts(const std::vector<Chat_Contact_PublicKeys>& members) {
    std::vector<Db_Row> rows;
    rows.reserve(members.size());
    for (const auto& member : members) {
        if (!storable(member.chat_id) || !storable(member.contact_identity_id)) {
            return make_client_error_code(client_errors::ILLEGAL_STATE);
        }
        // Only the member itself becomes a row. The public_keys that came with it are not written
        // here, so the caller has to store them separately.
        rows.push_back({database::chat_id_to_db_string(member.chat_id),
                        database::identity_id_to_db_string(member.contact_identity_id),
                        member.contact_name, member.join_date, member.permission_group});
    }
    return database_->insert_rows(
        kChatContacts, false,
        {"chat_id", "contact_identity_id", "contact_name", "join_date", "permission_group"}, rows);
}

std::error_code Chats_Dao::store_chat_invites(const std::vector<Chat_Invite>& invites) {
    std::vector<Db_Row> rows;
    rows.reserve(invites.size());
    for (const auto& invite : invites) {
        // All three ids are part of the table's primary key, so each has to be storable and not
        // just the chat's.
        if (!storable(invite.chat_id) || !storable(invite.inviter_identity_id) ||
            !storable(invite.invitee_identity_id)) {
            return make_client_error_code(client_errors::ILLEGAL_STATE);
        }
        rows.push_back({database::chat_id_to_db_string(invite.chat_id), invite.chat_name,
                        database::identity_id_to_db_string(invite.inviter_identity_id),
                        invite.inviter_name,
                        database::identity_id_to_db_string(invite.invitee_identity_id),
                        invite.invitee_name, invite.timestamp});
    }
    return database_->insert_rows(kChatInvites, false,
                                  {"chat_id", "chat_name", "inviter_identity_id", "inviter_name",
                                   "invitee_identity_id", "invitee_name", "timestamp"},
                                  rows);
}

std::error_code Chats_Dao::store_permission_groups(const std::vector<Permission_Group_Row>& groups) {
    std::vector<Db_Row> rows;
    rows.reserve(groups.size());
    for (const auto& [id, chat, serialized] : groups) {
        // Unlike in the other store methods the empty chat id is accepted, because it marks a
        // global definition and is written under the global key.
        if (!storable_permission_chat(chat)) return make_client_error_code(client_errors::ILLEGAL_STATE);
        rows.push_back({id, permission_group_chat_key(chat), serialized});
    }
    return database_->insert_rows(kPermissionGroups, false, {"id", "chat_id", "serialized"}, rows);
}

std::error_code Chats_Dao::store_permission_group_timestamps(
    const std::vector<Permission_Timestamp_Row>& timestamps) {
    std::vector<Db_Row> rows;
    rows.reserve(timestamps.size());
    for (const auto& [chat, timestamp] : timestamps) {
        if (!storable_permission_chat(chat)) return make_client_error_code(client_errors::ILLEGAL_STATE);
        // chat_id alone is the primary key here, so a chat has one stamp for all its groups, and
        // the global definitions have one of their own.
        rows.push_back({permission_group_chat_key(chat), timestamp});
    }
    return database_->insert_rows(kPermissionTimestamps, false, {"chat_id", "timestamp"}, rows);
}

// Emptying and refilling share one transaction, which is committed only when both succeeded, so a
// failed refill does not commit the loss of the old rows. `store` is called before this returns,
// so the functions passed in below may hold references to their caller's arguments.
template <typename Store>
std::error_code Chats_Dao::replace_table(const char* table, Store store) {
    database::Scoped_Transaction transaction(*database_);
    if (auto error = transaction.status()) return error;
    auto [changed, error] = database_->execute_statement(Database::format_query("DELETE FROM %q", table));
    (void)changed;
    // The store step reports into the same `error`, so finish sees the first failure, whichever
    // step it came from.
    if (!error) error = store();
    return finish(transaction, error);
}

std::error_code Chats_Dao::replace_chats(const std::vector<Chat>& chats) {
    return replace_table(kChats, [&] { return store_chats(chats); });
}

std::error_code Chats_Dao::replace_chat_invites(const std::vector<Chat_Invite>& invites) {
    return replace_table(kChatInvites, [&] { return store_chat_invites(invites); });
}

std::error_code Chats_Dao::replace_chat_contacts(const std::vector<Chat_Contact_PublicKeys>& members) {
    return replace_table(kChatContacts, [&] { return store_chat_contacts(members); });
}

std::error_code Chats_Dao::replace_permission_groups(const std::vector<Permission_Group_Row>& groups,
                                                     const std::vector<Permission_Timestamp_Row>& timestamps) {
    // An empty list of groups counts as success and changes nothing: the stored definitions stay,
    // and `timestamps` is not looked at even if it holds entries. This differs from the replace
    // methods above, which empty their table first.
    if (groups.empty()) return {};
    database::Scoped_Transaction transaction(*database_);
    if (auto error = transaction.status()) return error;
    auto [changed, error] =
        database_->execute_statement(Database::format_query("DELETE FROM %q", kPermissionGroups));
    if (!error) error = store_permission_groups(groups);
    if (!error) {
        // Assigns to the two variables bound above, so that the checks that follow see the result
        // of this second deletion.
        std::tie(changed, error) =
            database_->execute_statement(Database::format_query("DELETE FROM %q", kPermissionTimestamps));
    }
    // Groups and stamps are committed together. If storing the stamps fails, the new groups are
    // not committed either, so a stamp is not left standing beside definitions it did not come
    // with.
    if (!error) error = store_permission_group_timestamps(timestamps);
    return finish(transaction, error);
}

}  // namespace com::corvelant::messenger::lib::chats
