// Receiving: inbox entries opened and dispatched by the packed type of their extra content; chat
// and file messages placed only in a stored chat from a member; receipts raising the send state
// only once every recipient has confirmed; deletions limited to the notice's chat.
#include <gtest/gtest.h>

#include <google/protobuf/any.pb.h>

#include "Messaging_World.h"
#include "incoming/Container_Opening.h"
#include "incoming/Incoming_Message_Dispatch.h"
#include "messages/Message_Sealing.h"
#include "messenger_client_lib/src/lib/rpc/IRpc.h"

#include "chats.pb.h"

namespace messenger_test {
namespace {

using lib::incoming::Incoming_Message_Dispatch;

// There are two ways in. deliver takes the entries the peer filed through decryption and dispatch,
// while dispatch_at skips the sealing and hands a ready content to the dispatcher, which lets a
// test set the sender, chat, receive state and timestamp freely.
class MessageReceivingTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(m.start()); }

    // Opens and dispatches the entries of `c`'s inbox it has not seen yet; their codes and types.
    std::vector<std::pair<int, int>> deliver(Client& c) {
        const auto inbox = m.w.peer.inbox(c.id.id);
        std::vector<std::pair<int, int>> out;
        // A reference into the map, so advancing it in the loop is remembered for the next call. A
        // client seen for the first time starts at 0. If the inbox had 3 entries at the last call
        // and has 5 now, this call handles indexes 3 and 4 only.
        size_t& seen = delivered_[c.user];
        for (; seen < inbox.size(); ++seen) {
            api::InboxUpdate update;
            EXPECT_TRUE(update.ParseFromString(inbox[seen]));
            out.push_back(c.on_worker([&] {
                lib::Log_Source logger("Incoming_Service");
                api::CryptoContainer container;
                container.ParseFromString(update.content());
                auto [error, content] =
                    lib::incoming::decrypt_and_validate_crypto_container(container, c.root().get_keys_service(), logger);
                // An entry that does not open is reported with type -1, because 0 is already a
                // real dispatch result, as the voice invitation case shows.
                if (error) return std::make_pair(error.value(), -1);
                // The dispatcher is made anew for each entry, so nothing it might hold can carry
                // over from one message to the next.
                Incoming_Message_Dispatch dispatch(c.root());
                auto [dispatch_error, type] = dispatch.dispatch_incoming_message(update, content.envelope(), content);
                return std::make_pair(dispatch_error.value(), static_cast<int>(type));
            }));
        }
        return out;
    }
    // Dispatches a content as if opened from an entry of Bob's inbox.
    std::pair<int, int> dispatch_at_bob(const api::MessageContent& content, int receive_state = 1,
                                        const std::string& id = "d1", int64_t timestamp = 5000) {
        return dispatch_at(m.w.b, content, receive_state, id, timestamp);
    }
    std::pair<int, int> dispatch_at(Client& c, const api::MessageContent& content, int receive_state = 1,
                                    const std::string& id = "d1", int64_t timestamp = 5000) {
        // Only the id, the receive state and the timestamp are filled in. The update has no sealed
        // content, since the opened content is passed beside it.
        api::InboxUpdate update;
        update.mutable_id()->set_message_id(id);
        // The cast lets a test pass numbers outside the accepted range, such as the 7 that must be
        // refused with 1001.
        update.set_receive_state(static_cast<api::ReceiveState>(receive_state));
        // A placed message takes its order from this value: AnOwnCopyMovesOnlyItsOwnChatsMessage
        // dispatches 900 and reads back message_order 900.
        update.set_timestamp(timestamp);
        return c.on_worker([&] {
            Incoming_Message_Dispatch dispatch(c.root());
            auto [error, type] = dispatch.dispatch_incoming_message(update, content.envelope(), content);
            return std::make_pair(error.value(), static_cast<int>(type));
        });
    }
    // The envelope names Alice as sender and Bob as recipient. Tests that need another sender
    // overwrite the identity in the returned content.
    api::MessageContent from_alice(const google::protobuf::Message& extra, const lib::chat::Id& chat) {
        api::MessageContent content;
        *content.mutable_envelope() = lib::messages::make_envelope(chat, m.w.a.id, m.w.b.id);
        content.mutable_extra_content()->PackFrom(extra);
        return content;
    }

