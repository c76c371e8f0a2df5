/*
 * Drives the chat methods from the page's side and checks both ends: the command that reaches the
 * scripted library and the record that comes back to the page. A test logs in, calls a method by
 * name with a protobuf message and a return id, inspects the recorded command by its numeric type,
 * and answers it with a library reply. Draining the queue then yields the records, whose payloads
 * are parsed to compare error numbers and fields. Methods that send one command per item produce
 * their single record once the last reply is in.
 */
#include <gtest/gtest.h>

#include "app_test_support.h"
#include "chats/Chats_Commands.h"
#include "messenger_client_lib/src/lib/errors/Client_Error_Category.h"
#include "web_api.pb.h"

namespace {

namespace lib = com::corvelant::messenger::lib;
namespace wpb = com::corvelant::messenger::web;
using app_test::error_of;
using app_test::Rig;
using app_test::set_chat;
using app_test::set_id;

// Builds the error a library reply carries; its number is what the page should find in the
// payload, so code(2004) comes back as 2004.
std::error_code code(int number) { return lib::make_client_error_code(number); }

TEST(ChatMethods, RequiredSubMessagesAndTheResponseAction) {
    Rig rig;
    rig.log_in();
    wpb::SendMessageParams send;
    set_id(send.mutable_sending_identity(), "me");
    set_chat(send.mutable_to_chat_id(), "c");
    // The identity and the chat are set but message_to_send is absent, and that alone gets the
    // call refused.
    rig.call("send_message", send, "no-message");
    wpb::RespondChatInviteParams respond;
    set_id(respond.mutable_responding_identity(), "me");
    set_chat(respond.mutable_chat_id(), "c");
    // No action was set, so the field holds its enum default. The method refuses that instead of
    // taking it for an acceptance or a rejection.
    rig.call("respond_to_chat_invite", respond, "default-action");
    respond.set_action(static_cast<wpb::AcceptReject>(7));
    rig.call("respond_to_chat_invite", respond, "unknown-action");
    rig.call("get_chat_events", wpb::GetChatEventsParams{}, "no-chat");
    const auto records = rig.drain();
    ASSERT_EQ(records.size(), 4u);
    // One type can parse the replies of three different methods because the error number sits in
    // the same field of each Return message.
    for (const auto& r : records) EXPECT_EQ(error_of<wpb::SendMessageReturn>(r), 1001) << r.return_id;
    const auto sent = rig.script->sent_types();
    // The refused calls must not reach the library. The count is limited to type ids 18 to 57,
    // which include the chat commands used in this file, such as 30 for sending and 42 for
    // accepting an invite.
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](int t) { return t >= 18 && t <= 57; }), 0);

    // Setting the text, even to "", makes the sub-message present. Presence is what the method
    // requires, so an empty text is sent.
    send.mutable_message_to_send()->set_text("");
    rig.call("send_message", send);
    auto command = std::dynamic_pointer_cast<lib::External_Message_Chats_Send_Message>(rig.script->command_of(30));
    ASSERT_TRUE(command);
    EXPECT_EQ(command->message_text, "");
    respond.set_action(wpb::ACCEPT);
    rig.call("respond_to_chat_invite", respond);
    EXPECT_TRUE(rig.script->command_of(42));
}

