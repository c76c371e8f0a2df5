/*
 * Checks the contact, file and presence methods from the page's call to the library's command and
 * back. Each test calls methods by name through the rig, reads the recorded commands by numeric
 * type, and where a reply matters answers them and drains the resulting records. Failures reach
 * the page in two ways: as an error number inside the payload, or as text in the record's own
 * error field when an exception was thrown. The contact list is the one method here that runs in
 * two stages, asking for the own identities before it asks for their contacts.
 */
#include <gtest/gtest.h>

#include "messenger_client_lib/src/lib/account/Account_Messages.h"
#include "app_test_support.h"
#include "contacts/Contacts_Messages.h"
#include "filestorage/File_Storage_Messages.h"
#include "messenger_client_lib/src/lib/presence/Presence_Messages.h"
#include "web_api.pb.h"
#include "web_api_mycv.pb.h"

namespace {

namespace lib = com::corvelant::messenger::lib;
namespace wpb = com::corvelant::messenger::web;
using app_test::error_of;
using app_test::Rig;
using app_test::set_id;

// Uses the datacenter that the ids written by set_id carry, so ids taken from commands compare
// equal to these.
lib::identity::Id id(const std::string& text) { return {text, "dc1.test"}; }

TEST(ContactMethods, WhileLoggedOutEveryMethodAnswers1001AndSendsNothing) {
    Rig rig;
    rig.call("get_contact_list_for_identity", wpb::GetContactListForIdentityParams{});
    rig.call("upload_file", wpb::UploadFileParams{});
    rig.call("delete_file", wpb::DeleteFileParams{});
    rig.call("get_file_list", wpb::GetFileListParams{});
    rig.call("send_upload_message", wpb::SendUploadMessageParams{});
    rig.call("update_presence", wpb::UpdatePresenceParams{});
    rig.call("get_presence_of_all_contacts", wpb::GetPresenceOfAllContactsParams{});
    rig.call("request_add_contact", wpb::RequestAddContactParams{});
    rig.call("respond_to_contact_invite", wpb::RespondToContactInviteParams{});
    rig.call("cancel_contact_invite", wpb::CancelContactInviteParams{});
    rig.call("remove_contact", wpb::RemoveContactParams{});
    rig.call("update_contact", wpb::UpdateContactParams{});
    rig.call("request_add_contact_by_mycvid", wpb::RequestAddContactByMyCVIdParams{});
    const auto records = rig.drain();
    ASSERT_EQ(records.size(), 13u);
    for (const auto& record : records) {
        // Being logged out is an ordinary result: the number is in the payload and the record's
        // error text stays empty.
        EXPECT_EQ(record.error, "") << record.name;
        EXPECT_EQ(error_of<wpb::RemoveContactReturn>(record), 1001) << record.name;  // field 1 of every Return
    }
    // Nothing at all may be sent before login, so the whole list is checked instead of single
    // command types.
    EXPECT_TRUE(rig.script->sent_types().empty());
}

TEST(ContactMethods, EachMethodSendsItsCommandWithTheParamsFields) {
    Rig rig;
    rig.log_in();
    wpb::UpdateContactParams update;
    set_id(update.mutable_private_identity_id(), "me");
    set_id(update.mutable_contact_identity_id(), "you");
    // The quotes must arrive as they are, neither escaped nor stripped on the way to the command.
    update.set_new_display_name("Ann \"A\"");
    rig.call("update_contact", update);
    auto sent_update = std::dynamic_pointer_cast<lib::External_Message_Contacts_Update_Contact>(rig.script->command_of(70));
    ASSERT_TRUE(sent_update);
    EXPECT_EQ(sent_update->identity, id("me"));
    EXPECT_EQ(sent_update->contact_identity, id("you"));
    EXPECT_EQ(sent_update->new_display_name, "Ann \"A\"");

    wpb::RequestAddContactParams add;
    add.set_invitee_name("bob");
    add.set_invitee_domain("example.test");
    set_id(add.mutable_inviter_identity_id(), "me");
    rig.call("request_add_contact", add);
    auto invite = std::dynamic_pointer_cast<lib::External_Message_Contacts_Invite_Contact>(rig.script->command_of(60));
    ASSERT_TRUE(invite);
    // The invitation's target is a variant. get_if gives null for any other alternative, so the
    // check below proves that the lookup form was chosen.
    const auto* lookup = std::get_if<lib::contact::Lookup_Contact>(&invite->target);
    ASSERT_NE(lookup, nullptr);
    EXPECT_EQ(lookup->name, "bob");
    EXPECT_EQ(lookup->domain, "example.test");

    wpb::RequestAddContactByMyCVIdParams by_id;
    by_id.set_mycorvelant_id("acc-1");
    by_id.set_name("bob");
    by_id.set_domain("example.test");
    rig.call("request_add_contact_by_mycvid", by_id);
    // Both invite methods send type 60, so this is the second of that type. It differs from the
    // first in the alternative its target holds.
    auto invite2 = std::dynamic_pointer_cast<lib::External_Message_Contacts_Invite_Contact>(rig.script->command_of(60, 1));
    ASSERT_TRUE(invite2);
    const auto* by_account = std::get_if<lib::contact::My_Corvelant_ID_Name_Domain>(&invite2->target);
    ASSERT_NE(by_account, nullptr);
    EXPECT_EQ(by_account->mycv_id, "acc-1");

    wpb::SendUploadMessageParams upload;
    // The message holds a file and no text, so the command's text is empty. The uploaded file is
    // identified by file_id, and this address plays no part in the checks.
    upload.mutable_message_to_send()->mutable_file()->set_url("ignored");
    upload.mutable_file_id()->set_id("f1");
    upload.set_content_width(3);
    rig.call("send_upload_message", upload);
    auto upload_cmd =
        std::dynamic_pointer_cast<lib::External_Message_FileStorage_Send_Upload_Message>(rig.script->command_of(80));
    ASSERT_TRUE(upload_cmd);
    EXPECT_EQ(upload_cmd->message_text, "");
    EXPECT_EQ(upload_cmd->file_id.id(), "f1");
    EXPECT_EQ(upload_cmd->content_width, 3);

    wpb::GetFileListParams list;
    list.set_filter("*.png");
    rig.call("get_file_list", list);
    EXPECT_TRUE(rig.script->command_of(76));
}

TEST(ContactMethods, RespondToContactInviteAcceptsOnlyOnAccept) {
    struct Case {
        int value;
        int type_id;
    };
    // Value 1 accepts and sends 62. The values 0, 2 and the undefined 7 all send the rejection 64,
    // unlike the chat invite method, which refuses an unset or unknown action with 1001.
    for (const Case c : {Case{0, 64}, Case{1, 62}, Case{2, 64}, Case{7, 64}}) {
        // A new rig per case keeps the commands of earlier cases out: otherwise the 64 sent for
        // value 0 would also satisfy the check for value 2.
        Rig rig;
        rig.log_in();
        wpb::RespondToContactInviteParams params;
        params.set_accept_reject(static_cast<wpb::AcceptReject>(c.value));
        rig.call("respond_to_contact_invite", params);
        EXPECT_TRUE(rig.script->command_of(c.type_id)) << c.value;
    }
}

TEST(ContactMethods, PresenceStateOutsideTheEnumIsAnExceptionAndAbsentPresenceIsOffline) {
    Rig rig;
    rig.log_in();
    wpb::UpdatePresenceParams params;
    // The presence states run from 0 to 4. Converting 5 throws, so the page gets "Exception" in
    // the record's error field and no command 82 is sent.
    params.mutable_contact_presence()->mutable_presence()->set_state(
        static_cast<com::corvelant::messenger::api::PresenceState>(5));
    rig.call("update_presence", params);
    const auto records = rig.drain();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].error, "Exception");
    EXPECT_FALSE(rig.script->command_of(82));

    // An absent sub-message reads as its default instance in protobuf, so the state becomes
    // OFFLINE, the text empty and the identity an empty id, and the command is still sent.
    rig.call("update_presence", wpb::UpdatePresenceParams{});
    auto own = std::dynamic_pointer_cast<lib::External_Message_Presence_Own_Update>(rig.script->command_of(82));
    ASSERT_TRUE(own);
    EXPECT_EQ(own->presence.state, lib::presence::Presence_State::OFFLINE);
    EXPECT_EQ(own->presence.custom_message, "");
    EXPECT_EQ(own->identity, (lib::identity::Id{}));
}

