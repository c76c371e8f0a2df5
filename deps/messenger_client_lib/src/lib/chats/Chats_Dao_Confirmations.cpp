/*
 * Gives one message's per-recipient receive states, taken from the confirmation rows that
 * store_message_confirmations writes and update_confirmation_receive_state raises.
 */
#include "chats/Chats_Dao.h"
#include "database/Database_Row.h"

namespace com::corvelant::messenger::lib::chats {

std::tuple<std::error_code, std::vector<std::pair<identity::Id, int32_t>>> Chats_Dao::get_message_confirmations(
    const message::Id& message) {
    auto [error, rows] = database_->select_query<std::pair<std::string, int32_t>>(
        database::Database::format_query("SELECT target_id, receive_state FROM Message_Confirmations WHERE message_id = %Q",
                                         message.id),
        [](const database::IDatabase_Row& row) { return std::make_pair(row.get_string(0), row.get_int(1)); });
    if (error) return {error, {}};
    std::vector<std::pair<identity::Id, int32_t>> out;
    for (auto& [target, state] : rows) {
        auto [id, datacenter, split_error] = database::db_string_to_id(target);
        // A row whose target_id does not split into id and datacenter is skipped without an error,
        // so the list can be shorter than the number of rows. No rows at all give success with an
        // empty list.
        if (split_error) continue;
        out.emplace_back(identity::Id{std::move(id), std::move(datacenter)}, state);
    }
    return {std::error_code(), std::move(out)};
}

}  // namespace com::corvelant::messenger::lib::chats
