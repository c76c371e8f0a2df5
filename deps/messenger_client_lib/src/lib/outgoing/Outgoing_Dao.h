// The outbox's two queues in the account file: sealed chat messages waiting for the back end
// ("Messages_To_Send", one row per queued request, sent in row order) and receive states waiting
// to be reported ("Message_Receive_States", one row per message, the state only ever rising).
// Rows are outside input when read back: a row that does not parse, or that breaks the size
// limits, is removed with a WARNING instead of blocking the queue. Worker thread only.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include "database/Database.h"
#include "incoming.pb.h"
#include "outgoing.pb.h"

namespace com::corvelant::messenger::lib::outgoing {

inline constexpr size_t kMaxMessageContent = 9000;
inline constexpr size_t kMaxRequestContent = 1048576;

// One send batch: the merged request and, in order, the outbox rows it carries whole.
struct Outgoing_Batch {
    api::SendMessageRequest request;
    std::vector<int64_t> row_ids;
    std::vector<std::string> message_ids;  // each row's message id, same order
    // Rows were left waiting for want of room (the row or content limit): a backlog.
    bool more = false;
};

class Outgoing_Dao final : public database::Dao {
public:
    explicit Outgoing_Dao(database::Database* database);

    void create_tables() override;

    // 1001 without messages or when it cannot be serialized; 1004 over the size limits.
    [[nodiscard]] std::error_code store_message_to_send(const api::SendMessageRequest& request);
    // The oldest rows merged (at most max_rows rows and kMaxRequestContent content bytes, rows
    // whole); 1003 when nothing waits.
    std::tuple<std::error_code, api::SendMessageRequest> get_next_messages_to_send(int max_rows);
    // Rows in `skipped` stay where they are and are left out. Reads the outbox a few rows at a
    // time: a long outbox costs one batch's rows per call, not all of them.
    std::tuple<std::error_code, Outgoing_Batch> get_next_batch(int max_rows, const std::set<int64_t>& skipped = {});
    [[nodiscard]] std::error_code remove_message_to_send(const std::string& message_id);
    // Appends the unsent messages of the account file `other_file` (one set aside as replaced)
    // to this outbox, oldest first, so that they are sent from here; the file itself is only
    // read. `also` runs in the same transaction, with the schema name the file is attached as;
    // its error undoes the whole. The number of messages taken; 1001 (logged) when its outbox
    // cannot be read, in which case nothing is taken.
    [[nodiscard]] std::tuple<std::error_code, int> take_unsent_messages_of(
        const std::string& other_file,
        const std::function<std::error_code(const std::string& schema)>& also = {});

    // Throws std::logic_error "ReceiveState unknown value." for states outside 1 to 3.
    [[nodiscard]] std::error_code store_receive_state_update(const api::ReceiveStateUpdate& update);
    // At most 50, oldest first; 1003 when nothing waits.
    std::tuple<std::error_code, std::vector<api::ReceiveStateUpdate>> get_receive_state_updates();
    // Deletes each row only while it still holds the state that was sent, so a state raised while
    // the batch was in flight stays queued.
    [[nodiscard]] std::error_code delete_receive_state_updates(
        const std::vector<api::ReceiveStateUpdate>& updates);

private:
    void drop_row(int64_t row_id, const char* why);

    Log_Source logger_;
};

}  // namespace com::corvelant::messenger::lib::outgoing
