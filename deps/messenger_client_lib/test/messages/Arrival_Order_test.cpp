// No message is lost to the order in which keys, chats and messages arrive: entries are kept (the
// event order moving past them) until a refresh places them, across a restart; entries that no
// refresh of every kind can place, or that wait 7 days, are dropped and counted.
#include <gtest/gtest.h>

#include <google/protobuf/any.pb.h>

#include "Messaging_World.h"
#include "incoming/Incoming_Messages.h"
#include "incoming/Incoming_Service.h"
#include "messages/Message_Sealing.h"

namespace messenger_test {
namespace {

using com::corvelant::messenger::crypto::Key_Usage;
using lib::incoming::Incoming_Service;
namespace ckeys = com::corvelant::messenger::keys;

class ArrivalOrderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(m.start());
        use_test_clock();
    }
    Incoming_Service& inbox() { return *b.incoming; }
    void use_test_clock() {
        b.on_worker([&] {
            inbox().set_clock([this] { return now; });
            return 0;
        });
    }
    // Bob's program ends and starts again, logged in, its inbox on the test's clock.
    void restart() {
        b.close();
        b.open();
        ASSERT_EQ(b.login(), 0);
        use_test_clock();
    }
    int run(std::function<void(lib::Done_Callback)> op) { return b.run(std::move(op)).value(); }
    int fetch() { return run([&](auto done) { inbox().do_get_inbox_updates(done); }); }
    int process() { return run([&](auto done) { inbox().do_process_pending_incoming_messages(0, done); }); }
    // A refresh of every kind ended (the real gate's bookkeeping, not the test's recorder).
    void refreshes_end() {
        for (int bit : {1, 2, 4, 8, 16}) {
            b.on_worker([&] {
                inbox().Incoming_Service::on_fetch_event_completed(bit, [](std::error_code) {});
                return 0;
            });
        }
    }
    bool shown(const std::string& text) {
        return b.on_worker([&] {
            auto [error, events, highest] = b.chats().dao().get_events_of_chat(m.chat, 0, 0);
            for (const auto& e : events) {
                const auto* content = std::get_if<lib::chats::Chat_Message_Content>(&e.content);
                if (content && content->text == text) return true;
            }
            return false;
        });
    }
    void forget_alices_keys() {
        EXPECT_FALSE(b.on_worker([&] {
            auto& keys = b.root().get_keys_service();
            if (auto e = keys.delete_chat_public_keys_of_identities({a.id})) return e;
            return keys.delete_contact_public_keys();
        }));
    }
    int64_t event_order() {
        return b.on_worker([&] { return std::get<0>(inbox().dao().get_highest_event_order()); });
    }
    // An inbox entry as Alice seals a chat message for Bob.
    api::InboxUpdate sealed_by_alice(const std::string& id, const lib::chat::Id& chat, const std::string& text,
                                     int64_t timestamp, bool with_nonce = true) {
        const auto alice_sign = m.own_key(a, Key_Usage::IDENTITY_SIGN);
        const auto bob_encrypt = m.own_key(b, Key_Usage::IDENTITY_ENCRYPT);
        api::Message copy = lib::messages::make_outgoing_message(api::MessageId(), chat, a.id, b.id, "device", false, 4);
        if (!with_nonce) copy.clear_envelope_nonce();
        api::MessageContent content = lib::messages::make_message_content(copy, "chat message");
        api::ChatMessageExtraContent extra;
        extra.set_message_text(text);
        content.mutable_extra_content()->PackFrom(extra);
        auto [sealed, error] = lib::messages::seal_message_content(
            content, alice_sign, ckeys::Public_Key{bob_encrypt.public_key, Key_Usage::IDENTITY_ENCRYPT});
        EXPECT_FALSE(error);
        api::InboxUpdate update;
        update.mutable_id()->set_message_id(id);
        update.set_content(sealed);
        update.set_timestamp(timestamp);
        update.set_receive_state(api::NOT_RECEIVED);
        return update;
    }
    // The entries as one fetched page: stored, then processed.
    void store_page(const std::vector<api::InboxUpdate>& updates) {
        auto reply = std::make_shared<api::GetInboxUpdatesReply>();
        for (const auto& update : updates) *reply->add_updates() = update;
        EXPECT_EQ(run([&](auto done) { inbox().do_handle_inbox_updates(reply, done); }), 0);
        EXPECT_EQ(process(), 0);
    }

    Messaging_World m;
    Client& a = m.w.a;
    Client& b = m.w.b;
    lib::Time_Point now = lib::now_in_ticks();
};