TEST(ContactMethods, ReplyRulesWrongClassErrorAndDroppedReply) {
    Rig rig;
    rig.log_in();
    wpb::GetPresenceOfAllContactsParams params;
    // Three calls of the same method may be open together, unlike the multi-command chat methods
    // that refuse a second call. They are answered below with a wrong class, an error and a
    // success.
    for (int i = 0; i < 3; ++i) rig.call("get_presence_of_all_contacts", params, "p" + std::to_string(i));
    lib::presence::Contact_Presence presence;
    presence.identity = id("you");
    presence.presence.state = lib::presence::Presence_State::AWAY;
    presence.presence.custom_message = "lunch";
    ASSERT_TRUE(rig.script->answer(84, std::make_shared<lib::External_Message_Empty>()));
    // The error has another category than the library's own, yet its number 2004 still reaches the
    // page: the number is what gets copied. The reply also carries a contact, which must not be
    // passed on beside an error.
    ASSERT_TRUE(rig.script->answer(
        84, std::make_shared<lib::External_Message_Presence_Get_Presence_Of_All_Contacts_Return>(
                std::error_code(2004, std::generic_category()), std::vector{presence})));
    ASSERT_TRUE(rig.script->answer(
        84, std::make_shared<lib::External_Message_Presence_Get_Presence_Of_All_Contacts_Return>(
                std::error_code{}, std::vector{presence})));
    rig.call("remove_contact", wpb::RemoveContactParams{}, "dropped");
    {
        // The library drops a callable unanswered (no handler for its type).
        std::lock_guard lock(rig.script->mutex);
        // remove_contact was the last call, so its command is at the back. Clearing the callable
        // destroys it unanswered, and that alone must produce the 1001 record, or the page would
        // wait forever. The lock is held because the list of sent commands is shared, and it is
        // released before the drain.
        rig.script->sent.back().reply = nullptr;
    }
    const auto records = rig.drain();
    ASSERT_EQ(records.size(), 4u);
    using Ret = wpb::GetPresenceOfAllContactsReturn;
    EXPECT_EQ(app_test::payload_as<Ret>(records[0]).error(), 1001);
    EXPECT_EQ(app_test::payload_as<Ret>(records[1]).error(), 2004);
    // On an error the payload holds the number alone, although the reply had one contact in it.
    EXPECT_EQ(app_test::payload_as<Ret>(records[1]).contact_presence_list_size(), 0);
    const auto ok = app_test::payload_as<Ret>(records[2]);
    EXPECT_EQ(ok.error(), 0);
    ASSERT_EQ(ok.contact_presence_list_size(), 1);
    EXPECT_EQ(ok.contact_presence_list(0).presence().custom_message(), "lunch");
    EXPECT_EQ(records[3].return_id, "dropped");
    EXPECT_EQ(error_of<wpb::RemoveContactReturn>(records[3]), 1001);
}