    // An own message of `c` as sending stores it.
    void store_own(Client& c, const std::string& id, int64_t order) {
        lib::chats::Chat_Event event;
        event.chat_id = m.chat;
        event.from_identity = c.id;
        event.to_identity = c.id;
        event.message_order = order;
        event.message_id = {id};
        event.receive_state = lib::message::READ;
        // The text is derived from the id: "mine" is stored as "text mine", the same text the own
        // copy test later dispatches.
        event.content = lib::chats::Chat_Message_Content{"text " + id, 2, false};
        int64_t index = 0;
        EXPECT_FALSE(c.on_worker([&] { return c.chats().dao().store_received_message(event, index); }));
    }

    Messaging_World m;
    // How many inbox entries each user's client has already been given, keyed by user. Reading an
    // inbox does not empty it, so without this count a second deliver would dispatch old entries
    // again.
    std::map<std::string, size_t> delivered_;
};

// The pairs compared in these tests are an error code and the dispatched type. Type 1 is a chat
// text, 2 a received receipt and 3 a read receipt; later tests add 4 for a file message and 5 for
// a deletion notice.
TEST_F(MessageReceivingTest, ThroughThePeerAndBackAsAReceipt) {
    Client& a = m.w.a;
    Client& b = m.w.b;
    ASSERT_EQ(m.send(a, a.id, m.chat, "hello"), 0);
    m.flush(a);
    // Read from the event that sending raised, so it has to happen before the events are cleared.
    // Everything after this follows the message by this id.
    const std::string id = m.new_events(a).back().message_id.id;
    // Alice's own copy comes back to her: the stored event is raised again, no receipt owed.
    a.clear_events();
    EXPECT_EQ(deliver(a), (std::vector<std::pair<int, int>>{{0, 1}}));
    ASSERT_EQ(m.new_events(a).size(), 1u);
    EXPECT_EQ(m.new_events(a)[0].message_id.id, id);

    b.clear_events();
    EXPECT_EQ(deliver(b), (std::vector<std::pair<int, int>>{{0, 1}}));
    const auto shown = m.new_events(b);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(std::get<lib::chats::Chat_Message_Content>(shown[0].content).text, "hello");
    EXPECT_EQ(shown[0].from_identity, a.id);
    // A repeated delivery stores and raises nothing.
    EXPECT_EQ(dispatch_at_bob(from_alice([] {
                  api::ChatMessageExtraContent e;
                  e.set_message_text("hello");
                  return e;
              }(), m.chat), 1, id), std::make_pair(0, 1));
    // The events were not cleared after the first delivery, so a count still at 1 means the repeat
    // raised nothing new.
    EXPECT_EQ(m.new_events(b).size(), 1u);

    // Bob confirms what he received and reads it; Alice's message reaches 3, then 4.
    if (m.queued(b).message_size() == 0) {
        // Sent only when Bob's queue holds no message yet. Either way one receipt goes out, and
        // the next delivery to Alice expects exactly one entry.
        ASSERT_FALSE(b.run([&](auto done) {
            b.chats().send_message_received_confirmation(b.id, m.chat, lib::message::Id{id}, done);
        }));
    }
    m.flush(b);
    a.clear_events();
    EXPECT_EQ(deliver(a), (std::vector<std::pair<int, int>>{{0, 2}}));
    EXPECT_EQ(m.send_state(a, id), 3);
    ASSERT_FALSE(b.run([&](auto done) { b.chats().mark_all_messages_read(b.id, m.chat, done); }));
    m.flush(b);
    EXPECT_EQ(deliver(a), (std::vector<std::pair<int, int>>{{0, 3}}));
    EXPECT_EQ(m.send_state(a, id), 4);
    // Bob is the only recipient, so his read receipt settles the message and no row is left
    // waiting for it.
    EXPECT_EQ(a.count_rows("Message_Confirmations"), 0);
    std::vector<int> states;
    for (const auto& e : a.events_of<lib::External_Message_UI_Chat_Message_Send_State_Update>("message_send_state_update"))
        states.push_back(e->send_state);
    // Covers both receipts, because Alice's events were last cleared before the first one. A
    // skipped, repeated or reordered state would show up here.
    EXPECT_EQ(states, (std::vector<int>{3, 4}));
}

