// The chat-history half of SettingsDatabase.
#include <limits>
#include <map>
#include <tuple>

#include <SQLiteCpp/Statement.h>

#include "settings_db/settings_database.h"

namespace {

// The std::string is a temporary, but SQLiteCpp has SQLite copy the text at the bind, so nothing
// dangles when the statement runs later. A BLOB does not compare equal to a stored TEXT, so a
// lookup bound that way would find no row.
void bind_text(SQLite::Statement& st, const char* name, std::string_view text) {
    st.bind(name, std::string(text));  // as TEXT (the pointer-and-size overload binds a BLOB)
}

// The statement must name all three parameters: binding a name that its SQL lacks throws.
void bind_conversation(SQLite::Statement& st, std::string_view identity, std::string_view server_uuid,
                       std::string_view unique_id) {
    bind_text(st, ":identity", identity);
    bind_text(st, ":server_uuid", server_uuid);
    bind_text(st, ":unique_id", unique_id);
}

// Page arithmetic on numbers the page chooses: saturating, never overflowing.
int64_t saturating_add(int64_t a, int64_t b) {
    // A sum can only overflow when both operands have the same sign, so the sign of b alone tells
    // which end was passed: the largest value plus 1 stays the largest value.
    int64_t out;
    if (!__builtin_add_overflow(a, b, &out)) return out;
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}
int64_t saturating_sub(int64_t a, int64_t b) {
    int64_t out;
    // Taking away a negative number can only overflow upwards, so the two ends are swapped against
    // the addition.
    if (!__builtin_sub_overflow(a, b, &out)) return out;
    return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

}  // namespace

// The table puts no unique constraint on ids; that a conversation does not use one twice rests on
// save_messages numbering under the lock. The index leads with the three columns the queries here
// compare for equality and ends with id, so the highest id and a range of ids are both found by a
// search.
void SettingsDatabase::ensure_chat_table() {
    if (!table_exists("ChatMessages")) {
        connection().exec(
            "CREATE TABLE ChatMessages (id INTEGER unsigned NOT NULL,identity TEXT NOT NULL,server_uuid TEXT NOT "
            "NULL,unique_id TEXT NOT NULL,timestamp INTEGER unsigned NOT NULL,sender_uuid TEXT,sender_name "
            "TEXT,content TEXT NOT NULL,message_type INTEGER)");
    }
    // Without it, the newest id and every page of a conversation scan the whole history.
    connection().exec(
        "CREATE INDEX IF NOT EXISTS index_ChatMessages_conversation ON ChatMessages (identity, server_uuid, "
        "unique_id, id)");
}

// Takes no lock and needs the table to exist: both callers hold the OpLock and have run
// ensure_chat_table.
int64_t SettingsDatabase::max_chat_id(std::string_view identity, std::string_view server_uuid,
                                      std::string_view unique_id) {
    auto st_use = statement("SELECT MAX(id) FROM ChatMessages WHERE identity = :identity AND server_uuid = "
                         ":server_uuid AND unique_id = :unique_id");
    auto& st = *st_use;
    bind_conversation(st, identity, server_uuid, unique_id);
    // MAX over no rows still gives one row, holding NULL. The 0 returned for it makes the first id
    // of a new conversation 1.
    if (!st.executeStep() || st.getColumn(0).isNull()) return 0;
    return st.getColumn(0).getInt64();
}

int64_t SettingsDatabase::save_message(std::string_view identity, std::string_view server_uuid,
                                       std::string_view unique_id, const StoredChatMessage& message) {
    const std::vector<int64_t> ids = save_messages(
        {ChatLineToSave{std::string(identity), std::string(server_uuid), std::string(unique_id), message}});
    return ids.empty() ? -1 : ids.front();
}

std::vector<int64_t> SettingsDatabase::save_messages(const std::vector<ChatLineToSave>& lines) {
    // One lock over the newest ids and the inserts: two threads never share an id. One commit for
    // all the lines: a disk slow to flush costs a batch what it costs one line.
    OpLock lock(*this);
    // Made after the lock and so destroyed before it: when something below throws, the rollback,
    // which also undoes a table just created, runs with the lock still held.
    AtomicWrite write(*this);
    ensure_chat_table();
    // The next id of each conversation the batch adds to.
    std::map<std::tuple<std::string_view, std::string_view, std::string_view>, int64_t> next;
    std::vector<int64_t> ids;
    ids.reserve(lines.size());
    for (const ChatLineToSave& line : lines) {
        // The keys are views into lines, which outlives the map, so no text is copied for them.
        const auto key = std::make_tuple(std::string_view(line.identity), std::string_view(line.server_uuid),
                                         std::string_view(line.unique_id));
        auto found = next.find(key);
        // Only a conversation's first line in the batch asks the database; later ones count on
        // from the map. With A's newest id at 7 and B empty, the lines A, B, A get 8, 1 and 9.
        if (found == next.end())
            found = next.emplace(key, saturating_add(max_chat_id(line.identity, line.server_uuid, line.unique_id), 1))
                        .first;
        const int64_t id = found->second;
        found->second = saturating_add(id, 1);
        // Lives for one pass of the loop: its end resets the statement and gives it back to the
        // cache, so the next line reuses it instead of preparing another.
        auto insert_use = statement(
            "INSERT INTO ChatMessages (id, identity, server_uuid, unique_id, timestamp, "
            "sender_uuid, sender_name, content, message_type) VALUES(:id, :identity, "
            ":server_uuid, :unique_id, :timestamp, :sender_uuid, :sender_name, :content, "
            ":message_type)");
        auto& insert = *insert_use;
        insert.bind(":id", id);
        bind_conversation(insert, line.identity, line.server_uuid, line.unique_id);
        insert.bind(":timestamp", line.message.timestamp);
        bind_text(insert, ":sender_uuid", line.message.sender_uuid);
        bind_text(insert, ":sender_name", line.message.sender_name);
        bind_text(insert, ":content", line.message.content);
        insert.bind(":message_type", line.message.message_type);
        ids.push_back(insert.exec() < 1 ? -1 : id);
    }
    // Inside a SettingsDatabaseTX of this thread this only ends the savepoint; the lines then last
    // only if that transaction commits.
    write.commit();
    return ids;
}

StoredChatPage SettingsDatabase::get_messages(std::string_view identity, std::string_view server_uuid,
                                              std::string_view unique_id, int64_t start, int64_t count) {
    OpLock lock(*this);
    StoredChatPage page;
    if (!table_exists("ChatMessages")) return page;
    ensure_chat_table();  // adds the index to a table made before it existed
    page.max_id = max_chat_id(identity, server_uuid, unique_id);
    // With 100 messages and a count of 20: start -1 becomes 80 and gives ids 81 to 100; start 50
    // stays and gives 51 to 70; start 95 would reach 115, so it too becomes 80.
    if (start == -1) {
        start = saturating_sub(page.max_id, count);
        if (start < 0) start = 0;
    } else if (saturating_add(start, count) > page.max_id) {
        // Goes below zero when the conversation is shorter than count (5 messages, count 20: -15).
        // Ids start at 1, so this selects the same rows as 0.
        start = saturating_sub(page.max_id, count);
    }
    auto st_use = statement("SELECT * from ChatMessages WHERE identity = :identity AND server_uuid = :server_uuid AND "
                         "unique_id = :unique_id AND id > :start_id LIMIT :count");
    auto& st = *st_use;
    bind_conversation(st, identity, server_uuid, unique_id);
    st.bind(":start_id", start);
    st.bind(":count", count);
    while (st.executeStep()) {
        StoredChatMessage m;
        // Read by name, since SELECT * leaves the positions to the table's own column order.
        m.content = st.getColumn("content").getString();
        m.id = st.getColumn("id").getInt64();
        m.sender_uuid = st.getColumn("sender_uuid").getString();
        m.sender_name = st.getColumn("sender_name").getString();
        m.timestamp = st.getColumn("timestamp").getInt64();
        m.message_type = st.getColumn("message_type").getInt();
        page.messages.push_back(std::move(m));
    }
    return page;
}
