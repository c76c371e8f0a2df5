/*
 * Keeps two queues in the account file: requests waiting to be sent, and receive states waiting to
 * be reported. A request is stored as base64 text under the id of its first message, read back in
 * row order by get_next_batch, which merges several rows into one request, and stays in the table
 * until it is removed by that id. Receive states work alike: they are stored, read in groups, and
 * deleted by a separate call. Reading therefore does not take good rows out of either queue; rows
 * that cannot be used are deleted on the way.
 */
#include "outgoing/Outgoing_Dao.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "messenger_client_lib/src/lib/errors/Client_Error_Category.h"
#include "client_errors.pb.h"

namespace com::corvelant::messenger::lib::outgoing {
namespace {

using database::Database;
using database::Db_Row;
using database::IDatabase_Row;

constexpr const char* kMessages = "Messages_To_Send";
constexpr const char* kStates = "Message_Receive_States";

// `request` is the column's base64 text, decoded only when get_next_batch reaches the row.
struct Stored_Row {
    int64_t id = 0;
    std::string request;
};

// The numbers are also a ranking: store_receive_state_update replaces a stored state only by a
// higher one.
bool known_state(int state) { return state >= 1 && state <= 3; }

// Content bytes of a request, or 0 with `fits` false when a message breaks the limits.
size_t content_size(const api::SendMessageRequest& request, bool& fits) {
    // The sum is tested after each message, so it stops growing soon after passing the limit. A
    // request without messages gives 0 and fits, which is why callers test message_size()
    // themselves.
    size_t total = 0;
    fits = true;
    for (const auto& message : request.message()) {
        if (message.content().size() > kMaxMessageContent) {
            fits = false;
            return 0;
        }
        total += message.content().size();
        if (total > kMaxRequestContent) {
            fits = false;
            return 0;
        }
    }
    return total;
}

}  // namespace

Outgoing_Dao::Outgoing_Dao(Database* database) : Dao(database), logger_("Outgoing_Dao") {}

// Both statements leave existing tables alone, so this can run on a file that already has them. In
// the first table `id` is SQLite's row id and gives the sending order, while message_id may
// repeat; in the second, message_id is the key, so a message has one state at most.
void Outgoing_Dao::create_tables() {
    if (!database_->execute_query(Database::format_query(
            "CREATE TABLE IF NOT EXISTS %q (id INTEGER PRIMARY KEY, message_id TEXT NOT NULL, "
            "send_message_request TEXT NOT NULL)",
            kMessages))) {
        throw std::logic_error("Failed to create table Messages_To_Send");
    }
    if (!database_->execute_query(Database::format_query(
            "CREATE TABLE IF NOT EXISTS %q (message_id TEXT NOT NULL, receive_state INTEGER NOT "
            "NULL, timestamp INTEGER NOT NULL, PRIMARY KEY(message_id)) WITHOUT ROWID",
            kStates))) {
        throw std::logic_error("Failed to create table Message_Receive_States");
    }
}

std::error_code Outgoing_Dao::store_message_to_send(const api::SendMessageRequest& request) {
    // Also protects message(0) below, which needs at least one message.
    if (request.message_size() == 0) {
        return make_client_error_code(client_errors::ILLEGAL_STATE);
    }
    bool fits = true;
    content_size(request, fits);
    if (!fits) {
        return make_client_error_code(client_errors::MESSAGE_SIZE_EXCEEDED);
    }
    std::string bytes;
    if (!request.SerializeToString(&bytes)) {
        return make_client_error_code(client_errors::ILLEGAL_STATE);
    }
    // The whole request becomes one row under its first message's id. Storing the same id again
    // adds a second row. Base64 is used because serialized bytes can hold zeros and other values
    // that do not suit a TEXT column.
    return database_->insert_rows(
        kMessages, false, {"message_id", "send_message_request"},
        {Db_Row{request.message(0).id().message_id(), database::bytes_to_db_base64(bytes)}});
}

std::tuple<std::error_code, int> Outgoing_Dao::take_unsent_messages_of(
    const std::string& other_file, const std::function<std::error_code(const std::string& schema)>& also) {
    const auto illegal = make_client_error_code(client_errors::ILLEGAL_STATE);
    // ATTACH would make a file that is not there: a name that is gone takes nothing.
    std::error_code missing;
    const std::string attach = Database::format_query("ATTACH DATABASE %Q AS replaced", other_file);
    if (!std::filesystem::is_regular_file(other_file, missing) || attach.empty() ||
        !database_->execute_query(attach)) {
        Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING) << "Failed to open the replaced file's outbox";
        return {illegal, 0};
    }
    std::error_code error;
    std::vector<int> counts;
    {
        // One transaction: the messages come over all together, with `also`, or not at all.
        database::Scoped_Transaction transaction(*database_);
        error = transaction.status();
        if (!error) {
            // COUNT(*) gives one row even for an empty table, so an empty outbox counts as success
            // with 0 and `also` still runs.
            auto [counted, found] = database_->select_query<int>(
                Database::format_query("SELECT COUNT(*) FROM replaced.%q", kMessages),
                [](const IDatabase_Row& row) { return row.get_int(0); });
            error = counted;
            counts = std::move(found);
        }
        if (!error) {
            // The old ids are left out, since they could clash with ids in use here. Rows get new
            // ones in their old order: ids 3 and 7 become 11 and 12 when the highest id here is
            // 10.
            error = std::get<1>(database_->execute_statement(Database::format_query(
                "INSERT INTO main.%q (message_id, send_message_request) SELECT message_id, "
                "send_message_request FROM replaced.%q ORDER BY id",
                kMessages, kMessages)));
        }
        // `also` gets the schema name to put before its table names. It runs before the commit, so
        // its error undoes the copied messages too.
        if (!error && also) error = also("replaced");
        if (!error) error = transaction.commit();
    }
    // Reached after success and failure alike, and only once the block above has ended its
    // transaction, because SQLite does not detach a database that a transaction is still using. A
    // schema left attached would make a later ATTACH under the same name fail.
    if (!database_->execute_query("DETACH DATABASE replaced")) {
        Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING) << "Failed to detach the replaced file";
    }
    // Each failure reaches the caller as ILLEGAL_STATE; the underlying code is found only in the
    // log.
    if (error || counts.empty()) {
        Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
            << "Failed to take the replaced file's unsent messages: " << error.value();
        return {illegal, 0};
    }
    return {std::error_code{}, counts.front()};
}

