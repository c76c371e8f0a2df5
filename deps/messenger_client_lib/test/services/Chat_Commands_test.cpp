// The chat commands against the loopback back end: the local refusals (the first failing check
// decides and nothing reaches the back end) and the requests as the back end receives them.
#include "Two_Clients.h"

#include "chats.pb.h"
#include "messages_common.pb.h"

namespace messenger_test {
namespace {

using lib::chat::Id;
using Chats = lib::chats::Chats_Service;

// Starts each test with one private chat, created by Alice and joined by Bob, with both clients'
// lists refreshed. Bob has joined as an ordinary member, which the refusals with 2004 build on.
class ChatCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        w_.start();
        // The promise is shared with the callback, which may run after the worker job below has
        // returned.
        auto promise = std::make_shared<std::promise<Id>>();
        w_.a.on_worker([&] {
            w_.a.chats().create_chat(w_.a.id, "Team", lib::chat::Type::PRIVATE, std::chrono::seconds(60), 0,
                                     {{w_.b.id, "bob"}}, [promise](std::error_code e, Id chat) {
                                         EXPECT_FALSE(e);
                                         promise->set_value(chat);
                                     });
            return 0;
        });
        chat_ = promise->get_future().get();
        // The invitation travels in a request of its own, so the end of create_chat does not prove
        // that it has reached the peer. Without this wait Bob could fetch his invitations too
        // early and find none to accept.
        ASSERT_TRUE(w_.peer.wait_for_calls("inviteToChat", 1, kHangBound));
        ASSERT_FALSE(w_.b.run([&](auto done) { w_.b.chats().on_chat_invites_changed(done); }));
        ASSERT_FALSE(w_.b.run([&](auto done) { w_.b.chats().accept_chat_invite(w_.b.id, chat_, done); }));
        // Bob's acceptance changed the membership after Alice created the chat. Both clients fetch
        // chats and then contacts, so that the local checks under test work on the current
        // members.
        for (Client* c : {&w_.a, &w_.b}) {
            ASSERT_FALSE(c->run([&](auto done) { c->chats().on_chats_changed(done); }));
            ASSERT_FALSE(c->run([&](auto done) { c->chats().on_chat_contacts_changed(done); }));
        }
    }

    // A received message of `from` stored in `chat` on Bob's side.
    std::string store_message(const Id& chat, const lib::identity::Id& from) {
        return w_.b.on_worker([&] {
            lib::chats::Chat_Event event;
            event.chat_id = chat;
            event.from_identity = from;
            event.to_identity = w_.b.id;
            // The counter moves between the two fields: the first call gives order 1000 and id
            // "m-1", the second 1001 and "m-2". Each stored message in a test thus has its own
            // order and id.
            event.message_order = 1000 + next_++;
            event.message_id = {"m-" + std::to_string(next_)};
            event.receive_state = 2;
            event.content = lib::chats::Chat_Message_Content{"hi", 2, false};
            int64_t index = 0;
            EXPECT_FALSE(w_.b.chats().dao().store_received_message(event, index));
            return event.message_id.id;
        });
    }

    // The last request of `method` as the peer received it.
    template <typename Request>
    Request last_request(const std::string& method) {
        // ParseFromString clears the message before filling it, so each later match replaces the
        // earlier one and the last one remains. If no call matches, the caller gets a default
        // request, which shows up as empty fields in the checks.
        Request request;
        for (const auto& call : w_.peer.calls())
            if (call.method == method) request.ParseFromString(call.request);
        return request;
    }

    Two_Clients w_;
    Id chat_;
    int next_ = 0;
};