TEST(ChatMethods, LeaveCreateAndInviteCommands) {
    Rig rig;
    rig.log_in();
    wpb::LeaveChatParams leave;
    set_id(leave.mutable_identity(), "me");
    set_chat(leave.mutable_chat_id(), "c");
    rig.call("leave_chat", leave);
    leave.set_force_leave(true);
    rig.call("leave_chat", leave);
    // The second argument picks among the commands of one type in the order sent, from 0. The cast
    // gives null when the command is missing or of another class, which the assertion catches
    // before the fields are read.
    auto first = std::dynamic_pointer_cast<lib::External_Message_Chats_Leave_Chat>(rig.script->command_of(36, 0));
    auto second = std::dynamic_pointer_cast<lib::External_Message_Chats_Leave_Chat>(rig.script->command_of(36, 1));
    ASSERT_TRUE(first && second);
    EXPECT_FALSE(first->force_leave);
    // No new owner was given, and the command then carries an empty id.
    EXPECT_EQ(first->new_owner, (lib::identity::Id{}));
    EXPECT_TRUE(second->force_leave);

    wpb::CreateNewChatParams create;
    set_id(create.mutable_creating_identity(), "me");
    create.set_name("Room");
    // A negative lifetime is passed on unchanged, neither clamped to zero nor refused.
    create.set_expire_seconds(-5);
    auto* invitee = create.add_invitees();
    set_id(invitee->mutable_identity_id(), "you");
    invitee->set_display_name("Shown");
    invitee->set_alias("alias");
    rig.call("create_new_chat", create);
    auto made = std::dynamic_pointer_cast<lib::External_Message_Chats_Create_Chat>(rig.script->command_of(34));
    ASSERT_TRUE(made);
    // The request names neither a chat type nor a permission group, so this value and the group
    // below are defaults.
    EXPECT_EQ(made->chat_type, lib::chat::Type::SECURED_PRIVATE);
    EXPECT_EQ(made->message_ttl, std::chrono::seconds(-5));
    EXPECT_EQ(made->default_permission_group, 3);
    ASSERT_EQ(made->invitees.size(), 1u);
    // Creating a chat passes the invitee's display name, while inviting to an existing chat passes
    // the alias: the same invitee gives "Shown" here and "alias" further down.
    EXPECT_EQ(made->invitees[0].second, "Shown");

    wpb::AddContactsToChatParams add;
    set_id(add.mutable_inviting_identity(), "me");
    set_chat(add.mutable_to_chat_id(), "c");
    rig.call("add_contacts_to_chat", add);  // no invitees: still one invitation
    *add.add_invitees() = *invitee;
    rig.call("add_contacts_to_chat", add);
    auto empty = std::dynamic_pointer_cast<lib::External_Message_Chats_Invite_To_Chat>(rig.script->command_of(38, 0));
    auto one = std::dynamic_pointer_cast<lib::External_Message_Chats_Invite_To_Chat>(rig.script->command_of(38, 1));
    ASSERT_TRUE(empty && one);
    EXPECT_TRUE(empty->invitees.empty());
    EXPECT_EQ(one->invitees.at(0).second, "alias");

    // Records follow the order of the answers, not of the calls: leave_chat was called first but
    // is answered second, so it comes out as records[1]. The other leave_chat call stays
    // unanswered and adds no record.
    ASSERT_TRUE(rig.script->answer(34, std::make_shared<lib::External_Message_Chats_Create_Chat_Return>(
                                           std::error_code{}, lib::chat::Id{"new", "dc1.test"})));
    ASSERT_TRUE(rig.script->answer(36, std::make_shared<lib::External_Message_Chats_Leave_Chat_Return>(code(2004))));
    const auto records = rig.drain();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].name, "create_new_chat");
    EXPECT_EQ(app_test::payload_as<wpb::CreateNewChatReturn>(records[0]).chat_id().id(), "new");
    EXPECT_EQ(error_of<wpb::LeaveChatReturn>(records[1]), 2004);
}

TEST(ChatMethods, AddContactToChatsCountsItsOwnRepliesAndRefusesASecondCallMeanwhile) {
    Rig rig;
    rig.log_in();
    wpb::AddContactToChatsParams params;
    set_id(params.mutable_inviting_identity(), "me");
    set_id(params.mutable_invitee()->mutable_identity_id(), "you");
    params.mutable_invitee()->set_alias("you_alias");
    rig.call("add_contact_to_chats", params, "empty");  // no chats: 0, nothing sent
    for (const char* chat : {"a", "b", "c"}) set_chat(params.add_to_chat_ids(), chat);
    // This call stays open until its three commands are answered, so the next one meets a busy
    // slot and gets 1100 at once, without sending anything.
    rig.call("add_contact_to_chats", params, "first");
    rig.call("add_contact_to_chats", params, "refused");
    auto records = rig.drain();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].return_id, "empty");
    EXPECT_EQ(error_of<wpb::AddContactToChatsReturn>(records[0]), 0);
    EXPECT_EQ(records[1].return_id, "refused");
    EXPECT_EQ(error_of<wpb::AddContactToChatsReturn>(records[1]), 1100);
    auto sent = rig.script->sent_types();
    // Three chats give three commands, all from "first"; "empty" had no chat to send for and
    // "refused" was stopped earlier.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), 38), 3);
    auto second = std::dynamic_pointer_cast<lib::External_Message_Chats_Invite_To_Chat>(rig.script->command_of(38, 1));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->chat_id.id, "b");
    EXPECT_EQ(second->invitees.at(0).second, "you_alias");

    using Reply = lib::External_Message_Chats_Invite_To_Chat_Return;
    // The replies are 0, 2004 and 0. Nothing is queued after two of them, and the third releases
    // one record that keeps the error 2004 although the last reply succeeded.
    ASSERT_TRUE(rig.script->answer(38, std::make_shared<Reply>(std::error_code{})));
    ASSERT_TRUE(rig.script->answer(38, std::make_shared<Reply>(code(2004))));
    EXPECT_EQ(rig.queue.size(), 0u);
    ASSERT_TRUE(rig.script->answer(38, std::make_shared<Reply>(std::error_code{})));
    records = rig.drain();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].return_id, "first");
    EXPECT_EQ(error_of<wpb::AddContactToChatsReturn>(records[0]), 2004);

    // The next call starts with a clean slot.
    rig.call("add_contact_to_chats", params, "next");
    // Three successes must give 0; an error or a count left over from "first" would show up here
    // as 2004 or as a record at the wrong time.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(rig.script->answer(38, std::make_shared<Reply>(std::error_code{})));
    records = rig.drain();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(error_of<wpb::AddContactToChatsReturn>(records[0]), 0);
}