TEST_F(MessageReceivingTest, DispatchByTypeAndPlacement) {
    Client& b = m.w.b;
    api::ChatMessageExtraContent text;
    text.set_message_text("t");
    api::FileMessageExtraContent file;
    file.set_message_text("f");
    file.set_download("https://files.test/1");
    file.set_content_extra("extra");
    (*file.mutable_headers())["h"] = "v";
    api::VoiceInvitationExtraContent voice;
    api::MessageContent bare = from_alice(text, m.chat);
    // PackFrom writes a prefix and a slash before the type name, and protobuf's own Any check
    // looks for that slash. This content carries the bare name, which the dispatcher has to
    // recognise as well.
    bare.mutable_extra_content()->set_type_url("com.corvelant.messenger.api.ChatMessageExtraContent");
    api::MessageContent stranger = from_alice(text, m.chat);
    stranger.mutable_envelope()->mutable_from()->set_identity("mallory-id");

    // In the refused rows the type shows how far dispatch came. A bad receive state gives 1001
    // with type 0, while a text with no place to go gives 1003 with type 1, because its type was
    // already recognised. The voice invitation gives no error but type 0, and raises no event.
    const struct {
        const char* name;
        api::MessageContent content;
        int state;
        std::pair<int, int> result;
    } cases[] = {
        {"text", from_alice(text, m.chat), 1, {0, 1}},
        {"file with headers", from_alice(file, m.chat), 1, {0, 4}},
        {"type url without a slash", bare, 1, {0, 1}},
        {"voice invitation", from_alice(voice, m.chat), 1, {0, 0}},
        {"receive state 0", from_alice(text, m.chat), 0, {1001, 0}},
        {"receive state 7", from_alice(text, m.chat), 7, {1001, 0}},
        {"unknown chat: kept", from_alice(text, {"later", "dc1.test"}), 1, {1003, 1}},
        {"sender outside the chat: kept", stranger, 1, {1003, 1}},
    };
    int n = 0;
    for (const auto& c : cases) {
        b.clear_events();
        ++n;
        // Each row gets its own id and timestamp, so none is taken for a repeat of an earlier one.
        // The ids follow the row order: the file message is the second row and is looked up as
        // "d2" after the loop, so a row inserted above it shifts that id.
        EXPECT_EQ(dispatch_at_bob(c.content, c.state, "d" + std::to_string(n), 5000 + n), c.result) << c.name;
        // Only a text or a file dispatched without error should raise an event. The voice
        // invitation also has code 0 but is not placed, so checking the code alone would be wrong
        // here.
        const bool placed = c.result == std::make_pair(0, 1) || c.result == std::make_pair(0, 4);
        EXPECT_EQ(m.new_events(b).size(), placed ? 1u : 0u) << c.name;
    }
    const auto stored = m.event_of(b, "d2");
    const auto* content = std::get_if<lib::chats::File_Message_Content>(&stored.content);
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(content->download_uri, "https://files.test/1");
    EXPECT_EQ(content->content_extra, "extra");

    // Deletions: another chat's notice, or one naming this chat's ids from a non-member, touch
    // nothing; a member's deletes an unread message and blanks a read one.
    m.store_received(b, m.w.a.id, "gone", 100);
    m.store_received(b, m.w.a.id, "read", 101, lib::message::READ);
    api::ChatMessagesDeletedExtraContent by_ids;
    // "nope" was never stored. An id unknown to Bob must not keep the other two from being
    // handled.
    for (const char* id : {"gone", "read", "nope"}) by_ids.mutable_messages()->add_message_ids()->set_message_id(id);
    api::MessageContent foreign = from_alice(by_ids, {"other", "dc1.test"});
    api::MessageContent from_stranger = from_alice(by_ids, m.chat);
    from_stranger.mutable_envelope()->mutable_from()->set_identity("mallory-id");
    api::ChatMessagesDeletedExtraContent whole;
    // The notice inside names the chat "other" while its envelope will name the real chat, so the
    // two disagree and nothing may be deleted.
    whole.mutable_chat()->mutable_chat_id()->set_id("other");
    whole.mutable_chat()->mutable_chat_id()->set_datacenter("dc1.test");
    // 1 << 30 is 1073741824, far above the orders stored here, so the timestamp cannot be the
    // reason the messages survive.
    whole.mutable_chat()->set_timestamp(1 << 30);
    for (const auto& notice : {foreign, from_stranger, from_alice(whole, m.chat)}) {
        // A notice that is not applied still returns code 0, so whether it had an effect can only
        // be seen in the store.
        EXPECT_EQ(dispatch_at_bob(notice, 1, "del").first, 0);
        EXPECT_EQ(m.event_of(b, "gone").message_id.id, "gone");
    }
    b.clear_events();
    EXPECT_EQ(dispatch_at_bob(from_alice(by_ids, m.chat), 1, "del"), std::make_pair(0, 5));
    // An error from get_event means the row itself is gone. The read message keeps its row and
    // only has its deleted flag set.
    EXPECT_TRUE(std::get<0>(b.on_worker([&] { return b.chats().dao().get_event(lib::message::Id{"gone"}); })));
    EXPECT_TRUE(std::get<lib::chats::Chat_Message_Content>(m.event_of(b, "read").content).deleted);
    const auto deleted = b.events_of<lib::External_Message_UI_Chat_Event_Deleted>("chat_event_deleted");
    // One event for three named ids: neither the blanked message nor the unknown id raises a
    // chat_event_deleted.
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_EQ(deleted[0]->message_id, "gone");
}