TEST_F(ArrivalOrderTest, BeforeTheSendersKeyAndAcrossARestart) {
    forget_alices_keys();
    ASSERT_EQ(m.send(a, a.id, m.chat, "early"), 0);
    m.flush(a);
    EXPECT_EQ(fetch(), 0);
    EXPECT_FALSE(shown("early"));
    EXPECT_EQ(b.count_rows("Pending_Incoming_Messages"), 1);
    EXPECT_EQ(b.count_rows("Pending_Incoming_Held"), 1);
    EXPECT_GT(event_order(), 0);  // moved past the kept row
    EXPECT_EQ(process(), 0);
    EXPECT_EQ(b.count_rows("Pending_Incoming_Messages"), 1);

    // The program ends and starts again; the row is still there and opens once the key is back.
    ASSERT_NO_FATAL_FAILURE(restart());
    ASSERT_FALSE(b.run([&](auto done) { b.chats().on_chat_contacts_changed(done); }));
    EXPECT_EQ(process(), 0);
    EXPECT_TRUE(shown("early"));
    EXPECT_EQ(b.count_rows("Pending_Incoming_Messages"), 0);
    EXPECT_EQ(b.count_rows("Pending_Incoming_Held"), 0);
    EXPECT_EQ(b.count_rows("Message_Receive_States"), 1);
}

TEST_F(ArrivalOrderTest, BeforeItsChat) {
    // Alice makes a second chat with Bob; Bob has not refreshed his chats when her message comes.
    std::promise<lib::chat::Id> made;
    a.on_worker([&] {
        a.chats().create_chat(a.id, "Later", lib::chat::Type::PRIVATE, std::chrono::seconds(0), 0, {{b.id, "bob"}},
                              [&](std::error_code e, lib::chat::Id id) {
                                  EXPECT_FALSE(e);
                                  made.set_value(id);
                              });
        return 0;
    });
    const lib::chat::Id later = made.get_future().get();
    ASSERT_FALSE(b.run([&](auto done) { b.chats().on_chat_invites_changed(done); }));
    ASSERT_FALSE(b.run([&](auto done) { b.chats().accept_chat_invite(b.id, later, done); }));
    ASSERT_FALSE(a.run([&](auto done) { a.chats().on_chats_changed(done); }));
    ASSERT_FALSE(a.run([&](auto done) { a.chats().on_chat_contacts_changed(done); }));
    ASSERT_EQ(m.send(a, a.id, later, "in the new chat"), 0);
    m.flush(a);
    EXPECT_EQ(fetch(), 0);
    EXPECT_EQ(b.count_rows("Pending_Incoming_Messages"), 1);
    EXPECT_EQ(b.count_rows("Chat_Events WHERE message_id <> '' AND type = 1"), 0);

    ASSERT_FALSE(b.run([&](auto done) { b.chats().on_chats_changed(done); }));
    ASSERT_FALSE(b.run([&](auto done) { b.chats().on_chat_contacts_changed(done); }));
    EXPECT_EQ(process(), 0);
    EXPECT_EQ(b.count_rows("Pending_Incoming_Messages"), 0);
    EXPECT_EQ(b.count_rows("Chat_Events WHERE type = 1"), 1);
}

TEST_F(ArrivalOrderTest, KeptRowsDroppedAfterRefreshesOrSevenDays) {
    // Two entries of a chat Bob never learns of, sealed by Alice for him.
    const lib::chat::Id ghost{"ghost", "dc1.test"};
    auto entry = [&](const std::string& id, int64_t timestamp) { return sealed_by_alice(id, ghost, id, timestamp); };
    auto store = [&](const api::InboxUpdate& update) { store_page({update}); };

    store(entry("ghost-1", 10));
    EXPECT_EQ(b.count_rows("Pending_Incoming_Held"), 1);
    // Refreshes ending once after its arrival began before it: still kept.
    now += std::chrono::seconds(1);
    refreshes_end();
    EXPECT_EQ(process(), 0);
    EXPECT_EQ(b.count_rows("Pending_Incoming_Messages"), 1);
    now += std::chrono::seconds(1);
    refreshes_end();  // these began after its arrival and could not place it
    EXPECT_EQ(process(), 0);
    EXPECT_EQ(b.count_rows("Pending_Incoming_Messages"), 0);
    EXPECT_EQ(b.on_worker([&] { return inbox().drops().unplaced; }), 1u);

    store(entry("ghost-2", 20));
    now += std::chrono::hours(24 * 7);
    EXPECT_EQ(process(), 0);
    EXPECT_EQ(b.count_rows("Pending_Incoming_Messages"), 1);
    now += std::chrono::seconds(1);
    EXPECT_EQ(process(), 0);
    EXPECT_EQ(b.count_rows("Pending_Incoming_Messages"), 0);
    EXPECT_EQ(b.count_rows("Pending_Incoming_Held"), 0);
    EXPECT_EQ(b.on_worker([&] { return inbox().drops().unplaced; }), 2u);
}

