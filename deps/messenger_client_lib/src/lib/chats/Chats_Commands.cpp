// The handlers of the chats commands: each calls one member of the service and answers once,
// through the reply function that came with the command, with the answer class of its type.
#include "chats/Chats_Commands.h"

#include <memory>
#include <typeinfo>
#include <utility>

#include "messenger_client_lib/src/lib/account/Account_Manager.h"
#include "chats/Chats_Service.h"
#include "messenger_client_lib/src/lib/errors/Client_Error_Category.h"
#include "root/Client_Root.h"

#include "messages.pb.h"
#include "client_errors.pb.h"

namespace com::corvelant::messenger::lib::chats {
namespace {

// The reply of one command, answered at most once: a member that throws after it answered (a
// sibling service missing late in its work) must not reach the application layer a second time.
class Once_Reply {
public:
    // The object is made once per command and held through a shared pointer, so the handler, its
    // catch block and a completion that runs later all see the same answered_ flag.
    explicit Once_Reply(Reply_Callback reply) : reply_(std::move(reply)) {}
    void answer(Message_Ptr message) {
        if (answered_) return;
        // Set before the reply goes out, so a second call made from inside reply_, or after reply_
        // has thrown, finds the command already answered and is dropped by the check above.
        answered_ = true;
        reply_(std::move(message));
    }

private:
    Reply_Callback reply_;
    bool answered_ = false;
};

// The handler of a command of class Command whose answer is Return. `run` gets the command and a
// function that sends an answer; an answer is made by the member's completion. A missing sibling
// service (std::bad_cast) answers ILLEGAL_STATE with an empty payload.
template <typename Command, typename Return, typename Run>
Message_Handler command_handler(Run run) {
    // The handler keeps its own copy of `run` and calls it once per command, so `run` must be
    // callable as const and must keep nothing from one command to the next. The functions passed
    // in below capture the service as a plain pointer, so the handlers may be called only while
    // the service exists.
    return [run](Message_Ptr message, Reply_Callback reply) {
        auto once = std::make_shared<Once_Reply>(std::move(reply));
        // Held until the member has returned; the member copies what it keeps.
        const auto command = std::dynamic_pointer_cast<const Command>(message);
        // The cast gives null for a null message and for a message of another class than the one
        // registered under this number. Both are answered with ILLEGAL_STATE, so the caller is not
        // left waiting. The answer is built from the error alone, so each Return class needs a
        // constructor that takes just a std::error_code.
        if (!command) return once->answer(std::make_shared<Return>(make_client_error_code(client_errors::ILLEGAL_STATE)));
        try {
            // The answer function shares ownership of `once`. A member that stores it in a
            // completion and finishes long after this handler has returned can therefore still
            // reply.
            run(*command, [once](Message_Ptr answer) { once->answer(std::move(answer)); });
        } catch (const std::bad_cast&) {
            // If the member had already answered before it threw, this second answer is dropped by
            // Once_Reply and the first one stands. Exceptions of other types are not caught here
            // and leave the handler.
            once->answer(std::make_shared<Return>(make_client_error_code(client_errors::ILLEGAL_STATE)));
        }
    };
}

using Answer = std::function<void(Message_Ptr)>;

// The completion of a member without payload: the answer holds its error.
template <typename Return>
Done_Callback answer_with_error(Answer answer) {
    // The answer function is moved into the completion, which then carries everything it needs for
    // the reply. Success takes the same path: an error code of value 0 makes an answer whose
    // `error` is not set.
    return [answer = std::move(answer)](std::error_code error) { answer(std::make_shared<Return>(error)); };
}

}  // namespace

// Each number must equal type_id() of the command class named beside it. With a wrong pairing the
// cast in command_handler would fail, and the command would be answered with ILLEGAL_STATE without
// reaching its member. A new command needs its class, its answer class with the next odd number,
// and an entry here.
void Chats_Service::register_external_messages() {
    root_.register_message_handler(
        18, command_handler<External_Message_Chats_Get_Chats_With_Contacts,
                            External_Message_Chats_Get_Chats_With_Contacts_Return>([this](const auto& c, Answer answer) {
            // The read is done within this call, so the answer goes out before the handler
            // returns. The same holds for the invitations and the permission groups below; the
            // other commands answer through a completion.
            auto [error, list] = get_chats_with_contacts(*dao_, own_identities(), c.chat_ids);
            // Keeps the rule that an answer with an error has an empty payload, whatever the query
            // handed back beside its error.
            if (error) list.clear();
            answer(std::make_shared<External_Message_Chats_Get_Chats_With_Contacts_Return>(error, std::move(list)));
        }));
    root_.register_message_handler(
        24, command_handler<External_Message_Chats_Get_Invites, External_Message_Chats_Get_Invites_Return>(
                [this](const auto&, Answer answer) {
                    // A failed identity lookup is answered as an error of its own. Going on with
                    // an empty `own` would match no invitation and look like a successful read of
                    // an account that has none.
                    auto [own_error, own] = root_.account_manager().get_private_identity_ids();
                    if (own_error) return answer(std::make_shared<External_Message_Chats_Get_Invites_Return>(own_error));
                    auto [error, invites] = get_pending_chat_invites(*dao_, own);
                    if (error) invites.clear();
                    answer(std::make_shared<External_Message_Chats_Get_Invites_Return>(error, std::move(invites)));
                }));
    root_.register_message_handler(
        26, command_handler<External_Message_Chats_Get_Permission_Groups,
                            External_Message_Chats_Get_Permission_Groups_Return>([this](const auto&, Answer answer) {
            // Read straight from the store for all chats at once, global definitions included. The
            // rows come without their chat keys, so the receiver has to take whatever it needs to
            // know from the serialized message itself.
            auto [error, groups] = dao_->get_serialized_permission_groups();
            if (error) groups.clear();
            answer(std::make_shared<External_Message_Chats_Get_Permission_Groups_Return>(error, std::move(groups)));
        }));
    root_.register_message_handler(
        20, command_handler<External_Message_Chats_Get_Events, External_Message_Chats_Get_Events_Return>(
                [this](const auto& c, Answer answer) {
                    // Index and offset go on unchecked because zero and negative values select
                    // other kinds of page. The completion's three values are passed through as
                    // they come, so the empty page on an error has to be supplied by get_events.
                    get_events(c.chat_id, c.index, c.offset,
                               [answer](std::error_code error, std::vector<Chat_Event> events, int64_t highest) {
                                   answer(std::make_shared<External_Message_Chats_Get_Events_Return>(
                                       error, std::move(events), highest));
                               });
                }));
    root_.register_message_handler(
        22, command_handler<External_Message_Chats_Get_Unread_Messages_Counter,
                            External_Message_Chats_Get_Unread_Messages_Counter_Return>([this](const auto&, Answer answer) {
            // The command has no fields, so nothing is taken from it: the count covers the
            // account's chats as a whole and comes back as one map keyed by chat id.
            get_unread_messages_counter([answer](std::error_code error, Unread_Counts counts) {
                answer(std::make_shared<External_Message_Chats_Get_Unread_Messages_Counter_Return>(error, std::move(counts)));
            });
        }));
    root_.register_message_handler(
        30, command_handler<External_Message_Chats_Send_Message, External_Message_Chats_Send_Message_Return>(
                [this](const auto& c, Answer answer) {
                    api::ChatMessageExtraContent extra;
                    // The text is handed over twice, inside the extra content and as an argument
                    // of its own. Both copies come from the same field and must stay equal.
                    extra.set_message_text(c.message_text);
                    send_message(c.identity, c.chat_id, c.message_text, extra,
                                 answer_with_error<External_Message_Chats_Send_Message_Return>(std::move(answer)));
                }));
    root_.register_message_handler(
        28, command_handler<External_Message_Chats_Send_File_Message, External_Message_Chats_Send_File_Message_Return>(
                [this](const auto& c, Answer answer) {
                    // The download's header fields stay with the uploader; the message names none.
                    api::FileMessageExtraContent extra;
                    // This goes through send_message like a plain text message, with the text
                    // again given twice; what differs is the type of `extra`, which here also
                    // describes the uploaded file.
                    extra.set_message_text(c.message_text);
                    extra.set_download(c.download);
                    extra.set_content_type(c.content_type);
                    extra.set_content_size(c.content_size);
                    extra.set_content_width(c.content_width);
                    extra.set_content_height(c.content_height);
                    extra.set_thumbnail(c.thumbnail);
                    extra.set_content_extra(c.content_extra);
                    send_message(c.sending_identity, c.to_chat_id, c.message_text, extra,
                                 answer_with_error<External_Message_Chats_Send_File_Message_Return>(std::move(answer)));
                }));
    root_.register_message_handler(
        32, command_handler<External_Message_Chats_Mark_All_Messages_Read,
                            External_Message_Chats_Mark_All_Messages_Read_Return>([this](const auto& c, Answer answer) {
            mark_all_messages_read(c.identity, c.chat_id,
                                   answer_with_error<External_Message_Chats_Mark_All_Messages_Read_Return>(std::move(answer)));
        }));
    root_.register_message_handler(
        34, command_handler<External_Message_Chats_Create_Chat, External_Message_Chats_Create_Chat_Return>(
                [this](const auto& c, Answer answer) {
                    create_chat(c.identity, c.chat_name, c.chat_type, c.message_ttl, c.default_permission_group,
                                c.invitees, [answer](std::error_code error, chat::Id chat) {
                                    // On an error the id is replaced by an empty one, even if the
                                    // completion carried an id. The caller therefore cannot
                                    // mistake a failed creation for a usable chat.
                                    answer(std::make_shared<External_Message_Chats_Create_Chat_Return>(
                                        error, error ? chat::Id{} : std::move(chat)));
                                });
                }));
    root_.register_message_handler(
        36, command_handler<External_Message_Chats_Leave_Chat, External_Message_Chats_Leave_Chat_Return>(
                [this](const auto& c, Answer answer) {
                    // new_owner is passed on even when it is empty, which means that the command
                    // named nobody. What to do with a leaving owner is left to leave_chat.
                    leave_chat(c.identity, c.chat_id, c.force_leave, c.new_owner,
                               answer_with_error<External_Message_Chats_Leave_Chat_Return>(std::move(answer)));
                }));
    root_.register_message_handler(
        38, command_handler<External_Message_Chats_Invite_To_Chat, External_Message_Chats_Invite_To_Chat_Return>(
                [this](const auto& c, Answer answer) {
                    // The fourth argument is fixed here; the command has no field for it, so the
                    // application layer cannot choose it.
                    invite_to_chat(c.identity, c.chat_id, c.invitees, false,
                                   answer_with_error<External_Message_Chats_Invite_To_Chat_Return>(std::move(answer)));
                }));
    root_.register_message_handler(
        40, command_handler<External_Message_Chats_Cancel_Chat_Invite, External_Message_Chats_Cancel_Chat_Invite_Return>(
                [this](const auto& c, Answer answer) {
                    // The first and the last argument have the same type, so swapping them would
                    // still compile: the first identity acts, the last one is acted on. The
                    // removal and the permission group change below follow the same order.
                    cancel_chat_invite(c.identity, c.chat_id, c.target,
                                       answer_with_error<External_Message_Chats_Cancel_Chat_Invite_Return>(std::move(answer)));
                }));
    root_.register_message_handler(
        42, command_handler<External_Message_Chats_Accept_Chat_Invite, External_Message_Chats_Accept_Chat_Invite_Return>(
                [this](const auto& c, Answer answer) {
                    accept_chat_invite(c.identity, c.chat_id,
                                       answer_with_error<External_Message_Chats_Accept_Chat_Invite_Return>(std::move(answer)));
                }));
    root_.register_message_handler(
        44, command_handler<External_Message_Chats_Reject_Chat_Invite, External_Message_Chats_Reject_Chat_Invite_Return>(
                [this](const auto& c, Answer answer) {
                    reject_chat_invite(c.identity, c.chat_id,
                                       answer_with_error<External_Message_Chats_Reject_Chat_Invite_Return>(std::move(answer)));
                }));
    root_.register_message_handler(
        46, command_handler<External_Message_Chats_Remove_From_Chat, External_Message_Chats_Remove_From_Chat_Return>(
                [this](const auto& c, Answer answer) {
                    remove_from_chat(c.identity, c.chat_id, c.target,
                                     answer_with_error<External_Message_Chats_Remove_From_Chat_Return>(std::move(answer)));
                }));
    root_.register_message_handler(
        48, command_handler<External_Message_Chats_Set_Permission_Group,
                            External_Message_Chats_Set_Permission_Group_Return>([this](const auto& c, Answer answer) {
            set_permission_group(c.identity, c.chat_id, c.target, c.permission_group,
                                 answer_with_error<External_Message_Chats_Set_Permission_Group_Return>(std::move(answer)));
        }));
    root_.register_message_handler(
        50, command_handler<External_Message_Chats_Delete_Messages, External_Message_Chats_Delete_Messages_Return>(
                [this](const auto& c, Answer answer) {
                    delete_messages(c.identity, c.chat_id, c.message_ids,
                                    answer_with_error<External_Message_Chats_Delete_Messages_Return>(std::move(answer)));
                }));
    root_.register_message_handler(
        52, command_handler<External_Message_Chats_Delete_All_Messages, External_Message_Chats_Delete_All_Messages_Return>(
                [this](const auto& c, Answer answer) {
                    // This command and the next have equal fields but reach differently far. Their
                    // classes are separate instances of one template, so a command of one kind
                    // fails the cast in the handler of the other.
                    delete_all_messages(c.identity, c.chat_id,
                                        answer_with_error<External_Message_Chats_Delete_All_Messages_Return>(std::move(answer)));
                }));
    root_.register_message_handler(
        54, command_handler<External_Message_Chats_Delete_All_Local_Messages,
                            External_Message_Chats_Delete_All_Local_Messages_Return>([this](const auto& c, Answer answer) {
            delete_all_local_messages(
                c.identity, c.chat_id,
                answer_with_error<External_Message_Chats_Delete_All_Local_Messages_Return>(std::move(answer)));
        }));
    root_.register_message_handler(
        56, command_handler<External_Message_Chats_Set_Meta_Data, External_Message_Chats_Set_Meta_Data_Return>(
                [this](const auto& c, Answer answer) {
                    // The meta data is passed on as a message object. Turning it into the bytes
                    // kept in Chat::meta_data is not done here.
                    set_meta_data(c.identity, c.chat_id, c.meta_data,
                                  answer_with_error<External_Message_Chats_Set_Meta_Data_Return>(std::move(answer)));
                }));
}

}  // namespace com::corvelant::messenger::lib::chats