// Both texts are looked up in the captured log of "Chats_Service", so a change of wording in the
// library has to be repeated here.
constexpr const char* kRefusedNamed =
    "Deletion notice naming another member's message from a member without the delete right refused";
constexpr const char* kRefusedAll = "Deletion notice for the whole chat from a member without the delete right refused";

// At Alice (the owner): Bob is a member without the delete right. His notice may delete only his
// own messages; the system identity's (the back end's) may delete any and empty the chat.
TEST_F(MessageReceivingTest, DeletionNoticesNeedTheAuthorOrTheRight) {
    Client& a = m.w.a;
    Client& b = m.w.b;
    const lib::identity::Id system{"system", "dc1.test"};
    auto notice = [&](const lib::identity::Id& from, const std::vector<std::string>& ids) {
        api::ChatMessagesDeletedExtraContent extra;
        // No ids means a notice for the whole chat. The loop below then adds nothing, so a notice
        // carries either the chat part or the message ids, never both.
        if (ids.empty()) {
            extra.mutable_chat()->mutable_chat_id()->set_id(m.chat.id);
            extra.mutable_chat()->mutable_chat_id()->set_datacenter(m.chat.datacenter);
            extra.mutable_chat()->set_timestamp(1 << 30);
        }
        for (const auto& id : ids) extra.mutable_messages()->add_message_ids()->set_message_id(id);
        api::MessageContent content;
        *content.mutable_envelope() = lib::messages::make_envelope(m.chat, from, a.id);
        content.mutable_extra_content()->PackFrom(extra);
        return content;
    };
    // Stored and not blanked.
    auto present = [&](const std::string& id) {
        // Three results count as not present: a failed lookup, a content of another kind, for
        // which get_if yields nullptr, and a text whose deleted flag is set.
        auto [error, event] = a.on_worker([&] { return a.chats().dao().get_event(lib::message::Id{id}); });
        const auto* content = std::get_if<lib::chats::Chat_Message_Content>(&event.content);
        return !error && content && !content->deleted;
    };
    m.store_received(a, b.id, "bobs", 100);
    m.store_received(a, b.id, "bobs-2", 101);
    m.store_received(a, b.id, "bobs-3", 102);
    m.store_received(a, b.id, "bobs-4", 103);
    store_own(a, "alices", 104);

    // The rows share one store and run in order. The three refusals come first, while every
    // message still exists; each notice that is taken then uses up a message of its own, and the
    // last row empties the rest. In the second row a single foreign id turns down the whole
    // notice, so Bob's own "bobs" stays too.
    const struct {
        const char* name;
        lib::identity::Id from;
        std::vector<std::string> ids;  // none: the whole chat
        std::vector<std::string> gone;
        std::vector<std::string> kept;
        const char* refusal;  // the line the refusal logs, nullptr when the notice is taken
    } cases[] = {
        {"member names another's message", b.id, {"alices"}, {}, {"alices"}, kRefusedNamed},
        {"member names its own and another's", b.id, {"bobs", "alices"}, {}, {"bobs", "alices"}, kRefusedNamed},
        {"member without the right empties the chat", b.id, {}, {}, {"bobs", "bobs-2", "alices"}, kRefusedAll},
        {"member names its own", b.id, {"bobs"}, {"bobs"}, {"alices"}, nullptr},
        {"system identity names any", system, {"bobs-2"}, {"bobs-2"}, {"alices"}, nullptr},
        {"the owner names another's", a.id, {"bobs-3"}, {"bobs-3"}, {"alices"}, nullptr},
        {"system identity empties the chat", system, {}, {"bobs-4", "alices"}, {}, nullptr},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Made anew in each row, so the counts below cover this notice alone.
        Log_Capture log;
        EXPECT_EQ(dispatch_at(a, notice(c.from, c.ids), 1, "del-" + std::to_string(++n)).first, 0) << c.name;
        for (const auto& id : c.gone) EXPECT_FALSE(present(id)) << c.name << ": " << id;
        for (const auto& id : c.kept) EXPECT_TRUE(present(id)) << c.name << ": " << id;
        for (const char* line : {kRefusedNamed, kRefusedAll}) {
            // Compares pointers, not text. It works because the rows use the same two constants as
            // the loop; the same words written out in a row might not match. A nullptr refusal
            // equals neither, so both counts must be 0.
            EXPECT_EQ(log.count("Chats_Service", line), c.refusal == line ? 1u : 0u) << c.name << ": " << line;
        }
    }
}

