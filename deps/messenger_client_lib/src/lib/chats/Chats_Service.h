// The chats service (kind 0): the initial combined fetch of chats, members and invitations, the
// refreshes that follow the server's notices, the permission definitions, and the chat commands of
// the account's own identities. Everything runs on the root's worker thread; no lock.
//
// Refreshes of one kind (chats, members, invitations) run one at a time: a notice that arrives
// while one is outstanding is answered by exactly one further refresh started when it ends, so a
// stale reply can never overwrite a newer one. The combined fetch counts as a refresh of all three.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "chats/Chat_Permissions.h"
#include "chats/Chat_Records.h"
#include "chats/Chats_Dao.h"
#include "chats/Server_Message.h"
#include "crypto/Key_Records.h"
#include "messenger_client_lib/src/lib/errors/Log_Line.h"
#include "identity/Message_Id.h"
#include "root/Internal_Service.h"

namespace google::protobuf {
class Any;
class Message;
}

namespace com::corvelant::messenger::api {
class MetaData;
class MessageId;
namespace chats {
class GetChatsCombinedReturn;
}
}  // namespace com::corvelant::messenger::api

namespace com::corvelant::messenger::lib::chats {

// A new message id: a random version-4 UUID text.
api::MessageId make_new_message_id();
// The schema's form of a message id text (an empty text gives an empty field).
api::MessageId to_api_message_id(const std::string& message_id);

using Invitees = std::vector<std::pair<identity::Id, std::string>>;
using Create_Chat_Callback = std::function<void(std::error_code, chat::Id)>;

class Chats_Service : public Internal_Service<Chats_Service> {
public:
    explicit Chats_Service(Client_Root& root);
    ~Chats_Service() override;

    void on_client_init(Done_Callback done) override;
    void create_tables() override;
    void migrate_tables(int stored_version) override;

    // Called by the presence service when an own identity went from not visible to visible: the
    // RECEIVED receipts still owed go out.
    virtual void on_user_did_become_visible();
    // The back end accepted the message: its send state becomes SEND_BY_USER unless it is higher already.
    [[nodiscard]] std::error_code mark_message_sent(const std::string& message_id);

    // ---- sending (Chats_Sending.cpp); `done` is called exactly once, before the call returns ----
    // Seals one copy per member holding an encryption key (the sender's own copy included), queues
    // them as one request, records the members' pending receipts, stores the own event and raises
    // "chat_new_event". A request without any copy is not queued; the own event still is stored
    // and stays unsent (send state ONLY_THIS_DEVICE).
    void send_message(const identity::Id& sender, const chat::Id& chat, const std::string& text,
                      const google::protobuf::Message& extra_content, Done_Callback done);
    // The RECEIVED receipt of one message `identity` received; the event becomes RECEIVED.
    void send_message_received_confirmation(const identity::Id& identity, const chat::Id& chat,
                                            const message::Id& message, Done_Callback done);
    // READ receipts of every unread message of the chat in one request, and the inbox updates. The
    // identity's own messages are left out; nothing is queued when no receipt was sealed.
    void mark_all_messages_read(const identity::Id& identity, const chat::Id& chat, Done_Callback done);

    // ---- receiving (Chats_Receiving.cpp) ----
    void handle_server_message(const Server_Message& message) override { (void)place_server_message(message); }
    // False when the message cannot be placed yet: its chat is not stored or its sender is not a
    // member of it; the inbox keeps it and tries again after the next refresh.
    bool place_server_message(const Server_Message& message);
    bool handle_chat_message(const Server_Message_Chat_Message& message);
    // Only the receipt's sender's own confirmation row changes. The message's send state rises to
    // RECEIVED_BY_ALL_RECIPIENTS once every recipient's row is RECEIVED, to READ_BY_ALL_RECIPIENTS
    // (rows deleted) once every row is READ.
    void handle_confirmation_message(const Server_Message_Chat_Confirmation& message);
    // Touches only the notice's own chat. The system identity may delete anything; a member only
    // its own messages, unless it holds the delete right (which a whole-chat notice needs).
    void handle_chat_messages_deleted(const Server_Message_Chat_Messages_Deleted& message);
    void handle_notification_error(const std::string& ref_id, int error, Done_Callback done);
    // The back end's notice that an own identity was removed from a chat: raises "removed_from_chat";
    // ILLEGAL_STATE (1001) when the content is not a removal notice. The store is left as it is.
    void handle_removed_from_chat(const google::protobuf::Any& extra_content, Done_Callback done);
    void get_events(const chat::Id& chat, int64_t index, int64_t offset,
                    const std::function<void(std::error_code, std::vector<Chat_Event>, int64_t)>& done);
    void get_unread_messages_counter(
        const std::function<void(std::error_code, std::unordered_map<chat::Id, uint32_t, chat::Id_Hasher>)>& done);

