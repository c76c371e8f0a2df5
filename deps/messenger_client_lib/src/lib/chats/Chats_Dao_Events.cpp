// The event and confirmation operations of the chat store.
#include <algorithm>
#include <set>
#include <stdexcept>
#include <utility>

#include "chats/Chats_Dao.h"
#include "messenger_client_lib/src/lib/errors/Client_Error_Category.h"
#include "messages.pb.h"
#include "client_errors.pb.h"

namespace com::corvelant::messenger::lib::chats {
namespace {

using database::Database;
using database::Db_Row;
using database::IDatabase_Row;

constexpr const char* kEvents = "Chat_Events";
// The event types as statement arguments: messages are "type IN (%d, %d)" with kTextType, kFileType.
constexpr int32_t kTextType = CHAT_MESSAGE;
constexpr int32_t kFileType = FILE_MESSAGE;
// History rows share the table and the message_index numbering with messages. A statement meant
// for messages therefore has to filter on the other two types, while the highest index and the
// renumbering count all rows of the chat.
constexpr int32_t kHistoryType = CONTACTS_HISTORY;
constexpr const char* kConfirmations = "Message_Confirmations";

// read_event reads these columns by position, from 0 for chat_id to 18 for deleted, so a column
// added or moved here has to be followed there. The trailing blank lets callers append their WHERE
// clause; %q still has to be filled by format_query, which most callers do together with the
// arguments of the clause.
constexpr const char* kEventSelect =
    "SELECT chat_id, from_identity, to_identity, message_order, message_index, message_id, "
    "receive_state, type, message, send_state, download_uri, download_hdr, content_type, "
    "content_size, thumbnail, content_width, content_height, content_extra, deleted FROM %q ";

std::string chat_text(const chat::Id& chat) { return database::chat_id_to_db_string(chat); }
std::string identity_text(const identity::Id& id) { return database::identity_id_to_db_string(id); }

// The id and datacenter are stored as one text joined by "@", so an "@" inside either part could
// not be split again on reading.
bool storable(const chat::Id& id) { return database::is_storable_id(id.id, id.datacenter); }
bool storable(const identity::Id& id) { return database::is_storable_id(id.id, id.datacenter); }
// A message id is stored as it is, with no datacenter joined to it, so "@" is allowed here and
// just the zero character is refused.
bool storable(const message::Id& id) { return id.id.find('\0') == std::string::npos; }

// Reverses chat_text and identity_text. It serves both id types because each is built from the
// same pair, id first and datacenter second.
template <typename Id>
Id split(const std::string& text) {
    auto [id, datacenter, ignored] = database::db_string_to_id(text);
    (void)ignored;
    return Id{std::move(id), std::move(datacenter)};
}

// Used for download_uri, content_type, thumbnail and content_extra of file messages.
// insert_message and read_event must agree on this set: a column encoded on one side alone would
// come back changed. The message text stays plain.
std::string encode(const std::string& text) { return database::bytes_to_db_base64(text); }
std::string decode(const std::string& text) { return std::get<0>(database::db_base64_to_bytes(text)); }

// Turns one kEventSelect row into an event. The type column decides how the shared columns are
// understood, since file messages and history actions use some of them for different things.
Chat_Event read_event(const IDatabase_Row& row) {
    Chat_Event event;
    const int32_t type = row.get_int(7);
    // A type outside the known range gives a default event instead of an error, and the row still
    // takes its place in the result list. Inside the range, whatever is neither a chat nor a file
    // message is read as history below.
    if (type < CHAT_MESSAGE || type > CONTACTS_HISTORY) return event;
    event.chat_id = split<chat::Id>(row.get_string(0));
    event.from_identity = split<identity::Id>(row.get_string(1));
    event.to_identity = split<identity::Id>(row.get_string(2));
    event.message_order = row.get_int64(3);
    event.message_index = row.get_int64(4);
    event.message_id = {row.get_string(5)};
    event.receive_state = row.get_int(6);
    const bool deleted = row.get_int(18) != 0;
    if (type == CHAT_MESSAGE) {
        event.content = Chat_Message_Content{row.get_string(8), row.get_int(9), deleted};
    } else if (type == FILE_MESSAGE) {
        File_Message_Content file;
        file.text = row.get_string(8);
        file.download_uri = decode(row.get_string(10));
        file.content_type = decode(row.get_string(12));
        file.content_size = row.get_int(13);
        file.thumbnail = decode(row.get_string(14));
        file.content_width = row.get_int(15);
        file.content_height = row.get_int(16);
        file.content_extra = decode(row.get_string(17));
        file.send_state = row.get_int(9);
        file.deleted = deleted;
        event.content = std::move(file);
    } else {
        // History rows borrow message columns: receive_state holds the action type, message the
        // contact name, download_uri the actor name (plain, not base64) and content_size the
        // permission group. store_contacts_history_events writes the same layout.
        Contacts_History_Content history;
        history.action_type = event.receive_state;
        history.contact_name = row.get_string(8);
        history.actor_name = row.get_string(10);
        // The group has a meaning for a permission change alone; for other actions the stored
        // number is dropped and 0 is reported.
        history.permission_group =
            history.action_type == CHAT_CONTACTS_HISTORY_ACTION_TYPE_PERMISSION_GROUP_CHANGED ? row.get_int(13) : 0;
        event.content = std::move(history);
        // Must come after action_type was taken from this field. The column held the action, not a
        // read state, so callers get READ and do not count history as unread.
        event.receive_state = message::READ;
    }
    return event;
}

// " IN (a, b)" of quoted texts; texts that cannot be quoted are left out (they match nothing).
template <typename Ids, typename To_Text>
std::string in_list(const Ids& ids, To_Text to_text) {
    // The result is the bracketed list alone; callers write IN or NOT IN before it. Ids m1 and m2
    // give ('m1', 'm2'). With nothing left to list it is "()", which SQLite accepts as an empty
    // set: IN matches no row.
    std::string list;
    for (const auto& id : ids) {
        const std::string quoted = Database::format_query("%Q", to_text(id));
        if (quoted.empty()) continue;
        if (!list.empty()) list += ", ";
        list += quoted;
    }
    return "(" + list + ")";
}

// Commits if the last step went well. Otherwise it passes the step's error on and leaves the
// transaction uncommitted, so that its scope undoes the earlier statements.
std::error_code finish(database::Scoped_Transaction& transaction, std::error_code step) {
    return step ? step : transaction.commit();
}

// A history action counts as stored when all of these match.
using History_Key = std::tuple<int64_t, int32_t, std::string, std::string>;

}  // namespace

std::tuple<std::error_code, std::vector<Chat_Event>> Chats_Dao::do_get_events(const std::string& sql) {
    // format_query gives an empty text when an argument cannot be quoted. Such an id cannot be in
    // the table, so this is an empty result and not a failure.
    if (sql.empty()) return {std::error_code(), {}};
    auto [error, events] = database_->select_query<Chat_Event>(sql, read_event);
    if (error) return {error, {}};
    return {std::error_code(), std::move(events)};
}

std::tuple<std::error_code, Chat_Event> Chats_Dao::get_event(const message::Id& message) {
    const std::string sql =
        Database::format_query((std::string(kEventSelect) + "WHERE message_id = %Q").c_str(), kEvents, message.id);
    // Unlike the list reads, a single lookup reports an id that cannot be quoted as a missing row.
    if (sql.empty()) return {make_client_error_code(client_errors::NOT_FOUND), Chat_Event()};
    auto [error, events] = do_get_events(sql);
    if (error) return {error, Chat_Event()};
    if (events.empty()) return {make_client_error_code(client_errors::NOT_FOUND), Chat_Event()};
    if (events.size() > 1) return {make_client_error_code(client_errors::ILLEGAL_STATE), Chat_Event()};
    return {std::error_code(), std::move(events.front())};
}

std::tuple<std::error_code, std::vector<Chat_Event>> Chats_Dao::get_events_by_ids(
    const std::vector<message::Id>& messages) {
    // The select is formatted on its own and the list appended afterwards, because the quoted ids
    // may contain "%" and must not pass through format_query as part of a format.
    return do_get_events(Database::format_query(kEventSelect, kEvents) + "WHERE message_id IN " +
                         in_list(messages, [](const message::Id& m) { return m.id; }) +
                         " ORDER BY message_index");
}

std::tuple<std::error_code, std::vector<Chat_Event>, int64_t> Chats_Dao::get_events_of_chat(
    const chat::Id& chat, int64_t index, int64_t offset) {
    std::string sql = Database::format_query((std::string(kEventSelect) + "WHERE chat_id = %Q").c_str(),
                                             kEvents, chat_text(chat));
    // In this mode the page is read from the end backwards, so the rows need the sort further down
    // before they are returned.
    const bool newest = index < 0 && offset > 0;
    if (sql.empty()) {
        // A chat id that cannot be stored has no events.
    } else if (index >= 1 && offset >= 1) {
        // Saturate: a huge offset must not wrap the upper bound below the lower one.
        const int64_t last = offset > INT64_MAX - index ? INT64_MAX : index + offset;
        // Both bounds are inclusive: index 5 with offset 10 reads 5 to 15, up to eleven events.
        // Gaps left by deletions make the page shorter; they are not filled from beyond the upper
        // bound.
        sql += Database::format_query(" AND message_index >= %lld AND message_index <= %lld", index, last);
        sql += " ORDER BY message_index";
    } else if (newest) {
        // DESC with LIMIT picks the rows at the end of the chat. With indexes 1 to 50 and offset
        // 20 it reads 50 down to 31, and the sort turns them into 31 to 50.
        sql += Database::format_query(" ORDER BY message_index DESC LIMIT %lld", offset);
    } else {
        sql += " ORDER BY message_index";
    }
    auto [error, events] = do_get_events(sql);
    if (newest) {
        std::sort(events.begin(), events.end(),
                  [](const Chat_Event& a, const Chat_Event& b) { return a.message_index < b.message_index; });
    }
    auto [highest_error, highest] = get_highest_message_index_for_chat(chat);
    // The page's own error goes first. If just the highest index could not be read, the events are
    // dropped as well, so that a 0 is not taken for an empty chat.
    if (!error && highest_error) return {highest_error, {}, 0};
    return {error, std::move(events), highest};
}

std::tuple<std::error_code, std::vector<Chat_Event>> Chats_Dao::get_unread_events_of_chat(
    const chat::Id& chat, const identity::Id& identity) {
    // The type filter is needed because receive_state holds the action type in history rows, and
    // comparing that with READ would mean nothing.
    return do_get_events(Database::format_query(
        (std::string(kEventSelect) +
         "WHERE chat_id = %Q AND type IN (%d, %d) AND to_identity = %Q AND receive_state < %d ORDER BY message_index")
            .c_str(),
        kEvents, chat_text(chat), kTextType, kFileType, identity_text(identity), static_cast<int32_t>(message::READ)));
}

std::tuple<std::error_code, std::vector<Chat_Event>> Chats_Dao::get_not_received_events() {
    return do_get_events(Database::format_query(
        (std::string(kEventSelect) + "WHERE type IN (%d, %d) AND receive_state = %d ORDER BY message_index").c_str(),
        kEvents, kTextType, kFileType, static_cast<int32_t>(message::NOT_RECEIVED)));
}

std::tuple<std::error_code, std::vector<Chat_Event>> Chats_Dao::get_unread_events(
    const std::vector<identity::Id>& own) {
    // Without own identities there is no way to tell sent messages from received ones, and an
    // empty NOT IN list would let every sender through.
    if (own.empty()) return {make_client_error_code(client_errors::ILLEGAL_STATE), {}};
    return do_get_events(
        Database::format_query(
            (std::string(kEventSelect) + "WHERE type IN (%d, %d) AND receive_state < %d AND from_identity NOT IN ")
                .c_str(),
            kEvents, kTextType, kFileType, static_cast<int32_t>(message::READ)) +
        in_list(own, identity_text) + " ORDER BY message_index");
}

std::tuple<std::error_code, int64_t> Chats_Dao::get_highest_message_index_for_chat(const chat::Id& chat) {
    auto [error, index, order] = get_highest_message_index_and_order_for_chat(chat);
    (void)order;
    return {error, index};
}

// Reads both values in one statement so they belong to the same row. The order is that of the row
// with the highest index, which is the newest order as long as the indexes follow the orders.
std::tuple<std::error_code, int64_t, int64_t> Chats_Dao::get_highest_message_index_and_order_for_chat(
    const chat::Id& chat) {
    const std::string sql = Database::format_query(
        "SELECT MAX(message_index), message_order FROM %q WHERE chat_id = %Q", kEvents, chat_text(chat));
    // A chat id that cannot be quoted has no rows, so it counts as an empty chat: success with
    // zeros.
    if (sql.empty()) return {std::error_code(), 0, 0};
    // The bare column beside MAX comes from the row holding the maximum.
    auto [error, values] = database_->select_query<std::tuple<int64_t, int64_t>>(
        sql, [](const IDatabase_Row& row) { return std::tuple<int64_t, int64_t>{row.get_int64(0), row.get_int64(1)}; });
    if (error) return {error, 0, 0};
    // An aggregate without GROUP BY gives one row even for an empty chat, with NULL in both
    // columns. The usual way to 0 is therefore the reading of NULL by get_int64, not this line.
    if (values.empty()) return {std::error_code(), 0, 0};
    return {std::error_code(), std::get<0>(values.front()), std::get<1>(values.front())};
}

Chat_Event Chats_Dao::make_outgoing_event(const identity::Id& sender, const chat::Id& chat,
                                          const std::string& message_id, const std::string& text,
                                          const google::protobuf::Message& content, Time_Point now) {
    Chat_Event event;
    event.chat_id = chat;
    event.from_identity = sender;
    // The sender stands in both identity columns. The real recipients are kept as rows of their
    // own by store_message_confirmations.
    event.to_identity = sender;
    event.message_id = {message_id};
    event.message_order =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    // A placeholder for "not stored yet". store_outgoing_event does not read it; it works out the
    // real index and hands it to insert_message.
    event.message_index = -1;
    event.receive_state = message::NOT_RECEIVED;
    // The runtime type of `content` picks the variant. For any other message type the content
    // stays at its default, and `text` is not kept.
    if (dynamic_cast<const api::ChatMessageExtraContent*>(&content) != nullptr) {
        event.content = Chat_Message_Content{text, ONLY_THIS_DEVICE, false};
    } else if (const auto* file = dynamic_cast<const api::FileMessageExtraContent*>(&content)) {
        File_Message_Content value;
        value.text = text;
        value.download_uri = file->download();
        value.thumbnail = file->thumbnail();
        value.content_type = file->content_type();
        value.content_extra = file->content_extra();
        value.content_size = file->content_size();
        value.content_width = file->content_width();
        value.content_height = file->content_height();
        value.send_state = ONLY_THIS_DEVICE;
        event.content = std::move(value);
    }
    return event;
}

// The one place that inserts messages. The index and send state come as arguments and override
// those in the event, since outgoing and received messages choose them differently. History
// content is refused here; it has its own insert.
std::error_code Chats_Dao::insert_message(const Chat_Event& event, int64_t index, int32_t send_state) {
    // Checked before anything is written, so an id that could not be read back never reaches the
    // table.
    if (!storable(event.chat_id) || !storable(event.from_identity) || !storable(event.to_identity) ||
        !storable(event.message_id)) {
        return make_client_error_code(client_errors::ILLEGAL_STATE);
    }
    // The seven columns both message kinds share. The values appended below must stay in the order
    // of the column names given to insert_rows.
    Db_Row row{chat_text(event.chat_id), identity_text(event.from_identity), identity_text(event.to_identity),
               event.message_order, index, event.message_id.id, event.receive_state};
    if (const auto* text = std::get_if<Chat_Message_Content>(&event.content)) {
        row.insert(row.end(), {int32_t{CHAT_MESSAGE}, text->text, send_state});
        return database_->insert_rows(kEvents, false,
                                      {"chat_id", "from_identity", "to_identity", "message_order",
                                       "message_index", "message_id", "receive_state", "type", "message",
                                       "send_state"},
                                      {row});
    }
    if (const auto* file = std::get_if<File_Message_Content>(&event.content)) {
        // The empty text after the download address fills download_hdr, which read_event does not
        // read.
        row.insert(row.end(), {int32_t{FILE_MESSAGE}, file->text, send_state, encode(file->download_uri),
                               std::string(), encode(file->content_type), file->content_size,
                               encode(file->thumbnail), file->content_width, file->content_height,
                               encode(file->content_extra)});
        return database_->insert_rows(
            kEvents, false,
            {"chat_id", "from_identity", "to_identity", "message_order", "message_index", "message_id",
             "receive_state", "type", "message", "send_state", "download_uri", "download_hdr", "content_type",
             "content_size", "thumbnail", "content_width", "content_height", "content_extra"},
            {row});
    }
    return make_client_error_code(client_errors::ILLEGAL_STATE);
}

std::error_code Chats_Dao::store_outgoing_event(const Chat_Event& event, int64_t& index) {
    // The highest index is 0 for an empty chat, so the first event gets 1. On a failed read it is
    // 0 too, which sets `index` to 1 although nothing is stored; the error has to be checked
    // before the index is used.
    auto [error, highest] = get_highest_message_index_for_chat(event.chat_id);
    index = highest + 1;
    if (error) return error;
    // The default remains for content that is neither text nor file, which insert_message then
    // refuses.
    int32_t send_state = SEND_STATE_DEFAULT;
    if (const auto* text = std::get_if<Chat_Message_Content>(&event.content)) send_state = text->send_state;
    if (const auto* file = std::get_if<File_Message_Content>(&event.content)) send_state = file->send_state;
    return insert_message(event, index, send_state);
}

std::error_code Chats_Dao::store_received_message(const Chat_Event& event, int64_t& index) {
    // History goes through store_contacts_history_events, which recognises repeats by their
    // contents.
    if (std::holds_alternative<Contacts_History_Content>(event.content)) {
        return make_client_error_code(client_errors::ILLEGAL_STATE);
    }
    database::Scoped_Transaction transaction(*database_);
    if (auto error = transaction.status()) return error;
    // Read before the insert: afterwards the new row would hold the highest index itself, and the
    // comparison below would find its own order.
    const auto [read_error, highest, highest_order] = get_highest_message_index_and_order_for_chat(event.chat_id);
    if (read_error) return read_error;
    // The row is appended first and moved afterwards, so the renumbering can treat it like the
    // others. Its send state is fixed, whatever the event says.
    if (auto error = insert_message(event, highest + 1, SEND_BY_USER)) return error;
    // With orders 100, 200, 300 at indexes 1 to 3, a message of order 150 goes in at 4. The
    // renumbering then gives 150 index 2, 200 index 3 and 300 index 4, while `index` reports 4. An
    // order equal to the newest needs no move, since equal orders keep their index order.
    if (event.message_order < highest_order) {
        if (auto error = resort_message_indices_of_chat(event.chat_id, event.message_order)) return error;
    }
    if (auto error = transaction.commit()) return error;
    // Set after the commit alone, so the caller's value is untouched on every failure.
    index = highest + 1;
    return {};
}

// Works chat by chat and row by row, going on after most failures. The result can therefore hold
// an error and stored events together: the error is the last one met, and the list is what was
// kept. The order of chats follows the hash map and is not fixed.
std::tuple<std::error_code, std::vector<Chat_Event>> Chats_Dao::store_contacts_history_events(
    const Events_By_Chat& events_by_chat) {
    std::vector<Chat_Event> stored;
    if (events_by_chat.empty()) return {std::error_code(), std::move(stored)};
    database::Scoped_Transaction transaction(*database_);
    if (auto error = transaction.status()) return {error, {}};
    std::error_code last_error;
    for (const auto& [chat, events] : events_by_chat) {
        const std::string sql = Database::format_query(
            "SELECT message_order, receive_state, from_identity, to_identity FROM %q WHERE chat_id = %Q AND type = %d",
            kEvents, chat_text(chat), kHistoryType);
        if (sql.empty() || !storable(chat)) {
            last_error = make_client_error_code(client_errors::ILLEGAL_STATE);
            continue;
        }
        auto [read_error, keys] = database_->select_query<History_Key>(sql, [](const IDatabase_Row& row) {
            return History_Key{row.get_int64(0), row.get_int(1), row.get_string(2), row.get_string(3)};
        });
        // `next` is the last index in use, not the free one: a row is inserted with next + 1. New
        // rows go behind the chat's highest index whatever their message_order.
        auto [highest_error, next] = get_highest_message_index_for_chat(chat);
        if (read_error || highest_error) {
            last_error = read_error ? read_error : highest_error;
            continue;
        }
        // Filled from the table first and with each stored row later, so a repeat inside the same
        // call is skipped like one from an earlier call. The message id is not part of the key:
        // the same action arriving under a new id is still a repeat.
        std::set<History_Key> known(keys.begin(), keys.end());
        for (const auto& event : events) {
            const auto* history = std::get_if<Contacts_History_Content>(&event.content);
            if (history == nullptr) {
                last_error = make_client_error_code(client_errors::ILLEGAL_STATE);
                continue;
            }
            if (!(event.chat_id == chat)) {
                // Leaving by exception passes the outer transaction's scope without a commit, so
                // rows already stored for other chats are undone too.
                throw std::logic_error("Store contacts history events: chat id mismatch");
            }
            const History_Key key{event.message_order, history->action_type, identity_text(event.from_identity),
                                  identity_text(event.to_identity)};
            if (known.count(key) != 0) continue;
            if (!storable(event.from_identity) || !storable(event.to_identity) || !storable(event.message_id)) {
                last_error = make_client_error_code(client_errors::ILLEGAL_STATE);
                continue;
            }
            // A savepoint per row: a refused row leaves the batch usable.
            database::Scoped_Transaction row_scope(*database_);
            std::error_code error = row_scope.status();
            if (!error) {
                error = database_->insert_rows(
                    kEvents, false,
                    {"chat_id", "from_identity", "to_identity", "message_order", "message_index", "message_id",
                     "receive_state", "type", "message", "download_uri", "content_size"},
                    {{chat_text(chat), identity_text(event.from_identity), identity_text(event.to_identity),
                      event.message_order, next + 1, event.message_id.id, history->action_type,
                      int32_t{CONTACTS_HISTORY}, history->contact_name, history->actor_name,
                      history->permission_group}});
            }
            // Ends the row's savepoint; the row becomes permanent only with the outer commit at
            // the end.
            if (!error) error = row_scope.commit();
            if (error && !database_->in_transaction()) {
                // The failure ended the whole transaction: what this call stored is gone, and a
                // later row must not start a transaction of its own.
                return {error, {}};
            }
            if (error) {
                last_error = error;
                continue;
            }
            // Counted up after success alone, so a refused row leaves no gap. From highest 7,
            // three rows of which the second is refused get 8 and 9.
            ++next;
            known.insert(key);
            Chat_Event copy = event;
            copy.message_index = next;
            stored.push_back(std::move(copy));
        }
    }
    // If this fails nothing was kept, so the list is returned empty, unlike after the failure of a
    // single row.
    if (auto error = transaction.commit()) return {error, {}};
    return {last_error, std::move(stored)};
}

std::error_code Chats_Dao::resort_message_indices_of_chat(const chat::Id& chat, int64_t from) {
    struct Row {
        std::string message_id;
        int64_t order;
        int64_t index;
    };
    // Nested in the transaction of the calling method, it counts as a part of it; a failure here
    // is passed up and the caller then does not commit.
    database::Scoped_Transaction transaction(*database_);
    if (auto status = transaction.status()) return status;
    // The rows before `from` keep their indexes: the renumbering goes on from the index of the
    // last of them, and reads only the rows from `from` on (a new message renumbers the few at
    // the end of its chat, not the whole history).
    auto [before_error, before] = database_->select_query<int64_t>(
        Database::format_query("SELECT message_index FROM %q WHERE chat_id = %Q AND message_order < %lld "
                               "ORDER BY message_order DESC, message_index DESC LIMIT 1",
                               kEvents, chat_text(chat), from),
        [](const IDatabase_Row& row) { return row.get_int64(0); });
    if (before_error) return before_error;
    // Equal orders keep their index order, so a renumbering never swaps them.
    auto [error, rows] = database_->select_query<Row>(
        Database::format_query("SELECT message_id, message_order, message_index FROM %q WHERE chat_id = %Q AND "
                               "message_order >= %lld ORDER BY message_order, message_index",
                               kEvents, chat_text(chat), from),
        [](const IDatabase_Row& row) { return Row{row.get_string(0), row.get_int64(1), row.get_int64(2)}; });
    if (error) return error;
    // With no row before `from` the numbering starts again at 1.
    int64_t last = before.empty() ? 0 : before.front();
    for (const auto& row : rows) {
        ++last;
        // Rows already in place cost no write. The comparison uses the index read beforehand,
        // which stays valid because each row is updated once at most.
        if (row.index == last) continue;
        // While this runs, two rows can share an index: moving a row from 4 to 2 happens before
        // the old 2 becomes 3. A unique constraint on chat and index would make the update fail.
        auto [changed, update_error] = database_->execute_statement(Database::format_query(
            "UPDATE %q SET message_index = %lld WHERE message_id = %Q", kEvents, last, row.message_id));
        (void)changed;
        if (update_error) return update_error;
    }
    return transaction.commit();
}

std::tuple<std::error_code, int64_t> Chats_Dao::update_message_order(const chat::Id& chat,
                                                                     const message::Id& message, int64_t order,
                                                                     const std::vector<message::Id>& still_local) {
    database::Scoped_Transaction transaction(*database_);
    if (auto error = transaction.status()) return {error, -1};
    // Must be read before the order changes. If the newest row goes from 300 to 150, a later read
    // would find 150 as the highest order, the test below would see nothing to do, and the row
    // would keep its index at the end.
    const auto [highest_error, highest, highest_order] = get_highest_message_index_and_order_for_chat(chat);
    (void)highest;
    if (highest_error) return {highest_error, -1};
    // A row moved later must also pass the rows between its old and its new place. Its index is
    // the one before the renumbering (changing the order does not change it).
    auto [before_error, places] = database_->select_query<std::pair<int64_t, int64_t>>(
        Database::format_query("SELECT message_order, message_index FROM %q WHERE message_id = %Q AND type IN (%d, %d)",
                               kEvents, message.id, kTextType, kFileType),
        [](const IDatabase_Row& row) { return std::pair<int64_t, int64_t>{row.get_int64(0), row.get_int64(1)}; });
    if (before_error) return {before_error, -1};
    // History rows are not found here because of the type filter, so their order cannot be changed
    // through this method.
    if (places.empty()) return {make_client_error_code(client_errors::NOT_FOUND), 0};
    if (places.size() > 1) return {make_client_error_code(client_errors::ILLEGAL_STATE), 0};
    const int64_t old_order = places.front().first;
    const std::vector<int64_t> indexes{places.front().second};
    auto [changed, error] = database_->execute_statement(
        Database::format_query("UPDATE %q SET message_order = %lld WHERE message_id = %Q AND type IN (%d, %d)", kEvents,
                               order, message.id, kTextType, kFileType));
    (void)changed;
    if (error) return {error, -1};
    // Example: this message has order 100 and index 1, an own message order 110 and index 2.
    // Moving the first to 150 would put the second before it. The second is raised to 150 as well,
    // and at equal orders the lower index stays first.
    if (old_order < order && !still_local.empty()) {
        // Equal orders keep their index order: the raised rows stay behind this one. The rows are
        // found by their ids (the "+" keeps the chat's indexes out, which would read every
        // earlier row of the chat).
        auto [raised, raise_error] = database_->execute_statement(
            Database::format_query("UPDATE %q SET message_order = %lld WHERE +chat_id = %Q AND type IN (%d, %d) AND "
                                   "+message_index > %lld AND +message_order < %lld AND message_id IN ",
                                   kEvents, order, chat_text(chat), kTextType, kFileType, indexes.front(), order) +
            in_list(still_local, [](const message::Id& m) { return m.id; }));
        (void)raised;
        if (raise_error) return {raise_error, 0};
    }
    // The second test covers a row moved past the newest: with orders 100 and 200, raising 100 to
    // 300 is not below the highest order, yet both rows need new indexes.
    if (order < highest_order || old_order < order) {
        // The smaller order is where the change begins. With 100, 200, 300 at 1 to 3 and 100
        // raised to 250, starting at 100 gives 200 index 1, 250 index 2 and 300 index 3. Starting
        // at 250 would go on from 200's index 2 and leave index 1 empty.
        if (auto resort_error = resort_message_indices_of_chat(chat, std::min(order, old_order))) {
            return {resort_error, 0};
        }
    }
    if (auto commit_error = transaction.commit()) return {commit_error, 0};
    return {std::error_code(), indexes.front()};
}

// The condition on the old state makes late or repeated reports harmless: a lower or equal state
// matches no row. The type filter keeps history rows out, whose action type sits in this column.
std::error_code Chats_Dao::update_receive_state(const message::Id& message, int32_t state) {
    return std::get<1>(database_->execute_statement(Database::format_query(
        "UPDATE %q SET receive_state = %d WHERE message_id = %Q AND type IN (%d, %d) AND receive_state < %d", kEvents,
        state, message.id, kTextType, kFileType, state)));
}

std::error_code Chats_Dao::update_send_state(const message::Id& message, int32_t state) {
    return std::get<1>(database_->execute_statement(Database::format_query(
        "UPDATE %q SET send_state = %d WHERE message_id = %Q AND send_state < %d", kEvents, state, message.id, state)));
}

// Either removes the row and closes the gap, or keeps the row and its index and empties its
// content.
std::error_code Chats_Dao::delete_message(const chat::Id& chat, const message::Id& message, int mode,
                                          int64_t order) {
    if (mode == DELETE_AND_RENUMBER) {
        database::Scoped_Transaction transaction(*database_);
        if (auto error = transaction.status()) return error;
        auto [changed, error] = database_->execute_statement(
            Database::format_query("DELETE from %q WHERE message_id = %Q", kEvents, message.id));
        (void)changed;
        if (error) return error;
        // `order` should not lie after the deleted row's order, because rows before it keep their
        // indexes and a gap among them would stay. Deleting order 200 from 100, 200, 300 with
        // order 200 moves 300 from index 3 to 2.
        return finish(transaction, resort_message_indices_of_chat(chat, order));
    }
    if (mode == BLANK_IN_PLACE) {
        // chat, identities, order, index and type stay, so the neighbours need no renumbering and
        // `order` is not used. read_event reports the row as deleted.
        return std::get<1>(database_->execute_statement(Database::format_query(
            "UPDATE %q SET message = '', deleted = 1, download_uri = '', download_hdr = '', content_type = '', "
            "content_size = 0, thumbnail = '', content_width = 0, content_height = 0, content_extra = '' "
            "WHERE message_id = %Q",
            kEvents, message.id)));
    }
    return make_client_error_code(client_errors::ILLEGAL_STATE);
}

// The bound is inclusive. Remaining rows keep their indexes, so the chat may start above 1 until a
// renumbering reaches its beginning.
std::error_code Chats_Dao::delete_messages_up_to(const chat::Id& chat, int64_t order) {
    return std::get<1>(database_->execute_statement(
        Database::format_query("DELETE FROM %q WHERE type IN (%d, %d) AND chat_id = %Q AND message_order <= %lld",
                               kEvents, kTextType, kFileType, chat_text(chat), order)));
}

// If history remains, the next message continues behind its highest index; if no row is left,
// numbering starts at 1 again.
std::error_code Chats_Dao::delete_all_messages_of_chat(const chat::Id& chat) {
    return std::get<1>(database_->execute_statement(Database::format_query(
        "DELETE FROM %q WHERE type IN (%d, %d) AND chat_id = %Q", kEvents, kTextType, kFileType, chat_text(chat))));
}

std::error_code Chats_Dao::delete_events_of_chats(std::vector<chat::Id> chats) {
    if (chats.empty()) return {};
    // No type filter here: history goes as well, so the next event of such a chat gets index 1.
    return std::get<1>(database_->execute_statement(Database::format_query("DELETE FROM %q", kEvents) +
                                                    " WHERE chat_id IN " + in_list(chats, chat_text)));
}

std::error_code Chats_Dao::store_message_confirmations(const message::Id& message,
                                                       std::vector<identity::Id> recipients) {
    std::vector<Db_Row> rows;
    for (const auto& recipient : recipients) {
        // All recipients are checked before the single insert, so one bad identity means that no
        // row is written for the others either.
        if (!storable(recipient)) return make_client_error_code(client_errors::ILLEGAL_STATE);
        rows.push_back({message.id, identity_text(recipient), int32_t{message::NOT_RECEIVED}});
    }
    return database_->insert_rows(kConfirmations, false, {"message_id", "target_id", "receive_state"}, rows);
}

std::error_code Chats_Dao::update_confirmation_receive_state(const message::Id& message,
                                                             const identity::Id& recipient, int32_t state) {
    auto [rows, error] = database_->execute_statement(Database::format_query(
        "UPDATE %q SET receive_state = %d WHERE message_id = %Q AND target_id = %Q AND receive_state < %d",
        kConfirmations, state, message.id, identity_text(recipient), state));
    (void)rows;
    if (error) return error;
    // changes() tells about the latest statement, so it has to be read before another one runs. A
    // recipient already at state 2 who reports 2 again matches no row and gives NOT_FOUND, which
    // callers may meet in normal use.
    return database_->changes() == 0 ? make_client_error_code(client_errors::NOT_FOUND) : std::error_code();
}

std::error_code Chats_Dao::delete_message_confirmations(const message::Id& message) {
    auto [rows, error] = database_->execute_statement(
        Database::format_query("DELETE FROM %q WHERE message_id = %Q", kConfirmations, message.id));
    (void)rows;
    if (error) return error;
    // A second delete for the same message finds no rows and so reports NOT_FOUND.
    return database_->changes() == 0 ? make_client_error_code(client_errors::NOT_FOUND) : std::error_code();
}

}  // namespace com::corvelant::messenger::lib::chats