// "delete messages" and "delete all messages" through the back end: it checks the deleter and
// tells every member as the system identity; each client opens the notice and applies it.
TEST_F(MessageReceivingTest, DeletingThroughTheBackEndReachesEveryMember) {
    Client& a = m.w.a;
    Client& b = m.w.b;
    auto sent_id = [&](Client& c, const std::string& text) {
        // Cleared first, so that the last new event after sending is the one for this message.
        c.clear_events();
        EXPECT_EQ(m.send(c, c.id, m.chat, text), 0);
        m.flush(c);
        return m.new_events(c).back().message_id.id;
    };
    const std::string from_alice = sent_id(a, "from alice");
    const std::string from_bob = sent_id(b, "from bob");
    const std::string kept = sent_id(b, "kept");
    // Uses up the inbox entries of the three sends, so that later deliveries bring only what the
    // deletions cause.
    for (Client* c : {&a, &b}) deliver(*c);
    auto message_ids = [&](Client& c) {
        // Blanked messages are left out, so a message counts as deleted whether its row was
        // removed or only blanked. std::get throws for any other kind of content, so this works
        // only while the chat holds nothing but chat texts.
        std::vector<std::string> out;
        for (const auto& e : c.messages_of(m.chat))
            if (!std::get<lib::chats::Chat_Message_Content>(e.content).deleted) out.push_back(e.message_id.id);
        return out;
    };
    ASSERT_EQ(message_ids(a), (std::vector<std::string>{from_alice, from_bob, kept}));
    ASSERT_EQ(message_ids(b), message_ids(a));

    // Bob, without the delete right, deletes his own message; Alice's is refused him.
    ASSERT_FALSE(b.run([&](auto done) { b.chats().delete_messages(b.id, m.chat, {lib::message::Id{from_bob}}, done); }));
    EXPECT_TRUE(b.run([&](auto done) { b.chats().delete_messages(b.id, m.chat, {lib::message::Id{from_alice}}, done); }));
    for (Client* c : {&a, &b}) {
        c->clear_events();
        deliver(*c);
        EXPECT_EQ(message_ids(*c), (std::vector<std::string>{from_alice, kept})) << c->user;
    }
    // One event at Alice, for Bob's own message. His refused attempt on hers must not have
    // produced a second.
    EXPECT_EQ(a.events_of<lib::External_Message_UI_Chat_Event_Deleted>("chat_event_deleted").size(), 1u);

    // The back end refuses Bob naming Alice's message even when his client does not check.
    api::chats::DeleteMessagesRequest forged;
    forged.mutable_identity_id()->set_identity(b.id.id);
    forged.mutable_identity_id()->set_datacenter(b.id.datacenter);
    forged.mutable_chat_id()->set_id(m.chat.id);
    forged.mutable_chat_id()->set_datacenter(m.chat.datacenter);
    forged.add_message_ids()->set_message_id(from_alice);
    // The answer of a call Bob makes to the back end himself, past his client's own checks.
    auto answer_of = [&](auto call) {
        // The answer may arrive after the worker call has returned, so the callback holds its own
        // share of the promise instead of a reference to a local.
        auto answered = std::make_shared<std::promise<std::error_code>>();
        b.on_worker([&] {
            call([answered](const std::error_code& e, std::shared_ptr<api::SuccessReply>) { answered->set_value(e); });
            return 0;
        });
        auto answer = answered->get_future();
        EXPECT_EQ(answer.wait_for(kHangBound), std::future_status::ready);
        return answer.get();
    };
    EXPECT_TRUE(answer_of([&](auto done) {
        b.root().rpc()->delete_messages(std::make_unique<api::chats::DeleteMessagesRequest>(forged), done);
    }));
    // Exactly one refusal, from the forged request. Bob's earlier attempt through his own client
    // added none, so it was turned down before the back end had to refuse it.
    EXPECT_EQ(m.w.peer.count("deleteMessages", "refused"), 1u);

    // Bob may not empty the chat: his client refuses, and so does the back end when asked.
    EXPECT_EQ(b.run([&](auto done) { b.chats().delete_all_messages(b.id, m.chat, done); }).value(), 2004);
    api::chats::DeleteAllMessagesRequest forged_all;
    *forged_all.mutable_identity_id() = forged.identity_id();
    *forged_all.mutable_chat_id() = forged.chat_id();
    EXPECT_TRUE(answer_of([&](auto done) {
        b.root().rpc()->delete_all_messages(std::make_unique<api::chats::DeleteAllMessagesRequest>(forged_all), done);
    }));
    EXPECT_EQ(m.w.peer.count("deleteAllMessages", "refused"), 1u);
    // Delivering again after the refusals would apply any notice the back end had sent out.
    // Unchanged lists at both clients show that none took effect.
    for (Client* c : {&a, &b}) {
        c->clear_events();
        deliver(*c);
        EXPECT_EQ(message_ids(*c), (std::vector<std::string>{from_alice, kept})) << c->user;
        EXPECT_TRUE(c->events_of<lib::External_Message_UI_Chat_All_Chat_Events_Deleted>("chat_all_chat_events_deleted")
                        .empty());
    }

    // Alice, the owner, empties the chat for everybody.
    ASSERT_FALSE(a.run([&](auto done) { a.chats().delete_all_messages(a.id, m.chat, done); }));
    for (Client* c : {&a, &b}) {
        // Clearing before the delivery means the one event counted below comes from the delivered
        // notice, for Alice too, although she asked for the deletion herself.
        c->clear_events();
        deliver(*c);
        EXPECT_TRUE(message_ids(*c).empty()) << c->user;
        EXPECT_EQ(c->events_of<lib::External_Message_UI_Chat_All_Chat_Events_Deleted>("chat_all_chat_events_deleted").size(),
                  1u);
    }
}