// The result of the delete is ignored: a row that stays is met again by a later read and dropped
// then.
void Outgoing_Dao::drop_row(int64_t row_id, const char* why) {
    Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
        << "Removed outbox row " << row_id << ": " << why;
    (void)database_->execute_statement(
        Database::format_query("DELETE FROM %q WHERE id = %lld", kMessages, row_id));
}

// Collects whole rows in id order until max_rows are taken, the content limit is reached or the
// table ends. Rows in `skipped` stay stored and count towards neither limit. Row ids and message
// ids run in parallel, one of each per row taken, though a row may bring several messages.
std::tuple<std::error_code, Outgoing_Batch> Outgoing_Dao::get_next_batch(int max_rows, const std::set<int64_t>& skipped) {
    Outgoing_Batch batch;
    size_t total = 0;
    // Rows are read in id order, a chunk at a time, from after the last one read.
    const int chunk = std::max(max_rows, 1) + 8;
    std::optional<int64_t> after;
    bool room = true;
    while (room) {
        // Continuing after the last id, not at an offset, keeps the place when drop_row deletes
        // rows between two chunks.
        const std::string from = after ? Database::format_query("WHERE id > %lld ", *after) : std::string();
        auto [error, rows] = database_->select_query<Stored_Row>(
            Database::format_query("SELECT id, send_message_request FROM %q ", kMessages) + from +
                Database::format_query("ORDER BY id LIMIT %d", chunk),
            [](const IDatabase_Row& row) { return Stored_Row{row.get_int64(0), row.get_string(1)}; });
        if (error) {
            return {error, Outgoing_Batch()};
        }
        for (const auto& row : rows) {
            // Moved on before any test, so a skipped or dropped row is not read again in this
            // call.
            after = row.id;
            // The row after the last one taken ends the loop and shows that something is left:
            // with max_rows 2 and rows 1, 2 and 3, row 3 sets `more`.
            if (static_cast<int>(batch.row_ids.size()) >= max_rows) {
                room = false;
                break;
            }
            if (skipped.count(row.id) != 0) continue;
            api::SendMessageRequest request;
            const auto [decoded, ignored] = database::db_base64_to_bytes(row.request);
            (void)ignored;
            if (!request.ParseFromString(decoded) || request.message_size() == 0) {
                drop_row(row.id, "it does not parse");
                continue;
            }
            bool fits = true;
            // Checked again because take_unsent_messages_of copies rows without looking at their
            // size. A row that passes is within the request limit on its own, so it fits an empty
            // batch and cannot block the queue.
            const size_t size = content_size(request, fits);
            if (!fits) {
                drop_row(row.id, "its content is over the size limits");
                continue;
            }
            // Rows go whole: one that does not fit waits for the next batch.
            if (total + size > kMaxRequestContent) {
                // Stops here instead of trying smaller rows further on, which would send them
                // ahead of this one.
                room = false;
                break;
            }
            total += size;
            batch.row_ids.push_back(row.id);
            // Read before the request is moved from below.
            batch.message_ids.push_back(request.message(0).id().message_id());
            if (batch.row_ids.size() == 1) {
                // The first request is taken over whole, with its other fields; later rows add
                // only their messages.
                batch.request = std::move(request);
            } else {
                for (auto& message : *request.mutable_message()) {
                    *batch.request.add_message() = std::move(message);
                }
            }
        }
        // A short chunk means the end of the table: with max_rows 10 the chunk is 18, so 5 rows
        // back leave nothing to read and `more` stays false.
        if (static_cast<int>(rows.size()) < chunk) break;
    }
    batch.more = !room;
    if (batch.row_ids.empty()) {
        return {make_client_error_code(client_errors::NOT_FOUND), std::move(batch)};
    }
    return {std::error_code(), std::move(batch)};
}

