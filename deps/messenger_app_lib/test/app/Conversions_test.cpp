/*
 * Pins down how library structures and enumeration numbers become the protobuf messages the page
 * reads. Most enumeration converters throw on a number they do not know, while the chat type falls
 * back to its invalid value. The structure converters fill a message supplied by the caller, so
 * the tests clear it before using it again. The event converter can also return false, which tells
 * its caller to skip an event that has no counterpart on the page.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "app/Conversions.h"

namespace {

namespace lib = com::corvelant::messenger::lib;
namespace wpb = com::corvelant::messenger::web;
namespace apb = com::corvelant::messenger::api;
using namespace messenger::web;

TEST(Conversions, EnumerationsMapOrRefuseUnknownValues) {
    const std::vector<std::pair<int, int>> contact = {{0, apb::CONTACT_STATE_DEFAULT}, {1, apb::ACCEPTED},
                                                      {2, apb::OUTGOING_PENDING}, {3, apb::PENDING}};
    for (const auto& [in, out] : contact) EXPECT_EQ(to_api_contact_state(in), out) << in;
    // Numbers on both sides of the range 0 to 3 are tried, since the converter takes a plain int
    // and has to check both ends.
    for (int bad : {-1, 4, 7}) EXPECT_THROW(to_api_contact_state(bad), std::logic_error) << bad;
    // Send states keep their number but start at 1, so a state left at zero is refused rather than
    // shown as something real.
    for (int s = 1; s <= 4; ++s) EXPECT_EQ(to_web_send_state(s), s);
    for (int bad : {0, 5}) EXPECT_THROW(to_web_send_state(bad), std::logic_error) << bad;
    for (int s = 1; s <= 3; ++s) EXPECT_EQ(to_web_receive_state(s), s);
    for (int bad : {0, 4}) EXPECT_THROW(to_web_receive_state(bad), std::logic_error) << bad;
    for (int s = 0; s <= 4; ++s) EXPECT_EQ(to_api_presence_state(s), s);
    EXPECT_THROW(to_api_presence_state(5), std::logic_error);
    EXPECT_THROW(from_api_presence_state(5), std::logic_error);
    EXPECT_THROW(from_api_presence_state(-1), std::logic_error);
    // Unlike the other converters this one does not throw: 5, 9 and -3 all become 0, so a chat of
    // unknown type can still be shown.
    const std::vector<std::pair<int, int>> types = {{0, 0}, {1, 1}, {4, 4}, {5, 0}, {9, 0}, {-3, 0}};
    for (const auto& [in, out] : types) EXPECT_EQ(to_api_chat_type(in), out) << in;
    try {
        // The call is repeated in a try block because EXPECT_THROW above checks the type of the
        // exception but not its text.
        to_web_send_state(0);
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Send_State unknown value.");
    }
}

TEST(Conversions, ContactUsesTheAliasWhenItHasNoDisplayName) {
    lib::contacts::Contact contact;
    contact.identity_id = {"owner", "dc"};
    contact.contact_identity_id = {"you", "dc"};
    contact.state = 3;
    contact.alias = "alias";
    contact.mycv_id = "acc";
    wpb::ChatContact out;
    to_web_contact(contact, &out);
    EXPECT_EQ(out.identity().identity_id().identity(), "you");
    EXPECT_EQ(out.identity().display_name(), "alias");
    EXPECT_EQ(out.identity().alias(), "alias");
    EXPECT_EQ(out.contact_state(), apb::PENDING);
    EXPECT_EQ(out.extra_data(), "acc");
    contact.display_name = "Shown";
    // Drops the first result, so that no field left from it can satisfy the next check.
    out.Clear();
    to_web_contact(contact, &out);
    // A display name takes precedence over the alias, which was the fallback while the name was
    // empty.
    EXPECT_EQ(out.identity().display_name(), "Shown");
}

TEST(Conversions, ChatMembersAndInviteesAndUnparsableMetaData) {
    lib::chats::Chat_With_Contacts chat;
    chat.chat.chat_id = {"c", "dc"};
    chat.chat.name = "Room";
    chat.chat.chat_type = static_cast<lib::chat::Type>(9);
    // These bytes do not parse as MetaData. The field is then left unset, and the rest of the chat
    // still converts.
    chat.chat.meta_data = {0xff, 0xff, 0xff};
    chat.identities.push_back({{"me", "dc"}, "Me"});
    lib::chats::Chat_Contact member;
    member.contact_identity_id = {"you", "dc"};
    member.contact_name = "You";
    member.permission_group = 2;
    chat.contacts.push_back(member);
    lib::chats::Chat_Invite invite;
    invite.invitee_identity_id = {"new", "dc"};
    invite.invitee_name = "New";
    chat.invited.push_back(invite);
    wpb::Chat out;
    to_web_chat(chat, &out);
    EXPECT_EQ(out.chat_type(), apb::CHAT_TYPE_INVALID);
    EXPECT_FALSE(out.has_meta_data());
    ASSERT_EQ(out.contacts_size(), 1);
    EXPECT_EQ(out.contacts(0).identity().display_name(), "You");
    // A member has a single name, which fills both the display name and the alias. An invitee's
    // alias stays empty instead.
    EXPECT_EQ(out.contacts(0).identity().alias(), "You");
    // The state is not stored with the member: being in the chat counts as accepted, and being
    // invited counts as outgoing pending.
    EXPECT_EQ(out.contacts(0).contact_state(), apb::ACCEPTED);
    EXPECT_EQ(out.contacts(0).permission_group(), 2);
    ASSERT_EQ(out.invited_size(), 1);
    EXPECT_EQ(out.invited(0).identity().alias(), "");
    EXPECT_EQ(out.invited(0).contact_state(), apb::OUTGOING_PENDING);
    apb::MetaData meta;
    meta.set_topic("t");
    const std::string bytes = meta.SerializeAsString();
    // The library keeps the metadata as raw bytes, so the serialized message is copied over byte
    // by byte, including any zero bytes.
    chat.chat.meta_data.assign(bytes.begin(), bytes.end());
    out.Clear();
    to_web_chat(chat, &out);
    EXPECT_EQ(out.meta_data().topic(), "t");
}

TEST(Conversions, ChatEventsByContent) {
    lib::chats::Chat_Event event;
    event.from_identity = {"from", "dc"};
    event.to_identity = {"to", "dc"};
    // The order number is divided by 1000 and the remainder dropped: 999 gives 0 seconds and 0
    // nanoseconds, and 1000 gives 1 second.
    event.message_order = 999;
    event.receive_state = 3;
    // The structure is filled by position, so reordering its fields would silently shift values;
    // 10 is the content size and the last flag marks the message as deleted.
    event.content = lib::chats::File_Message_Content{"t", "https://x/f", "th", "image/png", "x", 10, 2, 3, 4, true};
    wpb::ChatEvent out;
    ASSERT_TRUE(to_web_event(event, &out));
    EXPECT_EQ(out.timestamp().seconds(), 0);
    EXPECT_EQ(out.timestamp().nanos(), 0);
    EXPECT_EQ(out.message().message().file().url(), "https://x/f");
    EXPECT_EQ(out.message().message().file().content_size(), 10);
    EXPECT_EQ(out.message().send_state(), wpb::READ_BY_ALL_RECIPIENTS);
    EXPECT_TRUE(out.message().deleted());
    event.message_order = 1000;
    out.Clear();
    ASSERT_TRUE(to_web_event(event, &out));
    EXPECT_EQ(out.timestamp().seconds(), 1);

    struct Case {
        int kind;
        wpb::ChatEvent::MessageTypeCase field;
    };
    for (const Case c : {Case{1, wpb::ChatEvent::kContactInvited}, Case{2, wpb::ChatEvent::kContactJoined},
                         Case{3, wpb::ChatEvent::kContactLeft}, Case{4, wpb::ChatEvent::kContactRemoved},
                         Case{5, wpb::ChatEvent::kPermissionGroupChanged},
                         Case{6, wpb::ChatEvent::MESSAGE_TYPE_NOT_SET}}) {
        event.content = lib::chats::Contacts_History_Content{c.kind, "first", "second", 7};
        out.Clear();
        // Kinds 1 to 5 each select their own field of the oneof. Kind 6 returns false and leaves
        // the oneof unset, which is the sign to skip the event.
        EXPECT_EQ(to_web_event(event, &out), c.kind <= 5) << c.kind;
        EXPECT_EQ(out.message_type_case(), c.field) << c.kind;
    }
    event.content = lib::chats::Contacts_History_Content{4, "first", "second", 0};
    out.Clear();
    to_web_event(event, &out);
    // The direction matters: the event goes to the removed person and comes from the remover, and
    // the second of the two names is the remover's.
    EXPECT_EQ(out.contact_removed().removed_id().identity(), "to");
    EXPECT_EQ(out.contact_removed().remover_id().identity(), "from");
    EXPECT_EQ(out.contact_removed().remover_name(), "second");
    // The send state 0 is unknown and throws instead of returning false, so a caller has to handle
    // both ways of failing.
    event.content = lib::chats::Chat_Message_Content{"x", 0, false};
    EXPECT_THROW(to_web_event(event, &out), std::logic_error);
}

TEST(Conversions, IdHasherIsFnv1aOfIdColonDatacenter) {
    // FNV-1a 64 of ":" alone and of "a:b".
    EXPECT_EQ(Id_Hasher{}(lib::identity::Id{}), static_cast<size_t>(0xaf63b74c8601adadull));
    // Both id types hash the same joined text, "a:b", so equal parts give equal hashes whichever
    // type holds them.
    EXPECT_EQ(Id_Hasher{}(lib::identity::Id{"a", "b"}), Id_Hasher{}(lib::chat::Id{"a", "b"}));
    // "a:b" and "b:a" differ, so swapping the id and the datacenter must not give the same hash.
    EXPECT_NE(Id_Hasher{}(lib::identity::Id{"a", "b"}), Id_Hasher{}(lib::identity::Id{"b", "a"}));
}

}  // namespace