// The own copy of a message names its chat inside the seal; one naming another chat than the
// stored message's leaves that message where it is.
TEST_F(MessageReceivingTest, AnOwnCopyMovesOnlyItsOwnChatsMessage) {
    Client& a = m.w.a;
    // The callback writes to this local by reference. That holds because the test waits on the
    // future before the function can end.
    std::promise<std::pair<std::error_code, lib::chat::Id>> made;
    a.on_worker([&] {
        a.chats().create_chat(a.id, "Notes", lib::chat::Type::PRIVATE, std::chrono::seconds(0), 0, {},
                              [&made](std::error_code e, lib::chat::Id id) { made.set_value({e, id}); });
        return 0;
    });
    auto [error, notes] = made.get_future().get();
    ASSERT_FALSE(error);
    // Both handlers finish before anything is dispatched. Notes has to be a chat Alice really has,
    // since an unknown one would be turned away with 1003 whatever message it named.
    ASSERT_FALSE(a.run([&](auto done) { a.chats().on_chats_changed(done); }));
    ASSERT_FALSE(a.run([&](auto done) { a.chats().on_chat_contacts_changed(done); }));
    store_own(a, "mine", 100);
    auto own_copy = [&](const lib::chat::Id& chat) {
        api::ChatMessageExtraContent text;
        text.set_message_text("text mine");
        api::MessageContent content;
        *content.mutable_envelope() = lib::messages::make_envelope(chat, a.id, a.id);
        content.mutable_extra_content()->PackFrom(text);
        return content;
    };
    // The stored message belongs to m.chat but this copy names Notes. Dispatch reports no error,
    // yet the order stays 100 and the message stays in its chat.
    EXPECT_EQ(dispatch_at(a, own_copy(notes), 1, "mine", 900).first, 0);
    EXPECT_EQ(m.event_of(a, "mine").message_order, 100);
    EXPECT_EQ(m.event_of(a, "mine").chat_id, m.chat);
    // The same id, timestamp and text as before, now with the right chat, and the order moves from
    // 100 to 900. Only the chat differs between the two copies, so it alone decides.
    EXPECT_EQ(dispatch_at(a, own_copy(m.chat), 1, "mine", 900).first, 0);
    EXPECT_EQ(m.event_of(a, "mine").message_order, 900);
}

