// The chat tables of the account file: chats, their members, pending invitations and the
// permission-group definitions with their stamps (global ones under the empty chat id). No cache:
// every call runs its statements at once. Worker thread only; no lock.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "chats/Chat_Event.h"
#include "chats/Chat_Records.h"
#include "database/Database.h"

namespace google::protobuf {
class Message;
}

namespace com::corvelant::messenger::lib::chats {

using Events_By_Chat = std::unordered_map<chat::Id, std::vector<Chat_Event>, chat::Id_Hasher>;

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
    // The list reads cover the whole table for an empty id list; never a partial list, and a read
    // that failed is reported as such, never as an empty table.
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

    // ---- Chat events and message confirmations (Chats_Dao_Events.cpp). Every operation of more
    // than one statement runs in one scoped transaction: it is applied whole or not at all.

    // NOT_FOUND without a row.
    std::tuple<std::error_code, Chat_Event> get_event(const message::Id& message);
    // In message_index order; no ids give no events.
    std::tuple<std::error_code, std::vector<Chat_Event>> get_events_by_ids(
        const std::vector<message::Id>& messages);
    // One page by message_index: index >= 1 and offset >= 1 gives index..index+offset inclusive;
    // index < 0 and offset > 0 the newest `offset` events; anything else the whole chat. Always
    // ascending, always with the chat's highest index (0 for none).
    std::tuple<std::error_code, std::vector<Chat_Event>, int64_t> get_events_of_chat(
        const chat::Id& chat, int64_t index, int64_t offset);
    // Messages of the chat to `identity` not yet read.
    std::tuple<std::error_code, std::vector<Chat_Event>> get_unread_events_of_chat(
        const chat::Id& chat, const identity::Id& identity);
    // Messages of every chat in receive state NOT_RECEIVED.
    std::tuple<std::error_code, std::vector<Chat_Event>> get_not_received_events();
    // Unread messages none of `own` sent; ILLEGAL_STATE for no identities.
    std::tuple<std::error_code, std::vector<Chat_Event>> get_unread_events(
        const std::vector<identity::Id>& own);

    // The event of a message being sent: order `now` in milliseconds, index -1, receive state
    // NOT_RECEIVED, send state ONLY_THIS_DEVICE. `content` is the chat-message or file-message extra
    // content; any other message leaves the default content.
    static Chat_Event make_outgoing_event(const identity::Id& sender, const chat::Id& chat,
                                          const std::string& message_id, const std::string& text,
                                          const google::protobuf::Message& content, Time_Point now);
    // `index` is set to the chat's highest index + 1 first, whatever happens next. A history event
    // gives ILLEGAL_STATE.
    [[nodiscard]] std::error_code store_outgoing_event(const Chat_Event& event, int64_t& index);
    // A received text or file message (send state stored as SEND_BY_USER). Takes the highest index + 1 and, when
    // its order lies before the chat's newest event, is renumbered into place; `index` reports the
    // index it was inserted with. A message stored before gives ILLEGAL_STATE, index untouched.
    [[nodiscard]] std::error_code store_received_message(const Chat_Event& event, int64_t& index);
    // Stores the history actions not stored yet (same order, action type, actor and contact) with
    // consecutive indexes; returns the stored copies. Throws std::logic_error for an event filed
    // under another chat (nothing stored then).
    std::tuple<std::error_code, std::vector<Chat_Event>> store_contacts_history_events(
        const Events_By_Chat& events);
    // Returns the message's index before the renumbering that follows an earlier order. Of
    // `still_local` (own messages whose own copy has not brought the back end's time yet), those
    // stored after this one that a later order would let it pass are raised to that order, so
    // that they keep following it until their own time comes.
    std::tuple<std::error_code, int64_t> update_message_order(const chat::Id& chat,
                                                              const message::Id& message, int64_t order,
                                                              const std::vector<message::Id>& still_local = {});
    // The states only rise; success also when nothing changed.
    [[nodiscard]] std::error_code update_receive_state(const message::Id& message, int32_t state);
    [[nodiscard]] std::error_code update_send_state(const message::Id& message, int32_t state);
    // `mode` is a Delete_Mode; any other number gives ILLEGAL_STATE.
    [[nodiscard]] std::error_code delete_message(const chat::Id& chat, const message::Id& message,
                                                 int mode, int64_t order);
    // Messages only (history stays); no renumbering.
    [[nodiscard]] std::error_code delete_messages_up_to(const chat::Id& chat, int64_t order);
    [[nodiscard]] std::error_code delete_all_messages_of_chat(const chat::Id& chat);
    // Every event of the chats; nothing for an empty list.
    [[nodiscard]] std::error_code delete_events_of_chats(std::vector<chat::Id> chats);

    [[nodiscard]] std::error_code store_message_confirmations(const message::Id& message,
                                                              std::vector<identity::Id> recipients);
    // NOT_FOUND when no row changed (none, or its state already as high).
    [[nodiscard]] std::error_code update_confirmation_receive_state(const message::Id& message,
                                                                    const identity::Id& recipient,
                                                                    int32_t state);
    // NOT_FOUND when no row was deleted.
    [[nodiscard]] std::error_code delete_message_confirmations(const message::Id& message);
    // Each recipient's row of a message with its receive state (Chats_Dao_Confirmations.cpp).
    std::tuple<std::error_code, std::vector<std::pair<identity::Id, int32_t>>> get_message_confirmations(
        const message::Id& message);

private:
    void create_numbering_indexes();
    std::tuple<std::error_code, std::vector<Chat_Event>> do_get_events(const std::string& sql);
    // 0 (and order 0) for a chat without events; a failed read is reported, never taken as 0, so
    // that no insert reuses an index.
    std::tuple<std::error_code, int64_t> get_highest_message_index_for_chat(const chat::Id& chat);
    std::tuple<std::error_code, int64_t, int64_t> get_highest_message_index_and_order_for_chat(
        const chat::Id& chat);
    // Renumbers the chat's events from the first at or after `from` so that message_index follows
    // message_order densely.
    std::error_code resort_message_indices_of_chat(const chat::Id& chat, int64_t from);
    std::error_code insert_message(const Chat_Event& event, int64_t index, int32_t send_state);

    template <typename Store>
    std::error_code replace_table(const char* table, Store store);
};

}  // namespace com::corvelant::messenger::lib::chats
