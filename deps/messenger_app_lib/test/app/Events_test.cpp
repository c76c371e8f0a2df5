/*
 * Feeds library events into a logged-in rig and checks which page events come out, in what order
 * and with which fields. One library event can queue no record, one, or a page event followed by a
 * notification. Objects of the wrong class and events that cannot be converted are dropped without
 * an exception reaching the library, while a list with one bad entry still goes out. An outdated
 * client also logs the page out and is shut down on another thread, which has to be joined before
 * its effects are checked. The notification texts are tested directly.
 */
#include <gtest/gtest.h>

#include "messenger_client_lib/src/lib/account/Account_Messages.h"
#include "app/Notifications.h"
#include "app_test_support.h"
#include "chats/Chats_Messages.h"
#include "contacts/Contacts_Messages.h"
#include "messenger_client_lib/src/lib/errors/Client_Error_Category.h"
#include "filestorage/File_Storage_Messages.h"
#include "outgoing/Outgoing_Messages.h"
#include "messenger_client_lib/src/lib/presence/Presence_Messages.h"
#include "web_api.pb.h"

namespace {

namespace lib = com::corvelant::messenger::lib;
namespace wpb = com::corvelant::messenger::web;
namespace apb = com::corvelant::messenger::api;
using app_test::Rig;
using Names = std::vector<std::string>;

lib::chats::Chat_Event text_event(int receive_state, bool own) {
    lib::chats::Chat_Event event;
    event.chat_id = {"chat", "dc1.test"};
    event.from_identity = {"you", "dc1.test"};
    // An own message is one whose sender and recipient are the same identity; otherwise it goes
    // from "you" to "me".
    event.to_identity = own ? event.from_identity : lib::identity::Id{"me", "dc1.test"};
    // Orders are divided by 1000 on conversion, so 1500 must show up as a timestamp of 1 second.
    event.message_order = 1500;
    event.message_index = 3;
    event.message_id.id = "m1";
    event.receive_state = receive_state;
    event.content = lib::chats::Chat_Message_Content{"hi", 2, false};
    return event;
}

TEST(Events, EachLibraryEventQueuesItsPageEvents) {
    apb::ContactPresence presence;
    presence.mutable_identity_id()->set_identity("you");
    lib::chats::Chat_Event history = text_event(3, false);
    // Kind 6 does not convert, so this event must produce neither a page event nor a notification.
    history.content = lib::chats::Contacts_History_Content{6, "a", "b", 0};
    lib::contacts::Contact bad_state;
    bad_state.state = 7;
    auto bad_contacts = std::make_shared<lib::External_Message_UI_Contacts_Updated>();
    bad_contacts->contacts.push_back(bad_state);
    // Name and object are given separately so that they can disagree. An empty list of pages means
    // the event is swallowed without a record.
    struct Case {
        std::string event;
        lib::Message_Ptr object;
        Names pages;
    };
    // For new chat events the receive state decides on the notification: an incoming text with
    // state 1 gives the page event and a notification, state 3 gives the page event alone, and the
    // unknown state 9 gives nothing.
    const std::vector<Case> cases = {
        {"network_state", std::make_shared<lib::External_Message_Network_State>(false), {"on_network_state_changed"}},
        {"network_state", std::make_shared<lib::External_Message_Anti_Flood_State>(3), {}},  // wrong type
        {"antiflood_state", std::make_shared<lib::External_Message_Anti_Flood_State>(3), {"on_anti_flood_state_changed"}},
        {"unsent_messages_not_carried",
         std::make_shared<lib::External_Message_Unsent_Messages_Not_Carried>("a.db.replaced-1", true),
         {"on_unsent_messages_not_carried"}},
        {"private_identities_updated",
         std::make_shared<lib::External_Message_Private_Identities_Updated>(std::vector<lib::identity::Private_Id>{}), {}},
        {"chats_updated", std::make_shared<lib::External_Message_UI_Chats_Updated>(
                              std::vector<lib::chats::Chat_With_Contacts>{}, std::vector<lib::chat::Id>{}),
         {"on_chats_changed"}},
        {"chat_invites_updated",
         std::make_shared<lib::External_Message_UI_Chat_Invites_Updated>(std::vector<lib::chats::Chat_Invite>{}),
         {"on_chat_invites_changed", "on_notification"}},
        {"chat_new_event", std::make_shared<lib::External_Message_UI_Chat_New_Event>(text_event(1, false)),
         {"on_chat_new_event", "on_notification"}},
        {"chat_new_event", std::make_shared<lib::External_Message_UI_Chat_New_Event>(text_event(3, false)),
         {"on_chat_new_event"}},
        {"chat_new_event", std::make_shared<lib::External_Message_UI_Chat_New_Event>(history), {}},
        {"chat_new_event", std::make_shared<lib::External_Message_UI_Chat_New_Event>(text_event(9, false)), {}},
        {"message_send_state_update",
         std::make_shared<lib::External_Message_UI_Chat_Message_Send_State_Update>(lib::chat::Id{"c", "d"}, "m", 2),
         {"on_chat_message_sent_state_changed"}},
        {"message_send_state_update",
         std::make_shared<lib::External_Message_UI_Chat_Message_Send_State_Update>(lib::chat::Id{"c", "d"}, "m", 0), {}},
        {"chat_event_deleted", std::make_shared<lib::External_Message_UI_Chat_Event_Deleted>(lib::chat::Id{"c", "d"}, "m"),
         {"on_chat_event_deleted"}},
        {"removed_from_chat",
         std::make_shared<lib::External_Message_UI_Removed_From_Chat>(lib::chat::Id{"c", "d"}, "Room",
                                                                      lib::identity::Id{"x", "d"}, "X"),
         {"on_removed_from_chat"}},
        {"chat_all_chat_events_deleted",
         std::make_shared<lib::External_Message_UI_Chat_All_Chat_Events_Deleted>(lib::chat::Id{"c", "d"}),
         {"on_all_chat_events_deleted"}},
        {"contact_state_changed", std::make_shared<lib::External_Message_Empty>(), {}},
        {"contacts_updated", bad_contacts, {"on_contacts_changed"}},  // the bad contact left out
        {"contacts_updated", std::make_shared<lib::External_Message_UI_Contacts_Updated>(), {"on_contacts_changed"}},
        {"upload_progress_updated",
         std::make_shared<lib::External_Message_UI_Upload_Progress_Updated>(apb::FileId{}, 5, 10),
         {"on_upload_progress_updated"}},
        {"presence_updated", std::make_shared<lib::External_Message_Ui_Presence_Changed>("\xff\xff"),
         {"on_presence_changed"}},
        {"presence_updated", std::make_shared<lib::External_Message_Ui_Presence_Changed>(presence.SerializeAsString()),
         {"on_presence_changed"}},
    };
    for (const auto& c : cases) {
        // A new rig per row keeps records and state of one event from leaking into the next
        // comparison.
        Rig rig;
        rig.log_in();
        // emit runs the handlers directly, so a conversion error they let through, such as the one
        // for receive state 9, would surface here and in real use would enter the library.
        EXPECT_NO_THROW(rig.script->emit(c.event, c.object)) << c.event;
        const auto records = rig.drain();
        // The lists are compared in order, so the page event has to come before its notification.
        EXPECT_EQ(app_test::names_of(records), c.pages) << c.event;
        for (const auto& r : records) {
            // Events answer no call, so there is no return id to match, and a dropped event is not
            // reported as an error.
            EXPECT_TRUE(r.return_id.empty());
            EXPECT_TRUE(r.error.empty());
        }
    }
}

// One contact in a state the page does not know hides neither the others nor the event.
TEST(Events, AContactInAnUnknownStateIsLeftOutOfContactsUpdated) {
    Rig rig;
    rig.log_in();
    auto updated = std::make_shared<lib::External_Message_UI_Contacts_Updated>();
    // The unknown state 7 stands between two good ones, so the test covers contacts both before
    // and after the one left out.
    for (int32_t state : {1, 7, 3}) {
        lib::contacts::Contact contact;
        contact.contact_identity_id = {"c" + std::to_string(state), "dc1.test"};
        contact.alias = "c" + std::to_string(state);
        contact.state = state;
        updated->contacts.push_back(contact);
    }
    // The ids of added contacts travel in a list of their own, which is passed on beside the
    // converted contacts.
    updated->added_contacts.push_back({"c1", "dc1.test"});
    rig.script->emit("contacts_updated", updated);
    const auto records = rig.drain();
    ASSERT_EQ(app_test::names_of(records), (Names{"on_contacts_changed"}));
    const auto page = app_test::payload_as<wpb::OnContactsChangedReturn>(records[0]);
    // States 1 and 3 remain and keep their order, so c1 comes first and c3 second.
    ASSERT_EQ(page.contacts_size(), 2);
    EXPECT_EQ(page.contacts(0).identity().alias(), "c1");
    EXPECT_EQ(page.contacts(1).identity().alias(), "c3");
    EXPECT_EQ(page.added_contacts_size(), 1);
}

TEST(Events, PayloadsCarryTheEventsFields) {
    Rig rig;
    rig.log_in();
    rig.script->emit("network_state", std::make_shared<lib::External_Message_Network_State>(false));
    // The receive state is 1 as for an incoming message, but the event is the user's own, so the
    // notification is of the outgoing kind.
    rig.script->emit("chat_new_event", std::make_shared<lib::External_Message_UI_Chat_New_Event>(text_event(1, true)));
    // This becomes on_logout with error 1101. The permission groups emitted afterwards still reach
    // the page.
    rig.script->emit("outdated_state", std::make_shared<lib::External_Message_Outdated_State>());
    std::vector<std::vector<uint8_t>> groups;
    apb::PermissionGroup group;
    group.set_name("admins");
    const std::string bytes = group.SerializeAsString();
    groups.emplace_back(bytes.begin(), bytes.end());
    // This group does not parse. It stays in the list as an empty entry, so two groups are
    // expected below, whereas a contact that cannot be converted is left out.
    groups.push_back({0xff, 0xff});
    rig.script->emit("permission_groups_updated", std::make_shared<lib::External_Message_UI_Permission_Groups_Updated>(groups));
    const auto records = rig.drain();
    ASSERT_EQ(app_test::names_of(records), (Names{"on_network_state_changed", "on_chat_new_event", "on_notification",
                                                  "on_logout", "on_permission_groups_updated"}));
    EXPECT_EQ(app_test::payload_as<wpb::OnNetworkStateChangedReturn>(records[0]).network_state(),
              wpb::NETWORK_NOT_AVAILABLE);
    const auto event = app_test::payload_as<wpb::OnChatNewEventReturn>(records[1]);
    EXPECT_EQ(event.chat_id().id(), "chat");
    EXPECT_EQ(event.event().timestamp().seconds(), 1);
    EXPECT_EQ(event.event().message().message().text(), "hi");
    // The send state comes from the content, where text_event stores 2, while the receive state is
    // the event's own 1.
    EXPECT_EQ(event.event().message().send_state(), wpb::SEND_BY_USER);
    EXPECT_EQ(event.event().message().receive_state(), wpb::NOT_RECEIVED);
    const auto note = app_test::payload_as<wpb::Notification>(records[2]);
    EXPECT_EQ(note.notification(), wpb::NOTIFICATION_TYPE_CHAT_MESSAGE_OUT);
    EXPECT_TRUE(note.start());
    EXPECT_EQ(app_test::payload_as<wpb::OnLogoutReturn>(records[3]).error(), 1101);
    const auto permissions = app_test::payload_as<wpb::OnPermissionGroupsUpdatedReturn>(records[4]);
    ASSERT_EQ(permissions.permission_groups_size(), 2);
    EXPECT_EQ(permissions.permission_groups(0).name(), "admins");
    EXPECT_EQ(permissions.permission_groups(1).ByteSizeLong(), 0u);
    // The outdated client is deregistered and dropped.
    rig.web->join_shutdown_thread();
    EXPECT_TRUE(rig.script->command_of(8));
    EXPECT_EQ(rig.script->destroyed, 1);
}

TEST(Notifications, KindsAndTheirTexts) {
    struct Case {
        int kind;
        const char* headline;
        const char* sound;
    };
    // The kinds are passed as plain numbers and must equal the notification's enum values, since
    // the page receives that number.
    for (const Case c : {Case{0, "Chat Invite", "chat_invite.ogg"},
                         Case{1, "Incoming Chat Message", "chat_message_inbound.ogg"},
                         Case{2, "", "chat_message_outbound.ogg"}}) {
        const auto note = messenger::web::make_notification(c.kind, true);
        EXPECT_EQ(static_cast<int>(note.notification()), c.kind);
        EXPECT_EQ(note.headline(), c.headline);
        EXPECT_EQ(note.sound_file(), c.sound);
        // An outgoing message is announced by its sound alone, so kind 2 has neither headline nor
        // text.
        EXPECT_EQ(note.text().empty(), c.kind == 2);
        EXPECT_TRUE(note.start());
    }
    // Kinds end at 2. A number beyond that is a caller's mistake and throws instead of giving an
    // empty notification.
    EXPECT_THROW(messenger::web::make_notification(3, true), std::invalid_argument);
}

}  // namespace
