// Grouped writes: a message's outbox row, confirmation rows and own event are stored together or
// not at all, and an inbox page's processing is rolled back whole when one of its writes fails,
// showing nothing, so the entry is processed again, once, when the fault is gone. Faults are made
// with a temporary trigger that refuses inserts into one table (RAISE ABORT ends the statement,
// RAISE ROLLBACK the whole transaction, as an I/O error may).
#include <gtest/gtest.h>

#include "Messaging_World.h"
#include "incoming/Incoming_Service.h"

namespace messenger_test {
namespace {

std::string refuse_inserts(const std::string& table, const std::string& how) {
    return "CREATE TEMP TRIGGER refuse_insert BEFORE INSERT ON main." + table + " BEGIN SELECT RAISE(" + how +
           ", 'refused'); END";
}
constexpr const char* kAllowInserts = "DROP TRIGGER temp.refuse_insert";

class WriteGroupTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(m.start());
        // The inbox's retry timer is not left to run on its own here.
        b.on_worker([&] {
            b.incoming->set_retry_timer_factory([](int64_t, std::function<void()>) {
                return std::unique_ptr<lib::account::Periodic_Timer>(std::make_unique<Idle_Timer>());
            });
            return 0;
        });
    }
    int fetch() { return b.run([&](auto done) { b.incoming->do_get_inbox_updates(done); }).value(); }
    size_t shown_at_b(const std::string& text) {
        size_t count = 0;
        for (const auto& event : m.new_events(b)) {
            const auto* content = std::get_if<lib::chats::Chat_Message_Content>(&event.content);
            if (content && content->text == text) ++count;
        }
        return count;
    }
    int stored_at_b(const std::string& text) {
        return b.count_rows("Chat_Events WHERE type = 1 AND message = '" + text + "'");
    }

    Messaging_World m;
    Client& a = m.w.a;
    Client& b = m.w.b;
};

TEST_F(WriteGroupTest, AMessageIsStoredWholeOrNotAtAll) {
    for (const char* table : {"Messages_To_Send", "Message_Confirmations", "Chat_Events"}) {
        SCOPED_TRACE(table);
        a.clear_events();
        const int outbox = a.count_rows("Messages_To_Send");
        const int confirmations = a.count_rows("Message_Confirmations");
        const int events = a.count_rows("Chat_Events WHERE type = 1");
        ASSERT_TRUE(a.execute(refuse_inserts(table, "ABORT")));
        EXPECT_NE(m.send(a, a.id, m.chat, std::string("refused at ") + table), 0);
        ASSERT_TRUE(a.execute(kAllowInserts));
        EXPECT_EQ(a.count_rows("Messages_To_Send"), outbox);
        EXPECT_EQ(a.count_rows("Message_Confirmations"), confirmations);
        EXPECT_EQ(a.count_rows("Chat_Events WHERE type = 1"), events);
        EXPECT_TRUE(m.new_events(a).empty());

        EXPECT_EQ(m.send(a, a.id, m.chat, std::string("after ") + table), 0);
        EXPECT_EQ(a.count_rows("Messages_To_Send"), outbox + 1);
        EXPECT_EQ(a.count_rows("Message_Confirmations"), confirmations + 1);
        EXPECT_EQ(a.count_rows("Chat_Events WHERE type = 1"), events + 1);
        EXPECT_EQ(m.new_events(a).size(), 1u);
    }
}

// The receipt to send is the last write of a processing: refusing it must undo the chat event
// written before it in the same run.
TEST_F(WriteGroupTest, AFailureMidRunRollsBackTheRunAndTheEntryIsProcessedAgain) {
    struct Case {
        const char* how;
        int pending_after_failure;  // ABORT keeps the fetched page; ROLLBACK loses it, the server has it
    };
    int round = 0;
    for (const Case& c : {Case{"ABORT", 1}, Case{"ROLLBACK", 0}}) {
        SCOPED_TRACE(c.how);
        const std::string text = "mid-run " + std::to_string(++round);
        ASSERT_EQ(m.send(a, a.id, m.chat, text), 0);
        m.flush(a);
        b.clear_events();
        const int receipts = b.count_rows("Message_Receive_States");

        ASSERT_TRUE(b.execute(refuse_inserts("Message_Receive_States", c.how)));
        EXPECT_NE(fetch(), 0);
        EXPECT_EQ(stored_at_b(text), 0);
        EXPECT_EQ(shown_at_b(text), 0u);
        EXPECT_EQ(b.count_rows("Pending_Incoming_Messages"), c.pending_after_failure);
        EXPECT_EQ(b.count_rows("Message_Receive_States"), receipts);

        ASSERT_TRUE(b.execute(kAllowInserts));
        EXPECT_EQ(fetch(), 0);
        EXPECT_EQ(stored_at_b(text), 1);
        EXPECT_EQ(shown_at_b(text), 1u);
        EXPECT_EQ(b.count_rows("Pending_Incoming_Messages"), 0);
        EXPECT_EQ(b.count_rows("Message_Receive_States"), receipts + 1);
    }
}

}  // namespace
}  // namespace messenger_test