// Gives the merged request without row ids or `more`; with an error, NOT_FOUND included, the
// request is empty.
std::tuple<std::error_code, api::SendMessageRequest> Outgoing_Dao::get_next_messages_to_send(
    int max_rows) {
    auto [error, batch] = get_next_batch(max_rows);
    return {error, std::move(batch.request)};
}

// Expects the id of a request's first message, as listed in the batch's message_ids, and deletes
// each row stored under it. The id of a later message in the request does not find the row.
std::error_code Outgoing_Dao::remove_message_to_send(const std::string& message_id) {
    return std::get<1>(database_->execute_statement(
        Database::format_query("DELETE FROM %q WHERE message_id = %Q", kMessages, message_id)));
}

// Keeps one row per message, whose state can only rise: with 2 stored, an update to 3 is written,
// while 1 or 2 changes nothing and still succeeds. An unknown state throws before the table is
// touched.
std::error_code Outgoing_Dao::store_receive_state_update(const api::ReceiveStateUpdate& update) {
    const int state = static_cast<int>(update.new_receive_state());
    if (!known_state(state)) {
        throw std::logic_error("ReceiveState unknown value.");
    }
    const std::string& message_id = update.id().message_id();
    auto [error, stored] = database_->select_query<int32_t>(
        Database::format_query("SELECT receive_state FROM %q WHERE message_id = %Q", kStates,
                               message_id),
        [](const IDatabase_Row& row) { return row.get_int(0); });
    // NOT_FOUND only means that no state is stored yet, which leads to the insert below.
    if (error && error != make_client_error_code(client_errors::NOT_FOUND)) {
        return error;
    }
    if (stored.empty()) {
        return database_->insert_rows(
            kStates, false, {"message_id", "receive_state", "timestamp"},
            {Db_Row{message_id, int32_t{state}, int64_t{update.timestamp()}}});
    }
    if (stored.size() > 1) {
        return make_client_error_code(client_errors::ILLEGAL_STATE);
    }
    if (stored.front() >= state) {
        return {};
    }
    // The timestamp of the first update is kept, so the message holds its place in the order
    // get_receive_state_updates reads.
    return std::get<1>(database_->execute_statement(Database::format_query(
        "UPDATE %q SET receive_state = %d WHERE message_id = %Q", kStates, int32_t{state},
        message_id)));
}

// Returns at most the 50 oldest states and leaves them stored. Further ones come into reach once
// the caller has passed these to delete_receive_state_updates.
std::tuple<std::error_code, std::vector<api::ReceiveStateUpdate>>
Outgoing_Dao::get_receive_state_updates() {
    struct Row {
        std::string id;
        int32_t state;
        int64_t timestamp;
    };
    auto [error, rows] = database_->select_query<Row>(
        Database::format_query(
            "SELECT message_id, receive_state, timestamp FROM %q ORDER BY timestamp LIMIT 50",
            kStates),
        [](const IDatabase_Row& row) {
            return Row{row.get_string(0), row.get_int(1), row.get_int64(2)};
        });
    std::vector<api::ReceiveStateUpdate> updates;
    if (error) {
        return {error, std::move(updates)};
    }
    for (const auto& row : rows) {
        if (!known_state(row.state)) {
            // A state no build writes: it could never be reported, so it leaves the queue.
            Log_Line(logger_, __FILE__, __LINE__, LOG_WARNING)
                << "Removed receive state of unknown value " << row.state;
            (void)database_->execute_statement(Database::format_query(
                "DELETE FROM %q WHERE message_id = %Q", kStates, row.id));
            continue;
        }
        api::ReceiveStateUpdate update;
        update.mutable_id()->set_message_id(row.id);
        update.set_new_receive_state(static_cast<api::ReceiveState>(row.state));
        update.set_timestamp(row.timestamp);
        updates.push_back(std::move(update));
    }
    if (updates.empty()) {
        return {make_client_error_code(client_errors::NOT_FOUND), std::move(updates)};
    }
    return {std::error_code(), std::move(updates)};
}

// Matches on the state as well as the id. If a message was read with state 1 and rises to 2 before
// this call, its row no longer matches and stays to be reported. All pairs go into one statement,
// so they are deleted together or not at all.
std::error_code Outgoing_Dao::delete_receive_state_updates(
    const std::vector<api::ReceiveStateUpdate>& updates) {
    if (updates.empty()) {
        return {};
    }
    std::string sql = Database::format_query("DELETE FROM %q WHERE ", kStates);
    bool first = true;
    for (const auto& update : updates) {
        const std::string match = Database::format_query(
            "(message_id = %Q AND receive_state = %d)", update.id().message_id(),
            static_cast<int32_t>(update.new_receive_state()));
        if (match.empty()) continue;
        if (!first) sql += " OR ";
        sql += match;
        first = false;
    }
    // No condition was added, and the text would end in a bare WHERE that SQLite rejects.
    if (first) {
        return {};
    }
    return std::get<1>(database_->execute_statement(sql));
}

}  // namespace com::corvelant::messenger::lib::outgoing
