// The chat tables of the account file: chats, their members, pending invitations and the
// permission-group definitions with their stamps (global ones under the empty chat id). No cache:
// every call runs its statements at once. Worker thread only; no lock.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include "chats/Chat_Records.h"
#include "database/Database.h"

namespace com::corvelant::messenger::lib::chats {

// "_global_" for the empty chat id, else the id-at-datacenter text.
std::string permission_group_chat_key(const chat::Id& chat);

class Chats_Dao final : public database::Dao {
public:
    explicit Chats_Dao(database::Database* database);

    // Throws std::logic_error "Failed to create table <name>" naming the first table that failed.
    void create_tables() override;
    // Throws std::logic_error "Failed to alter table!"; later steps are not applied.
    void migrate_tables(int stored_version) override;

    [[nodiscard]] std::error_code begin_transaction();
    [[nodiscard]] std::error_code commit();
    [[nodiscard]] std::error_code rollback();

    // NOT_FOUND (1003) without a row, ILLEGAL_STATE (1001) for more than one.
    std::tuple<std::error_code, Chat> get_chat(const chat::Id& chat);
    // The list reads cover the whole table for an empty id list; never a partial list.
    std::tuple<std::error_code, std::vector<Chat>> get_chats(const std::vector<chat::Id>& chats);
    std::tuple<std::error_code, std::vector<Chat_Contact>> get_chat_contacts(
        const std::vector<chat::Id>& chats);
    std::tuple<std::error_code, std::vector<Chat_Invite>> get_chat_invites(
        const std::vector<chat::Id>& chats);
    // Filtered by chat like the other list reads; name the empty id to include the global groups.
    std::tuple<std::error_code, std::vector<Permission_Group_Row>> get_permission_groups(
        const std::vector<chat::Id>& chats);
    std::tuple<std::error_code, std::vector<std::vector<uint8_t>>> get_serialized_permission_groups();
    std::tuple<std::error_code, int64_t> get_permission_group_timestamp(const chat::Id& chat);

    // Writers refuse (1001, nothing written) a list holding an id that cannot be stored and read
    // back ("@" or a zero character in either part).
    [[nodiscard]] std::error_code store_chats(const std::vector<Chat>& chats);
    [[nodiscard]] std::error_code store_chat_contacts(const std::vector<Chat_Contact_PublicKeys>& members);
    [[nodiscard]] std::error_code store_chat_invites(const std::vector<Chat_Invite>& invites);
    [[nodiscard]] std::error_code store_permission_groups(const std::vector<Permission_Group_Row>& groups);
    [[nodiscard]] std::error_code store_permission_group_timestamps(
        const std::vector<Permission_Timestamp_Row>& timestamps);

    // Each replaces its whole table, all or nothing, on a savepoint: alone it is its own
    // transaction, inside a caller's transaction a failure rolls back only its own part and the
    // caller decides about the rest.
    [[nodiscard]] std::error_code replace_chats(const std::vector<Chat>& chats);
    [[nodiscard]] std::error_code replace_chat_invites(const std::vector<Chat_Invite>& invites);
    [[nodiscard]] std::error_code replace_chat_contacts(
        const std::vector<Chat_Contact_PublicKeys>& members);
    // Nothing happens for an empty group list (the timestamps are kept too).
    [[nodiscard]] std::error_code replace_permission_groups(
        const std::vector<Permission_Group_Row>& groups,
        const std::vector<Permission_Timestamp_Row>& timestamps);

private:
    template <typename Store>
    std::error_code replace_table(const char* table, Store store);
};

}  // namespace com::corvelant::messenger::lib::chats