TEST_F(MessageReceivingTest, StateRisesOnlyWhenEveryRecipientConfirmed) {
    Client& a = m.w.a;
    ASSERT_EQ(m.send(a, a.id, m.chat, "to both"), 0);
    m.flush(a);
    const std::string id = m.new_events(a).back().message_id.id;
    const lib::identity::Id carol{"carol-id", "dc1.test"}, mallory{"mallory-id", "dc1.test"};
    // Adds Carol to the recipients whose confirmation is awaited, next to Bob from the send.
    // Without her, Bob's receipt alone would raise the state.
    ASSERT_FALSE(a.on_worker([&] { return a.chats().dao().store_message_confirmations(lib::message::Id{id}, {carol}); }));
    a.clear_events();

    // Places a receipt directly in the chats service, without dispatch, and returns the send state
    // after it with the states raised by it. The events are cleared at the end, so each call
    // reports only its own.
    auto receipt = [&](const lib::identity::Id& from, bool read, const std::string& subject) {
        a.on_worker([&] {
            std::unique_ptr<lib::chats::Server_Message_Chat_Confirmation> message;
            if (read)
                message = std::make_unique<lib::chats::Server_Message_Chat_Read_Confirmation>("r", m.chat, from, a.id, 1, 1);
            else
                message = std::make_unique<lib::chats::Server_Message_Chat_Receive_Confirmation>("r", m.chat, from, a.id, 1, 1);
            message->subject_message_id = subject;
            // Expected to be true for every receipt, also for those that change nothing, such as
            // one from a non-recipient.
            EXPECT_TRUE(a.chats().place_server_message(*message));
            return 0;
        });
        std::vector<int> raised;
        for (const auto& e : a.events_of<lib::External_Message_UI_Chat_Message_Send_State_Update>("message_send_state_update"))
            raised.push_back(e->send_state);
        a.clear_events();
        return std::make_pair(m.send_state(a, id), raised);
    };
    using R = std::pair<int32_t, std::vector<int>>;
    EXPECT_EQ(receipt(mallory, true, id), (R{2, {}}));       // never a recipient
    EXPECT_EQ(receipt(m.w.b.id, true, "other"), (R{2, {}}));  // a message Bob never got
    // Bob has received it but Carol has not, so the state stays 2 and no event is raised.
    EXPECT_EQ(receipt(m.w.b.id, false, id), (R{2, {}}));
    EXPECT_EQ(receipt(carol, false, id), (R{3, {3}}));
    // Carol's repeated receipt finds the state already at 3 and must not announce it again.
    EXPECT_EQ(receipt(carol, false, id), (R{3, {}}));
    EXPECT_EQ(receipt(m.w.b.id, true, id), (R{3, {}}));
    // Bob has read the message, but his row stays beside Carol's until she has read it too.
    EXPECT_EQ(a.count_rows("Message_Confirmations"), 2);
    EXPECT_EQ(receipt(carol, true, id), (R{4, {4}}));
    EXPECT_EQ(a.count_rows("Message_Confirmations"), 0);
    // A late received receipt, arriving after everyone has read the message, must not lower the
    // state from 4 back to 3.
    EXPECT_EQ(receipt(carol, false, id), (R{4, {}}));
}

}  // namespace
}  // namespace messenger_test