TEST(ContactMethods, ContactListGroupsByOwnIdentity) {
    Rig rig;
    rig.log_in();
    // An empty request stands for all own identities. The method first asks for them with command
    // 15, and sends command 58 for the contacts only once that is answered.
    rig.call("get_contact_list_for_identity", wpb::GetContactListForIdentityParams{});
    std::vector<lib::identity::Private_Id> own = {{id("me"), "Me"}, {id("alt"), "Alt"}};
    ASSERT_TRUE(rig.script->answer(
        15, std::make_shared<lib::External_Message_Get_Private_Identities_Return>(std::error_code{}, own)));
    auto asked = std::dynamic_pointer_cast<lib::External_Message_Contacts_Get_Contact_List>(rig.script->command_of(58));
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->identity_ids, (std::vector{id("me"), id("alt")}));
    lib::contacts::Contact mine;
    mine.identity_id = id("me");
    mine.contact_identity_id = id("you");
    mine.state = 3;
    mine.alias = "you_alias";
    // A copy that differs in its owner alone. That owner is not among the identities asked for, so
    // the contact belongs to no group and is dropped.
    lib::contacts::Contact stranger = mine;
    stranger.identity_id = id("someone-else");
    lib::contacts::Contact odd = mine;  // a state the page does not know: left out alone
    odd.contact_identity_id = id("odd");
    odd.state = 9;
    // The contact with the unknown state comes first, so the test would fail if one bad entry
    // ended the loop before the good one.
    ASSERT_TRUE(rig.script->answer(58, std::make_shared<lib::External_Message_Contacts_Get_Contact_List_Return>(
                                           std::error_code{}, std::vector{odd, mine, stranger})));
    const auto records = rig.drain();
    ASSERT_EQ(records.size(), 1u);
    const auto ret = app_test::payload_as<wpb::GetContactListForIdentityReturn>(records[0]);
    // Groups follow the order of the own identities, and one without contacts still gets its
    // entry: "Me" has one contact and "Alt" has none.
    ASSERT_EQ(ret.identity_contacts_size(), 2);
    EXPECT_EQ(ret.identity_contacts(0).identity().display_name(), "Me");
    ASSERT_EQ(ret.identity_contacts(0).contacts_size(), 1);
    // No display name was set, so the alias is shown in its place.
    EXPECT_EQ(ret.identity_contacts(0).contacts(0).identity().display_name(), "you_alias");
    EXPECT_EQ(ret.identity_contacts(0).contacts(0).contact_state(), com::corvelant::messenger::api::PENDING);
    EXPECT_EQ(ret.identity_contacts(1).identity().display_name(), "Alt");
    EXPECT_EQ(ret.identity_contacts(1).contacts_size(), 0);
}

TEST(ContactMethods, ContactListWithoutOwnIdentitiesIsNotFound) {
    Rig rig;
    rig.log_in();
    wpb::GetContactListForIdentityParams params;
    set_id(params.add_identity(), "me");
    rig.call("get_contact_list_for_identity", params);
    ASSERT_TRUE(rig.script->answer(15, std::make_shared<lib::External_Message_Get_Private_Identities_Return>(
                                           std::error_code{}, std::vector<lib::identity::Private_Id>{})));
    const auto records = rig.drain();
    ASSERT_EQ(records.size(), 1u);
    // With no own identity there is nobody to list contacts for. The call ends after the first
    // stage with 1003, and command 58 is not sent.
    EXPECT_EQ(error_of<wpb::GetContactListForIdentityReturn>(records[0]), 1003);
    EXPECT_FALSE(rig.script->command_of(58));
}

}  // namespace