    // ---- refreshes on server notices ----
    virtual void on_chats_changed(Done_Callback done);
    // Reloads the members (with their public keys) and the member history.
    virtual void on_chat_contacts_changed(Done_Callback done);
    virtual void on_chat_invites_changed(Done_Callback done);

    // ---- commands; each callback is called exactly once, before the call returns when the
    // command is refused locally ----
    void create_chat(const identity::Id& identity, const std::string& chat_name, chat::Type chat_type,
                     std::chrono::seconds message_ttl, int default_permission_group, Invitees invitees,
                     Create_Chat_Callback callback);
    void invite_to_chat(const identity::Id& identity, const chat::Id& chat, const Invitees& invitees,
                        bool skip_checks, Done_Callback callback);
    void accept_chat_invite(const identity::Id& identity, const chat::Id& chat, Done_Callback callback);
    void reject_chat_invite(const identity::Id& identity, const chat::Id& chat, Done_Callback callback);
    void cancel_chat_invite(const identity::Id& identity, const chat::Id& chat, const identity::Id& invitee,
                            Done_Callback callback);
    void remove_from_chat(const identity::Id& identity, const chat::Id& chat, const identity::Id& target,
                          Done_Callback callback);
    void leave_chat(const identity::Id& identity, const chat::Id& chat, bool force_leave,
                    const identity::Id& new_owner, Done_Callback callback);
    void set_meta_data(const identity::Id& identity, const chat::Id& chat, const api::MetaData& meta_data,
                       Done_Callback callback);
    void set_permission_group(const identity::Id& identity, const chat::Id& chat, const identity::Id& target,
                              int permission_group, Done_Callback callback);
    // Without the delete right only the identity's own messages of this chat may go; none of the
    // ids stored in this chat gives NOT_FOUND (1003).
    void delete_messages(const identity::Id& identity, const chat::Id& chat, const std::vector<message::Id>& ids,
                         Done_Callback callback);
    void delete_all_messages(const identity::Id& identity, const chat::Id& chat, Done_Callback callback);
    void delete_all_local_messages(const identity::Id& identity, const chat::Id& chat, Done_Callback callback);

    // The combined fetch's reply: stores it and reports the fetch bits 2, 4 and 8; `known` is the
    // chats stored when the fetch was sent. Public for the benchmark.
    void handle_chats_combined_reply(const std::error_code& e, const api::chats::GetChatsCombinedReturn& reply,
                                     const std::vector<chat::Id>& known, Done_Callback done);

    Chats_Dao& dao() { return *dao_; }
    Chat_Permissions& permissions() { return permissions_; }

private:
    enum Kind { CHATS = 0, CONTACTS = 1, INVITES = 2 };
    struct Gate {
        bool running = false;
        // Callers whose notice arrived while a refresh ran; one more refresh answers them all.
        std::vector<Done_Callback> waiting;
    };

    void run_refresh(Kind kind, Done_Callback done);
    void start_refresh(Kind kind, Done_Callback done);
    void finish_refresh(Kind kind);

    void request_chats_all(const std::vector<identity::Id>& identities, Done_Callback done);
    void request_chats(const std::vector<identity::Id>& identities, const std::vector<chat::Id>& chats,
                       Done_Callback done);
    void request_chat_contacts(const std::vector<identity::Id>& identities, const std::vector<chat::Id>& chats,
                               Done_Callback done);
    void request_chat_invites(const std::vector<identity::Id>& identities, Done_Callback done);

    std::tuple<std::vector<Chat_Event>, std::error_code> save_chat_contacts(
        const std::vector<Chat_Contact_PublicKeys>& members, const Events_By_Chat& history);
    std::vector<chat::Id> collect_removed_chats(const std::vector<Chat>& chats, const std::vector<chat::Id>& known);
    void check_permission_groups_timestamp(const chat::Id& chat, int64_t stamp);
    void request_permission_definitions(const std::vector<chat::Id>& chats, Done_Callback done);
    void raise_chats_updated(const std::vector<chat::Id>& chats, std::vector<chat::Id> removed);
    void report_fetch(int bit, Done_Callback completion);
    // The handlers of the chats commands (Chats_Commands.cpp); once per root.
    void register_external_messages();

    // The sender's IDENTITY_SIGN key pair; NOT_FOUND (1003) when it has none.
    std::tuple<std::error_code, messenger::keys::Public_Private_Key_Pair> sign_key_of(const identity::Id& identity);

    bool is_own(const identity::Id& identity);
    std::vector<identity::Id> own_identities();

    std::unique_ptr<Chats_Dao> dao_;
    Chat_Permissions permissions_;
    Log_Source logger_;
    Gate gates_[3];
    // Own messages sent from here in this run whose own copy has not come back yet (message id to
    // chat): they still stand at the local clock, and one sent before them that moves to the back
    // end's later time must not pass them.
    std::unordered_map<std::string, chat::Id> awaiting_own_copy_;
};

}  // namespace com::corvelant::messenger::lib::chats