TEST_F(ArrivalOrderTest, ACallerAskingDuringARunIsAnsweredWhenTheRunsEnd) {
    messenger_peer::Fault slow;
    slow.delay = 200ms;
    slow.times = 1;
    m.w.peer.set_fault("getInboxUpdates", slow);
    const size_t before = m.w.peer.count("getInboxUpdates");
    auto first = std::make_shared<std::promise<int>>();
    auto second = std::make_shared<std::promise<int>>();
    b.on_worker([&] {
        inbox().do_get_inbox_updates([first](std::error_code e) { first->set_value(e.value()); });
        inbox().do_get_inbox_updates([second](std::error_code e) { second->set_value(e.value()); });
        return 0;
    });
    auto f1 = first->get_future();
    auto f2 = second->get_future();
    ASSERT_EQ(f1.wait_for(kHangBound), std::future_status::ready);
    ASSERT_EQ(f2.wait_for(kHangBound), std::future_status::ready);
    EXPECT_EQ(f1.get(), 0);
    EXPECT_EQ(f2.get(), 0);
    EXPECT_EQ(m.w.peer.count("getInboxUpdates") - before, 2u);  // the run fetched once more
}

// The back end files a copy Bob received again under a new id: dropped and counted, also after a
// restart, and for as long as the message is stored (past the 7 days an entry can be held too).
TEST_F(ArrivalOrderTest, AReplayedSealedCopyIsDropped) {
    ASSERT_EQ(m.send(a, a.id, m.chat, "once"), 0);
    m.flush(a);
    EXPECT_EQ(fetch(), 0);
    ASSERT_TRUE(shown("once"));
    auto once_count = [&] {
        int n = 0;
        for (const auto& e : b.messages_of(m.chat))
            if (std::get<lib::chats::Chat_Message_Content>(e.content).text == "once") ++n;
        return n;
    };
    ASSERT_EQ(m.w.peer.inbox(b.id.id).size(), 1u);
    ASSERT_TRUE(m.w.peer.replay_entry(b.id.id, 0, "replayed-1"));
    EXPECT_EQ(fetch(), 0);
    EXPECT_EQ(once_count(), 1);
    EXPECT_EQ(b.on_worker([&] { return inbox().drops().replayed; }), 1u);
    EXPECT_EQ(b.count_rows("Pending_Incoming_Messages"), 0);

    ASSERT_NO_FATAL_FAILURE(restart());
    ASSERT_TRUE(m.w.peer.replay_entry(b.id.id, 0, "replayed-2"));
    EXPECT_EQ(fetch(), 0);
    EXPECT_EQ(once_count(), 1);
    EXPECT_EQ(b.on_worker([&] { return inbox().drops().replayed; }), 1u);

    // Past the time an entry can be held, the pair of a stored message stays.
    now += std::chrono::hours(24 * 7 + 1);
    EXPECT_EQ(process(), 0);
    EXPECT_EQ(b.count_rows("Received_Nonces"), 1);
    ASSERT_TRUE(m.w.peer.replay_entry(b.id.id, 0, "replayed-3"));
    EXPECT_EQ(fetch(), 0);
    EXPECT_EQ(once_count(), 1);
    EXPECT_EQ(b.on_worker([&] { return inbox().drops().replayed; }), 2u);

    now += std::chrono::hours(24 * 8);
    ASSERT_NO_FATAL_FAILURE(restart());
    ASSERT_TRUE(m.w.peer.replay_entry(b.id.id, 0, "replayed-4"));
    EXPECT_EQ(fetch(), 0);
    EXPECT_EQ(once_count(), 1);
    EXPECT_EQ(b.on_worker([&] { return inbox().drops().replayed; }), 1u);  // counted since the restart
    EXPECT_EQ(b.count_rows("Chat_Events WHERE type = 1"), 1);
}

