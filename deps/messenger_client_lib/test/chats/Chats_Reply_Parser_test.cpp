// What the chat replies of a back end turn into: unknown enum numbers, repeated keys, ids that
// cannot be stored, keys of unknown usage, history extras of the wrong type and time stamps out of
// range, each skipped or mended with a WARNING while the rest is kept.
#include <gtest/gtest.h>

#include <google/protobuf/any.pb.h>

#include "../support/Log_Capture.h"
#include "chats/Chats_Reply_Parser.h"

#include "chats.pb.h"
#include "chats_common.pb.h"
#include "messages_common.pb.h"

namespace messenger_test {
namespace {

namespace lib = com::corvelant::messenger::lib;
namespace api = com::corvelant::messenger::api;
using lib::chats::parse_chat_contacts;
using lib::chats::parse_chat_invites;
using lib::chats::parse_chats;

// The datacenter is the same for every chat id built here, so two ids are equal exactly when their
// texts are. An id "c1" shows up as "c1@dc1" in log lines.
void set_chat(api::ChatId* id, const std::string& text) {
    id->set_id(text);
    id->set_datacenter("dc1");
}
void set_identity(api::IdentityId* id, const std::string& text) {
    id->set_identity(text);
    id->set_datacenter("dc1");
}

// Six chats go in and three come out. The second "c1" is a repeat, "bad@id" holds the separator
// used in the text form of an id, and the fourth character of the fifth id is a NUL. A number with
// no known meaning does not cost a chat its place: "c2" stays, with its type and state mended.
TEST(ChatsReplyParserTest, ChatsKeepKnownNumbersAndSkipWhatCannotBeStored) {
    Log_Capture log;
    lib::Log_Source source("Chats_Service");
    api::chats::GetChatsReturn reply;
    struct Row {
        std::string id;
        int type;
        int state;
    };
    // The length 4 is spelled out because a std::string made from the bare literal would end
    // before the NUL and give the valid id "nul".
    for (const Row& row : std::vector<Row>{{"c1", 2, 1}, {"c2", 9, 3}, {"c1", 1, 1}, {"bad@id", 1, 1},
                                           {std::string("nul\0", 4), 1, 1}, {"c3", 4, 2}}) {
        auto* chat = reply.add_chats();
        set_chat(chat->mutable_chat_id(), row.id);
        // The casts let numbers without a named enumerator, such as type 9, into the reply as a
        // newer back end might send them.
        chat->set_chat_type(static_cast<api::ChatType>(row.type));
        chat->set_request_state(static_cast<api::chats::ChatRequestState>(row.state));
    }
    // Only the first "c1" gets meta data, so chats[0] must have some and chats[1], whose field was
    // never set, must have none.
    reply.mutable_chats(0)->mutable_meta_data()->set_topic("t");
    reply.set_global_permission_definition_timestamp(42);

    const auto parsed = parse_chats(reply, source);
    // The kept chats stay in reply order: c1, c2, c3. That is why c3, sixth in the reply, is
    // checked at index 2.
    ASSERT_EQ(parsed.chats.size(), 3u);
    EXPECT_EQ(parsed.skipped, 3);
    EXPECT_EQ(parsed.permission_stamp, 42);
    EXPECT_EQ(parsed.chats[0].chat_type, lib::chat::Type::PRIVATE);
    EXPECT_FALSE(parsed.chats[0].meta_data.empty());
    EXPECT_EQ(parsed.chats[1].chat_id.id, "c2");
    EXPECT_EQ(parsed.chats[1].chat_type, lib::chat::Type::INVALID);
    EXPECT_EQ(parsed.chats[1].request_state, 0);
    EXPECT_TRUE(parsed.chats[1].meta_data.empty());
    EXPECT_EQ(parsed.chats[2].chat_type, lib::chat::Type::PEER);
    EXPECT_EQ(parsed.chats[2].request_state, 2);
    // One "Skipped" line per chat left out. Mending the type and state of c2 must not log under
    // that word, or the count would exceed 3.
    EXPECT_EQ(log.count("Chats_Service", "Skipped"), 3u);
}

// Members and the chat's history arrive in one reply and are checked together. Of five members
// three are kept; of five history actions three become events. The join dates cover a positive, a
// negative and an unrepresentable time, and the last of these must not cost m3 its membership.
TEST(ChatsReplyParserTest, MembersAndHistory) {
    Log_Capture log;
    lib::Log_Source source("Chats_Service");
    api::chats::GetChatContactsReturn reply;
    struct Member {
        std::string contact;
        std::vector<int> usages;
        int64_t join_seconds;
        int32_t join_nanos;
    };
    // Usages 3 and 4 are the pair a member needs. m2 lacks 4, while m3 has both plus 0 and 9, so
    // m3 ends with two keys once the unknown ones are gone and passes the later size check.
    for (const Member& m : std::vector<Member>{{"m1", {3, 4}, 5, 1999},
                                               {"m2", {3}, -7, 0},
                                               {"m3", {3, 4, 0, 9}, INT64_MAX, 0},
                                               {"m1", {3, 4}, 0, 0},
                                               {"x@y", {3, 4}, 0, 0}}) {
        auto* member = reply.add_chat_contacts();
        set_chat(member->mutable_chat_id(), "c1");
        set_identity(member->mutable_contact_identity_id(), m.contact);
        for (int usage : m.usages) {
            auto* key = member->add_public_keys();
            key->set_key_usage(static_cast<api::KeyUsage>(usage));
            key->set_public_key("k" + std::to_string(usage));
        }
        member->mutable_join_date()->set_seconds(m.join_seconds);
        member->mutable_join_date()->set_nanos(m.join_nanos);
    }
    auto* history = reply.add_chat_contacts_history();
    set_chat(history->mutable_chat_id(), "c1");
    api::chats::ChatContactsHistoryActionPermissionChangedExtraContent changed;
    changed.set_permission_group(2);
    api::MetaData other;
    struct Action {
        int type;
        const google::protobuf::Message* extra;
    };
    // PackFrom records the message type inside the Any, which lets the parser tell the expected
    // extra content from an unrelated message. A null extra leaves the field unset. Type 5 is
    // therefore tried with the right content, the wrong content and none, and only the first
    // survives; types 2 and 7 need none.
    for (const Action& a : std::vector<Action>{{2, nullptr}, {5, &changed}, {5, &other}, {5, nullptr}, {7, nullptr}}) {
        auto* action = history->add_actions();
        action->set_type(static_cast<api::chats::ChatContactsHistoryActionType>(a.type));
        // The new action is already counted by actions_size(), so the stamps run from 101 to 105
        // and the first event has order 101.
        action->set_timestamp(100 + history->actions_size());
        set_identity(action->mutable_actor_identity_id(), "m1");
        set_identity(action->mutable_contact_identity_id(), "m2");
        if (a.extra) action->mutable_extra_content()->PackFrom(*a.extra);
    }

    const auto parsed = parse_chat_contacts(reply, source);
    ASSERT_EQ(parsed.members.size(), 3u);
    EXPECT_EQ(parsed.skipped, 2);  // the repeated pair and the id holding "@"
    // A tick is 100 ns, but nanoseconds are first cut to whole microseconds: 5 s and 1999 ns give
    // 5,000,001 microseconds, times 10 is 50,000,010 ticks.
    EXPECT_EQ(parsed.members[0].join_date.time_since_epoch(), lib::Ticks(5'000'001 * 10));
    EXPECT_EQ(parsed.members[1].join_date.time_since_epoch(), -lib::Ticks(7 * 10'000'000LL));
    EXPECT_EQ(parsed.members[2].join_date, lib::Time_Point{});  // out of range: the epoch
    EXPECT_EQ(parsed.members[2].public_keys.size(), 2u);         // usages 0 and 9 dropped
    EXPECT_EQ(log.count("Chats_Service", "unknown usage"), 2u);

    // The size check is a separate step over the members already parsed and works on the keys that
    // were kept. Only m2, with one key, is reported; the second, shorter search proves that no
    // other member was.
    lib::chats::validate_public_keys(parsed.members, source);
    EXPECT_EQ(log.count("Chats_Service", "Received chat contact with key size != 2: chat_id=c1@dc1 contact_identity_id=m2"), 1u);
    EXPECT_EQ(log.count("Chats_Service", "key size != 2"), 1u);

    const auto& events = parsed.history.at(lib::chat::Id{"c1", "dc1"});
    ASSERT_EQ(events.size(), 3u);  // type 5 without its extra content dropped
    const auto content = [&](size_t i) { return std::get<lib::chats::Contacts_History_Content>(events[i].content); };
    EXPECT_EQ(content(0).action_type, 2);
    EXPECT_EQ(content(1).action_type, 5);
    EXPECT_EQ(content(1).permission_group, 2);
    // The unknown type 7 is kept as an event with action type 0, unlike type 5 without usable
    // content, which yields no event.
    EXPECT_EQ(content(2).action_type, 0);
    EXPECT_EQ(events[0].message_order, 101);
    // Each event gets its own id, 36 characters long like a UUID in text form, since the actions
    // in the reply carry none.
    EXPECT_NE(events[0].message_id, events[1].message_id);
    EXPECT_EQ(events[0].message_id.id.size(), 36u);
}

TEST(ChatsReplyParserTest, ServerTimesToTicks) {
    // Ten seconds below the largest whole second that fits in 64-bit ticks. The margin leaves room
    // for the nanoseconds of the edge rows: INT32_MAX of them add 21,474,830 ticks, a little over
    // two seconds.
    constexpr int64_t kEdge = INT64_MAX / 10'000'000 - 10;
    struct Row {
        int64_t seconds;
        int32_t nanos;
        bool fits;
        int64_t ticks;
    };
    // Division truncates toward zero on both sides of the epoch: 999 ns become 0 ticks, and -1999
    // ns become -1 microsecond, or -10 ticks. The last two rows would overflow when multiplied by
    // 10,000,000 and must be refused.
    for (const Row& row : std::vector<Row>{{5, 1999, true, 50'000'010},
                                           {-7, -1999, true, -70'000'010},
                                           {0, 999, true, 0},
                                           {kEdge, INT32_MAX, true, kEdge * 10'000'000 + INT32_MAX / 1000 * 10},
                                           {-kEdge, INT32_MIN, true, -kEdge * 10'000'000 + INT32_MIN / 1000 * 10},
                                           {INT64_MAX, 0, false, 0},
                                           {INT64_MIN, 0, false, 0}}) {
        lib::Time_Point out{};
        EXPECT_EQ(lib::chats::server_time_to_time_point(row.seconds, row.nanos, out), row.fits) << row.seconds;
        if (row.fits) {
            EXPECT_EQ(out.time_since_epoch().count(), row.ticks) << row.seconds;
        }
    }
}

// Only the invitee differs between these invitations, so the second "i1" is a full repeat. "bad@"
// shows that a separator at the very end of an id is refused too. The time of -1 s lies before the
// epoch and must come through as -10,000,000 ticks.
TEST(ChatsReplyParserTest, InvitationsSkipRepeatsAndUnstorableIds) {
    lib::Log_Source source("Chats_Service");
    api::chats::GetChatInvitesReturn reply;
    for (const std::string invitee : {"i1", "i2", "i1", "bad@"}) {
        auto* invite = reply.add_chat_invites();
        set_chat(invite->mutable_chat_id(), "c1");
        set_identity(invite->mutable_inviter_identity_id(), "owner");
        set_identity(invite->mutable_invitee_identity_id(), invitee);
        invite->mutable_timestamp()->set_seconds(-1);
    }
    const auto parsed = parse_chat_invites(reply, source);
    ASSERT_EQ(parsed.invites.size(), 2u);
    EXPECT_EQ(parsed.skipped, 2);
    EXPECT_EQ(parsed.invites[1].invitee_identity_id.id, "i2");
    EXPECT_EQ(parsed.invites[0].timestamp.time_since_epoch(), -lib::Ticks(10'000'000));
}

}  // namespace
}  // namespace messenger_test