TEST_F(ChatCommandsTest, LocalRefusalsSendNothing) {
    const lib::identity::Id stranger{"carol-id", "dc1.test"};
    const Id unknown{"chat-x", "dc1.test"};
    const std::string alices = store_message(chat_, w_.a.id);
    const std::string bobs = store_message(chat_, w_.b.id);
    // This message is stored under a chat Bob does not belong to. It lets a row below name an id
    // that exists, but not in the chat given.
    const std::string elsewhere = store_message(unknown, w_.b.id);
    api::MetaData long_topic;
    // One byte over the limit; the other test sends 64 bytes and succeeds.
    long_topic.set_topic(std::string(65, 't'));
    api::MetaData fine_topic;
    fine_topic.set_topic("topic");
    const Id chat = chat_;
    const auto a = w_.a.id;
    const auto b = w_.b.id;
    // Wraps create_chat, whose callback also carries an Id, as a command with a plain
    // Done_Callback. On the way it checks that a refused creation hands back a default Id.
    auto create = [](const lib::identity::Id& who, std::string name, lib::chat::Type type) {
        // The arguments are captured by value because the returned command runs after this
        // lambda's parameters are gone.
        return [who, name, type](Chats& s, lib::Done_Callback done) {
            s.create_chat(who, name, type, std::chrono::seconds(0), 0, {},
                          [done](std::error_code e, Id created) {
                              EXPECT_EQ(created, Id{});
                              done(e);
                          });
        };
    };
    // One refused command: the client that issues it, the call itself and the error value
    // expected.
    struct Row {
        const char* what;
        Client* client;
        std::function<void(Chats&, lib::Done_Callback)> command;
        int error;
    };
    // Several rows break more than one rule to pin the order of the checks. A stranger deleting an
    // empty list in an unknown chat gets 0, so the empty list decides first. Group -1 in an
    // unknown chat gives 2009, not the error for the chat. Bob's 65-byte topic gives 2004 for the
    // missing right, while Alice, who has it, gets 1100. One message of Alice's in Bob's deletion
    // refuses the whole request.
    const std::vector<Row> rows = {
        {"create by a stranger", &w_.a, create(stranger, "x", lib::chat::Type::PRIVATE), 1001},
        {"create a peer chat", &w_.a, create(a, "x", lib::chat::Type::PEER), 1100},
        {"create an invalid type", &w_.a, create(a, "x", lib::chat::Type::INVALID), 1100},
        {"create a 151-byte name", &w_.a, create(a, std::string(151, 'n'), lib::chat::Type::PUBLIC), 1100},
        {"invite to an unknown chat", &w_.a, [&](Chats& s, auto d) { s.invite_to_chat(a, unknown, {{stranger, "c"}}, false, d); }, 1001},
        {"invite without the right", &w_.b, [&](Chats& s, auto d) { s.invite_to_chat(b, chat, {{stranger, "c"}}, false, d); }, 2004},
        {"accept by a stranger", &w_.b, [&](Chats& s, auto d) { s.accept_chat_invite(stranger, chat, d); }, 1001},
        {"reject by a stranger", &w_.b, [&](Chats& s, auto d) { s.reject_chat_invite(stranger, chat, d); }, 1001},
        {"cancel as a non-member", &w_.b, [&](Chats& s, auto d) { s.cancel_chat_invite(b, unknown, stranger, d); }, 1001},
        {"cancel without the right", &w_.b, [&](Chats& s, auto d) { s.cancel_chat_invite(b, chat, stranger, d); }, 2004},
        {"remove an own identity", &w_.a, [&](Chats& s, auto d) { s.remove_from_chat(a, chat, a, d); }, 1001},
        {"remove a higher rank", &w_.b, [&](Chats& s, auto d) { s.remove_from_chat(b, chat, a, d); }, 2004},
        {"leave an unknown chat", &w_.b, [&](Chats& s, auto d) { s.leave_chat(b, unknown, false, {}, d); }, 1003},
        {"leave by a stranger", &w_.b, [&](Chats& s, auto d) { s.leave_chat(stranger, chat, false, {}, d); }, 1001},
        {"meta data without the right, topic too long", &w_.b,
         [&](Chats& s, auto d) { s.set_meta_data(b, chat, long_topic, d); }, 2004},
        {"meta data with a 65-byte topic", &w_.a, [&](Chats& s, auto d) { s.set_meta_data(a, chat, long_topic, d); }, 1100},
        {"meta data in an unknown chat", &w_.a, [&](Chats& s, auto d) { s.set_meta_data(a, unknown, fine_topic, d); }, 1001},
        {"negative group before membership", &w_.b, [&](Chats& s, auto d) { s.set_permission_group(b, unknown, a, -1, d); }, 2009},
        {"group of a higher rank", &w_.b, [&](Chats& s, auto d) { s.set_permission_group(b, chat, a, 3, d); }, 2004},
        {"delete nothing", &w_.b, [&](Chats& s, auto d) { s.delete_messages(stranger, unknown, {}, d); }, 0},
        {"delete another's message", &w_.b, [&](Chats& s, auto d) { s.delete_messages(b, chat, {{bobs}, {alices}}, d); }, 2004},
        {"delete ids of another chat only", &w_.b, [&](Chats& s, auto d) { s.delete_messages(b, chat, {{elsewhere}, {"none"}}, d); }, 1003},
        {"delete all without the right", &w_.b, [&](Chats& s, auto d) { s.delete_all_messages(b, chat, d); }, 2004},
        {"delete locally in an unknown chat", &w_.b, [&](Chats& s, auto d) { s.delete_all_local_messages(b, unknown, d); }, 1001},
    };
    // Taken after the fixture and the stored messages, so that the comparison at the end covers
    // the rows alone.
    const size_t sent = w_.peer.calls().size();
    for (const auto& row : rows) {
        // Refusals are answered before the command returns.
        const int answered = row.client->on_worker([&] {
            // No row expects -1, so a command that has not called back by the time it returns
            // fails its row instead of passing unnoticed.
            int error = -1;
            row.command(row.client->chats(), [&error](std::error_code e) { error = e.value(); });
            return error;
        });
        EXPECT_EQ(answered, row.error) << row.what;
    }
    // A single comparison covers the whole table: it shows that some row sent a request, but not
    // which one.
    EXPECT_EQ(w_.peer.calls().size(), sent);
}