// A sealed copy without a nonce cannot be told from its replay: dropped and counted, and the
// inbox goes on past it.
TEST_F(ArrivalOrderTest, ASealedCopyWithoutANonceIsDropped) {
    store_page({sealed_by_alice("bare", m.chat, "bare", 100, /*with_nonce=*/false),
                sealed_by_alice("sealed", m.chat, "sealed", 100)});
    EXPECT_FALSE(shown("bare"));
    EXPECT_TRUE(shown("sealed"));
    EXPECT_EQ(b.on_worker([&] { return inbox().drops().no_nonce; }), 1u);
    EXPECT_EQ(b.count_rows("Pending_Incoming_Messages"), 0);
}

// One zero character costs at most its own entry: an id holding one cannot name a stored row and
// that entry alone is dropped (counted); a text holding one is stored and shown whole; the rest of
// the page is placed and the fetch point moves past it all.
TEST_F(ArrivalOrderTest, AZeroCharacterCostsAtMostItsOwnEntry) {
    const std::string zero_text("before\0after", 12);
    store_page({sealed_by_alice(std::string("id\0zero", 7), m.chat, "in the bad id", 100),
                sealed_by_alice("text-zero", m.chat, zero_text, 101), sealed_by_alice("plain", m.chat, "plain", 102)});
    EXPECT_FALSE(shown("in the bad id"));
    EXPECT_TRUE(shown(zero_text));
    EXPECT_TRUE(shown("plain"));
    EXPECT_EQ(b.on_worker([&] { return inbox().drops().unstorable_id; }), 1u);
    EXPECT_EQ(b.count_rows("Pending_Incoming_Messages"), 0);

    // An entry in the back end's inbox whose id holds a zero character does not stop the inbox:
    // a message sent after it still arrives.
    ASSERT_EQ(m.send(a, a.id, m.chat, "first"), 0);
    m.flush(a);
    EXPECT_EQ(fetch(), 0);
    ASSERT_TRUE(shown("first"));
    ASSERT_TRUE(m.w.peer.replay_entry(b.id.id, 0, std::string("filed\0again", 11)));
    ASSERT_EQ(m.send(a, a.id, m.chat, "later"), 0);
    m.flush(a);
    EXPECT_EQ(fetch(), 0);
    EXPECT_TRUE(shown("later"));
    EXPECT_EQ(b.on_worker([&] { return inbox().drops().unstorable_id; }), 2u);
}