TEST(ChatMethods, RemoveContactsFromChatWhileAnEarlierCallIsOpenIsRefused) {
    Rig rig;
    rig.log_in();
    wpb::RemoveContactsFromChatParams params;
    set_id(params.mutable_removing_identity(), "me");
    set_chat(params.mutable_from_chat_id(), "c");
    set_id(params.add_removees(), "x");
    set_id(params.add_removees(), "y");
    rig.call("remove_contacts_from_chat", params, "first");
    // With two removees the call needs two replies. One of an unexpected class still counts as a
    // reply and is noted as error 1001, so the call remains open and "second" is refused.
    ASSERT_TRUE(rig.script->answer(46, std::make_shared<lib::External_Message_Empty>()));  // wrong class
    rig.call("remove_contacts_from_chat", params, "second");
    auto records = rig.drain();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].return_id, "second");
    EXPECT_EQ(error_of<wpb::RemoveContactFromChatReturn>(records[0]), 1100);
    ASSERT_TRUE(rig.script->answer(46, std::make_shared<lib::External_Message_Chats_Remove_From_Chat_Return>(std::error_code{})));
    records = rig.drain();
    ASSERT_EQ(records.size(), 1u);
    // The second reply succeeded, but the 1001 from the first is what the page is told.
    EXPECT_EQ(error_of<wpb::RemoveContactFromChatReturn>(records[0]), 1001);
}

TEST(ChatMethods, ChatEventsSkipWhatDoesNotConvertAndKeepTheMaximumIndex) {
    Rig rig;
    rig.log_in();
    wpb::GetChatEventsParams params;
    set_chat(params.mutable_chat_id(), "c");
    // The negative index is handed to the library as it is.
    params.set_index(-1);
    params.set_offset(50);
    rig.call("get_chat_events", params);
    auto asked = std::dynamic_pointer_cast<lib::External_Message_Chats_Get_Events>(rig.script->command_of(20));
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->index, -1);
    EXPECT_EQ(asked->offset, 50);
    lib::chats::Chat_Event skipped;
    // Kind 6 has no counterpart among the page's events. It is placed first to show that skipping
    // it does not stop the text event behind it from converting.
    skipped.content = lib::chats::Contacts_History_Content{6, "", "", 0};
    lib::chats::Chat_Event text;
    // The state has to lie in 1 to 3, or this event would not convert either.
    text.receive_state = 2;
    text.content = lib::chats::Chat_Message_Content{"hello", 1, false};
    ASSERT_TRUE(rig.script->answer(20, std::make_shared<lib::External_Message_Chats_Get_Events_Return>(
                                           std::error_code{}, std::vector{skipped, text}, 77)));
    const auto records = rig.drain();
    ASSERT_EQ(records.size(), 1u);
    const auto ret = app_test::payload_as<wpb::GetChatEventsReturn>(records[0]);
    // The maximum index is the library's 77, not a number worked out from the one event that was
    // kept.
    EXPECT_EQ(ret.max_index(), 77);
    ASSERT_EQ(ret.chat_events_size(), 1);
    EXPECT_EQ(ret.chat_events(0).message().message().text(), "hello");
    EXPECT_EQ(ret.chat_events(0).message().send_state(), wpb::ONLY_THIS_DEVICE);
}

}  // namespace
