// The inbox service's tables in the account file: inbox entries fetched but not yet handed to the
// chats service ("Pending_Incoming_Messages"), the highest event order reached (the "event_order"
// metadata, the timestamp of the next inbox request), and the arrival times of entries kept back
// until their keys, chat or membership are known ("Pending_Incoming_Held"), and the (sender,
// nonce) pairs of the sealed copies received ("Received_Nonces"), each with the id of the message
// it came with, so that a copy filed again under another id is known as a replay for as long as
// that message is stored (the chats store's "Chat_Events" in the same file).
//
// An entry whose sealed container could not be opened yet for lack of a key is stored unopened:
// its inbox update still holds the container and its content is empty. An opened content is never
// empty (it holds its envelope). Worker thread only; no lock.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include "database/Database.h"
#include "identity/Identity_Id.h"
#include "messenger_client_lib/src/lib/time/Time_Point.h"

#include "incoming.pb.h"
#include "messages.pb.h"

namespace com::corvelant::messenger::lib::incoming {

struct Pending_Incoming {
    api::InboxUpdate update;
    api::MessageContent content;
    // False for an entry stored before its container could be opened.
    bool opened = true;
};

class Incoming_Dao final : public database::Dao {
public:
    explicit Incoming_Dao(database::Database* database);

    // Throws std::logic_error "Failed to create table <name>".
    void create_tables() override;
    // Throws std::logic_error "Failed to alter table!".
    void migrate_tables(int stored_version) override;

    // One row per entry, or-ignore: an id stored before keeps its row. Unopened entries are
    // stored with an empty content.
    [[nodiscard]] std::error_code store_pending_inbox_updates(const std::vector<Pending_Incoming>& entries);
    // Ordered by the entries' timestamps; blobs that do not parse leave their message empty.
    std::tuple<std::error_code, std::vector<Pending_Incoming>> get_pending_inbox_updates();
    // Writes the content of an entry opened late.
    [[nodiscard]] std::error_code store_opened_content(const std::string& message_id,
                                                       const api::MessageContent& content);
    // Deletes the entries and their arrival times; an empty list deletes nothing.
    [[nodiscard]] std::error_code clear_pending_inbox_updates(const std::vector<std::string>& message_ids);

    // 0 without a stored value or for text without a leading number.
    std::tuple<int64_t, std::error_code> get_highest_event_order();
    // 0 gives CANCELLED (1100) and writes nothing; lower values are written as given.
    [[nodiscard]] std::error_code store_new_highest_event_order(int64_t order);

    // The first time an entry was kept back; a time stored before stays.
    [[nodiscard]] std::error_code store_held(const std::string& message_id, Time_Point arrived);
    std::tuple<std::error_code, std::map<std::string, Time_Point>> get_held();

    // Whether a copy from `sender` sealed with `nonce` was received before.
    std::tuple<std::error_code, bool> nonce_seen(const identity::Id& sender, const std::string& nonce);
    // Or-ignore: the first receipt time and message stay. A sender id that cannot be stored gives
    // 1001.
    [[nodiscard]] std::error_code store_nonce(const identity::Id& sender, const std::string& nonce, Time_Point received,
                                              const std::string& message_id);
    // Forgets the pairs received before `cutoff` whose message is not (or no longer) a stored
    // chat event.
    [[nodiscard]] std::error_code forget_nonces_before(Time_Point cutoff);

private:
    void create_nonces_table();

    Log_Source logger_;
};

}  // namespace com::corvelant::messenger::lib::incoming