// An entry that does not open for want of a key is tried again only once the key tables changed,
// not at every run.
TEST_F(ArrivalOrderTest, AnUnopenedEntryIsTriedAgainOnlyAfterTheKeysChanged) {
    Log_Capture log;
    const auto tries = [&] { return log.count("Incoming_Service", "The sender does not own the signature fingerprint"); };
    forget_alices_keys();
    ASSERT_EQ(m.send(a, a.id, m.chat, "unopened"), 0);
    m.flush(a);
    EXPECT_EQ(fetch(), 0);
    const size_t after_fetch = tries();
    ASSERT_GE(after_fetch, 1u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(process(), 0);
    EXPECT_EQ(tries(), after_fetch);
    EXPECT_EQ(b.count_rows("Pending_Incoming_Messages"), 1);
    // A key written (here another identity's): tried once more, and then not again.
    EXPECT_FALSE(b.on_worker([&] {
        return b.root().get_keys_service().store_contact_public_keys(
            {{{"carol-id", "dc1.test"}, {{lib::keys::Bytes(32, 7), Key_Usage::IDENTITY_SIGN}}}});
    }));
    EXPECT_EQ(process(), 0);
    EXPECT_EQ(tries(), after_fetch + 1);
    EXPECT_EQ(process(), 0);
    EXPECT_EQ(tries(), after_fetch + 1);
    // Alice's keys come back with the members' refresh: the entry opens.
    ASSERT_FALSE(b.run([&](auto done) { b.chats().on_chat_contacts_changed(done); }));
    EXPECT_EQ(process(), 0);
    EXPECT_TRUE(shown("unopened"));
}

// An entry that fails its checks (here: sealed for Bob's key, addressed to another identity) is
// held unopened like one missing a key: not opened again at every run, and dropped and counted
// once a refresh that began after its arrival has ended without making it open.
TEST_F(ArrivalOrderTest, AnEntryFailingItsChecksIsHeldUntilARefreshThatBeganAfterIt) {
    Log_Capture log;
    const auto tries = [&] {
        return log.count("Incoming_Service", "Received message whose 'to' is not the identity holding the key");
    };
    const auto alice_sign = m.own_key(a, Key_Usage::IDENTITY_SIGN);
    const auto bob_encrypt = m.own_key(b, Key_Usage::IDENTITY_ENCRYPT);
    api::Message copy = lib::messages::make_outgoing_message(api::MessageId(), m.chat, a.id, {"carol-id", "dc1.test"},
                                                             "device", false, 4);
    api::MessageContent content = lib::messages::make_message_content(copy, "chat message");
    api::ChatMessageExtraContent extra;
    extra.set_message_text("misaddressed");
    content.mutable_extra_content()->PackFrom(extra);
    auto [sealed, error] = lib::messages::seal_message_content(
        content, alice_sign, ckeys::Public_Key{bob_encrypt.public_key, Key_Usage::IDENTITY_ENCRYPT});
    ASSERT_FALSE(error);
    auto reply = std::make_shared<api::GetInboxUpdatesReply>();
    api::InboxUpdate& update = *reply->add_updates();
    update.mutable_id()->set_message_id("misaddressed-1");
    update.set_content(sealed);
    update.set_timestamp(10);
    update.set_receive_state(api::NOT_RECEIVED);
    EXPECT_EQ(run([&](auto done) { inbox().do_handle_inbox_updates(reply, done); }), 0);
    EXPECT_EQ(process(), 0);
    EXPECT_EQ(b.count_rows("Pending_Incoming_Messages"), 1);
    EXPECT_EQ(b.count_rows("Pending_Incoming_Held"), 1);
    const size_t after_arrival = tries();
    ASSERT_GE(after_arrival, 1u);

    // Runs without a key change do not open it again.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(process(), 0);
    EXPECT_EQ(tries(), after_arrival);
    // Refreshes ending once after its arrival began before it: still held, still unopened.
    now += std::chrono::seconds(1);
    refreshes_end();
    EXPECT_EQ(process(), 0);
    EXPECT_EQ(tries(), after_arrival);
    EXPECT_EQ(b.count_rows("Pending_Incoming_Messages"), 1);
    EXPECT_EQ(b.on_worker([&] { return inbox().drops().not_opened; }), 0u);

    now += std::chrono::seconds(1);
    refreshes_end();  // these began after its arrival and brought nothing that opens it
    EXPECT_EQ(process(), 0);
    EXPECT_EQ(tries(), after_arrival + 1);
    EXPECT_EQ(b.count_rows("Pending_Incoming_Messages"), 0);
    EXPECT_EQ(b.count_rows("Pending_Incoming_Held"), 0);
    EXPECT_EQ(b.on_worker([&] { return inbox().drops().not_opened; }), 1u);
    EXPECT_FALSE(shown("misaddressed"));
}

// A back end that always has more pages does not hold the worker: a run reads a bounded number
// of pages and the next run goes on.
TEST_F(ArrivalOrderTest, AnInboxRunReadsABoundedNumberOfPages) {
    messenger_peer::Fault endless;
    endless.always_more = true;
    m.w.peer.set_fault("getInboxUpdates", endless);
    for (int run = 1; run <= 2; ++run) {
        const size_t before = m.w.peer.count("getInboxUpdates");
        EXPECT_EQ(fetch(), 0);
        EXPECT_EQ(m.w.peer.count("getInboxUpdates") - before, static_cast<size_t>(Incoming_Service::kMaxPagesPerRun));
    }
    m.w.peer.clear_faults();
}

TEST_F(ArrivalOrderTest, PushNoticesAreRouted) {
    auto push = [&](api::NotificationType type, const google::protobuf::Message* extra = nullptr) {
        api::NotifyPriority notice;
        notice.set_notify_type(type);
        if (extra) notice.mutable_extra_content()->PackFrom(*extra);
        auto reply = b.command(std::make_shared<lib::External_Message_Push_Update>(notice));
        const auto* empty = dynamic_cast<const lib::External_Message_Empty*>(reply.get());
        return empty ? empty->error.value() : -1;
    };
    ASSERT_EQ(m.send(a, a.id, m.chat, "pushed"), 0);
    m.flush(a);
    EXPECT_EQ(push(api::MESSAGE), 0);
    EXPECT_TRUE(shown("pushed"));
    api::ChatMessageExtraContent not_a_presence;
    EXPECT_EQ(push(api::PRESENCE, &not_a_presence), 1001);
    EXPECT_EQ(push(static_cast<api::NotificationType>(6)), 1000);
    EXPECT_EQ(push(static_cast<api::NotificationType>(99)), 1000);
    EXPECT_EQ(push(api::CHATS), 0);
}

}  // namespace
}  // namespace messenger_test