TEST_F(ChatCommandsTest, RequestsAsTheBackEndReceivesThem) {
    // Bob deletes only his own messages; ids not stored stay in the request.
    const std::string mine = store_message(chat_, w_.b.id);
    // One stored id of Bob's own is enough for the request to go out, and "gone" travels with it
    // in the given order. With no id stored in this chat the command would end in 1003, as in the
    // table of the other test.
    ASSERT_FALSE(w_.b.run([&](auto d) { w_.b.chats().delete_messages(w_.b.id, chat_, {{mine}, {"gone"}}, d); }));
    auto deleted = last_request<api::chats::DeleteMessagesRequest>("deleteMessages");
    ASSERT_EQ(deleted.message_ids_size(), 2);
    EXPECT_EQ(deleted.message_ids(0).message_id(), mine);
    EXPECT_EQ(deleted.message_ids(1).message_id(), "gone");
    EXPECT_EQ(deleted.chat_id().id(), chat_.id);

    // A 64-byte topic goes out whole; every ref_id is a fresh UUID.
    api::MetaData meta;
    meta.set_topic(std::string(64, 't'));
    meta.set_cv_url("cv://x");
    ASSERT_FALSE(w_.a.run([&](auto d) { w_.a.chats().set_meta_data(w_.a.id, chat_, meta, d); }));
    auto set_meta = last_request<api::chats::SetMetaDataRequest>("setMetaData");
    EXPECT_EQ(set_meta.meta_data().topic(), meta.topic());
    EXPECT_EQ(set_meta.meta_data().cv_url(), "cv://x");
    // The text form of a UUID has 32 hexadecimal digits and 4 hyphens, 36 characters in all.
    EXPECT_EQ(set_meta.ref_id().size(), 36u);
    ASSERT_FALSE(w_.a.run([&](auto d) { w_.a.chats().set_permission_group(w_.a.id, chat_, w_.b.id, 2, d); }));
    auto group = last_request<api::chats::SetPermissionGroupRequest>("setPermissionGroup");
    EXPECT_EQ(group.permission_group(), 2);
    EXPECT_EQ(group.target_identity_id().identity(), "bob-id");
    EXPECT_NE(group.ref_id(), set_meta.ref_id());

    // The creation request carries the creator's public keys, never private bytes; the chat's
    // invitation goes out even without invitees.
    auto create = last_request<api::chats::CreateChatRequest>("createChat");
    // This is still the fixture's creation, named "Team" with 60 seconds. It has to be read before
    // the next create_chat, because last_request returns the latest call.
    EXPECT_EQ(create.chat_name(), "Team");
    EXPECT_EQ(create.message_ttl(), 60);
    EXPECT_EQ(create.creator_public_keys_size(), 2);
    // The fixture has already sent an invitation, so the wait below needs this count plus one;
    // waiting for one call would end at once.
    const size_t invites = w_.peer.count("inviteToChat");
    auto created = std::make_shared<std::promise<Id>>();
    w_.a.on_worker([&] {
        // 150 bytes is the longest name accepted; the other test has 151 refused with 1100.
        w_.a.chats().create_chat(w_.a.id, std::string(150, 'n'), lib::chat::Type::PUBLIC, std::chrono::seconds(0), 0, {},
                                 [created](std::error_code e, Id chat) {
                                     EXPECT_FALSE(e);
                                     created->set_value(chat);
                                 });
        return 0;
    });
    const Id lonely = created->get_future().get();
    ASSERT_TRUE(w_.peer.wait_for_calls("inviteToChat", invites + 1, kHangBound));
    auto invite = last_request<api::chats::InviteToChatRequest>("inviteToChat");
    EXPECT_EQ(invite.chat_id().id(), lonely.id);
    EXPECT_EQ(invite.invitees_size(), 0);

    // Local deletion removes the messages, keeps the history and raises its event.
    const int history = w_.b.count_rows("Chat_Events WHERE type = 3");
    // Gives the deletion a message to remove. The history was counted before this by its type
    // alone, so after the deletion the total number of rows must equal that count.
    store_message(chat_, w_.a.id);
    // Events are dropped after the message is stored, so the single event expected below comes
    // from the deletion.
    w_.b.clear_events();
    ASSERT_FALSE(w_.b.run([&](auto d) { w_.b.chats().delete_all_local_messages(w_.b.id, chat_, d); }));
    EXPECT_EQ(w_.b.count_rows("Chat_Events"), history);
    EXPECT_EQ(w_.b.events_of<lib::External_Message>("chat_all_chat_events_deleted").size(), 1u);

    // Leaving: a member sends neither owner field; the owner's new owner wins over force_leave.
    ASSERT_FALSE(w_.b.run([&](auto d) { w_.b.chats().leave_chat(w_.b.id, chat_, true, w_.a.id, d); }));
    // Bob passed both force_leave and a new owner. He does not own the chat, so neither reaches
    // the request.
    auto left = last_request<api::chats::LeaveChatRequest>("leaveChat");
    EXPECT_EQ(left.owner_leave_case(), api::chats::LeaveChatRequest::OWNER_LEAVE_NOT_SET);
    (void)w_.a.run([&](auto d) { w_.a.chats().leave_chat(w_.a.id, chat_, true, w_.b.id, d); });
    // The result of Alice's call is discarded, as the check concerns the request the peer
    // recorded. Bob is still named as new owner although he has just left, and the force_leave
    // passed with him is not sent.
    left = last_request<api::chats::LeaveChatRequest>("leaveChat");
    EXPECT_EQ(left.owner_leave_case(), api::chats::LeaveChatRequest::kNewOwner);
    EXPECT_EQ(left.new_owner().identity(), "bob-id");
}

}  // namespace
}  // namespace messenger_test
