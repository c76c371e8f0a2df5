// The order of a chat: an own message stands at the local clock until its own copy comes back
// with the back end's time; once both sides have read their inboxes to the end, both show the
// back end's order. Meanwhile the sender's own messages keep the order they were sent in.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "../messages/Messaging_World.h"
#include "incoming/Incoming_Service.h"

namespace messenger_test {
namespace {

struct Hand_Timer final : lib::account::Periodic_Timer {
    void start() override {}
    void stop() override {}
    void set_interval(int64_t) override {}
    std::function<void()> callback;
};

class SharedOrderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Alice's outbox timers, kept to be fired by hand (the world's keys stay set up).
        auto world = m.w.a.customise;
        m.w.a.customise = [this, world](lib::Client_Root& root, std::vector<lib::Service_Entry>& list) {
            world(root, list);
            for (auto& entry : list)
                if (entry.kind == lib::Service_Kind::OUTGOING)
                    dynamic_cast<Outgoing_Service&>(*entry.service)
                        .set_timer_factory([this](int64_t, std::function<void()> callback) {
                            auto timer = std::make_unique<Hand_Timer>();
                            timer->callback = std::move(callback);
                            timers_.push_back(timer.get());
                            return std::unique_ptr<lib::account::Periodic_Timer>(std::move(timer));
                        });
        };
        ASSERT_NO_FATAL_FAILURE(m.start());
    }
    void fetch(Client& c) {
        ASSERT_EQ(c.run([&](auto done) { c.incoming->do_get_inbox_updates(done); }).value(), 0) << c.user;
    }
    // The chat's texts at `c` in index order.
    std::vector<std::string> texts(Client& c) {
        std::vector<std::string> out;
        for (const auto& e : c.messages_of(m.chat)) out.push_back(std::get<lib::chats::Chat_Message_Content>(e.content).text);
        return out;
    }
    // The clock moves on: what is filed next gets a later time than what was made so far.
    static void tick() { std::this_thread::sleep_for(std::chrono::milliseconds(2)); }

    Messaging_World m;
    std::vector<Hand_Timer*> timers_;  // alice's worker only: send, resend, receive
};

using Texts = std::vector<std::string>;

TEST_F(SharedOrderTest, BothSidesEndInTheBackEndsOrder) {
    Client& a = m.w.a;
    Client& b = m.w.b;
    ASSERT_EQ(m.send(a, a.id, m.chat, "a1"), 0);
    ASSERT_EQ(m.send(b, b.id, m.chat, "b1"), 0);
    tick();
    ASSERT_NO_FATAL_FAILURE(m.flush(b));  // b1 is filed first,
    ASSERT_NO_FATAL_FAILURE(fetch(a));
    tick();
    ASSERT_NO_FATAL_FAILURE(m.flush(a));  // a1 after it, though made before it
    ASSERT_NO_FATAL_FAILURE(fetch(b));
    EXPECT_EQ(texts(b), (Texts{"b1", "a1"}));
    // Both outboxes are empty and every message is at both sides, but a1's own copy is still
    // away: alice shows it at the time she made it.
    EXPECT_EQ(a.count_rows("Messages_To_Send"), 0);
    EXPECT_EQ(texts(a), (Texts{"a1", "b1"}));
    ASSERT_NO_FATAL_FAILURE(fetch(a));
    EXPECT_EQ(texts(a), (Texts{"b1", "a1"}));
}

TEST_F(SharedOrderTest, AnOwnMessageBackFromTheBackEndDoesNotPassTheOwnOnesSentAfterIt) {
    Client& a = m.w.a;
    Client& b = m.w.b;
    ASSERT_EQ(m.send(a, a.id, m.chat, "a1"), 0);
    ASSERT_EQ(m.send(a, a.id, m.chat, "a2"), 0);
    const auto queued = m.queued(a);
    ASSERT_EQ(queued.message_size(), 4);  // a copy for bob and one for alice, each
    const std::string a2 = queued.message(3).id().message_id();
    tick();
    // a1 is filed now, a2 only later: the back end refuses it for a while.
    messenger_peer::Fault refuse;
    refuse.reject_code = 3;
    refuse.times = 2;  // the batch of both, then a2 alone
    refuse.message_ids = {a2};
    m.w.peer.set_fault("sendMessage", refuse);
    ASSERT_NO_FATAL_FAILURE(m.flush(a));
    ASSERT_EQ(a.count_rows("Messages_To_Send"), 1);
    ASSERT_NO_FATAL_FAILURE(fetch(a));  // a1's own copy, later than a2 was made
    EXPECT_EQ(texts(a), (Texts{"a1", "a2"}));
    ASSERT_EQ(m.send(b, b.id, m.chat, "b1"), 0);
    ASSERT_NO_FATAL_FAILURE(m.flush(b));
    ASSERT_NO_FATAL_FAILURE(fetch(a));
    EXPECT_EQ(texts(a), (Texts{"a1", "a2", "b1"}));  // a2 still waits for its time

    tick();
    a.on_worker([&] {
        timers_.at(1)->callback();  // the resend timer
        return 0;
    });
    ASSERT_TRUE(eventually([&] { return a.count_rows("Messages_To_Send") == 0; }));
    ASSERT_NO_FATAL_FAILURE(fetch(a));
    ASSERT_NO_FATAL_FAILURE(fetch(b));
    EXPECT_EQ(texts(a), (Texts{"a1", "b1", "a2"}));
    EXPECT_EQ(texts(b), texts(a));
}

}  // namespace
}  // namespace messenger_test
