// A call lost at the end of a conversation is tried again without any new traffic: the outbox's
// resend timer after a failed send of either queue, the inbox's retry timer after a failed run.
#include <gtest/gtest.h>

#include "../messages/Messaging_World.h"
#include "incoming/Incoming_Service.h"

namespace messenger_test {
namespace {

// Starts and stops no clock of its own: start() and stop() flip a flag the tests read, and the
// stored callback runs just when a test calls it. A retry seen in a test is therefore caused by
// that test firing the timer, not by time passing.
struct Hand_Timer final : lib::account::Periodic_Timer {
    void start() override { running = true; }
    void stop() override { running = false; }
    void set_interval(int64_t ms) override { interval = ms; }
    bool running = false;
    int64_t interval = 0;
    std::function<void()> callback;
};

// Records the timers a service makes, in order.
struct Hand_Timers {
    lib::account::Periodic_Timer_Factory factory() {
        return [this](int64_t interval, std::function<void()> callback) {
            auto timer = std::make_unique<Hand_Timer>();
            timer->interval = interval;
            timer->callback = std::move(callback);
            // The raw pointer has to be noted before the move below, which leaves `timer` empty.
            // The service owns the timer from then on, so an entry in `made` is valid only while
            // the service keeps that timer.
            made.push_back(timer.get());
            return std::unique_ptr<lib::account::Periodic_Timer>(std::move(timer));
        };
    }
    std::vector<Hand_Timer*> made;  // worker thread only
};

TEST(LostCallRetry, TheOutboxRetriesBothQueuesAfterAFailure) {
    Messaging_World m;
    Hand_Timers timers;
    m.w.a.customise = [&](lib::Client_Root&, std::vector<lib::Service_Entry>& list) {
        // The factory goes in while the service list is being set up, before start() returns, so
        // the outbox makes its timers through it and `made` fills in a known order.
        for (auto& entry : list)
            if (entry.kind == lib::Service_Kind::OUTGOING)
                dynamic_cast<Outgoing_Service&>(*entry.service).set_timer_factory(timers.factory());
    };
    ASSERT_NO_FATAL_FAILURE(m.start());
    Client& a = m.w.a;
    // Timer state belongs to the worker thread, so both helpers hop onto it; this one brings back
    // a copy of the flag and the interval.
    auto timer = [&](size_t i) { return a.on_worker([&] { return std::make_pair(timers.made.at(i)->running, timers.made.at(i)->interval); }); };
    auto fire = [&](size_t i) {
        a.on_worker([&] {
            timers.made.at(i)->callback();
            return 0;
        });
    };
    // Positions in `made`, which follow the order in which the outbox makes its timers. A changed
    // order there would make the test fire the wrong timer.
    constexpr size_t kSend = 0, kResend = 1, kReceive = 2;

    const struct {
        const char* method;
        const char* table;
        int code;  // gRPC status of the one failure
    } cases[] = {
        {"sendMessage", "Messages_To_Send", 13},
        {"sendMessage", "Messages_To_Send", 4},
        {"updateInboxReceiveStates", "Message_Receive_States", 13},
        {"updateInboxReceiveStates", "Message_Receive_States", 4},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + std::to_string(c.code));
        messenger_peer::Fault fail;
        fail.reject_code = c.code;
        const bool send = std::string(c.method) == "sendMessage";
        fail.times = send && c.code == 4 ? 2 : 1;  // a timed-out batch is resent once at once
        m.w.peer.set_fault(c.method, fail);
        // Earlier cases already called the same method, so the wait below counts from here: with 5
        // calls so far, a timed-out send (code 4) waits for the 7th and the other cases for the
        // 6th.
        const size_t before = m.w.calls(c.method);
        if (send) {
            ASSERT_EQ(m.send(a, a.id, m.chat, "kept " + std::to_string(++n)), 0);
            fire(kSend);
        } else {
            api::ReceiveStateUpdate update;
            update.mutable_id()->set_message_id("r" + std::to_string(++n));
            update.set_new_receive_state(api::READ);
            ASSERT_EQ(a.on_worker([&] { return m.outbox(a).queue_receive_state_update(update).value(); }), 0);
            fire(kReceive);
        }
        ASSERT_TRUE(m.w.peer.wait_for_calls(c.method, before + static_cast<size_t>(fail.times), kHangBound));
        // The peer counts a call before the client has dealt with its failure, so the timer's
        // start is polled for rather than read once.
        ASSERT_TRUE(eventually([&] { return timer(kResend).first; }));
        EXPECT_EQ(timer(kResend).second, 10000);
        // Exactly one row: the failed item is kept, and the previous case's row is gone because
        // that case waited for an empty table.
        EXPECT_EQ(a.count_rows(c.table), 1);
        // Nothing else happens; the resend timer alone sends the row.
        fire(kResend);
        // The fault has used up its `times` by now, so this attempt gets through and the row may
        // leave the table.
        EXPECT_TRUE(eventually([&] { return a.count_rows(c.table) == 0; }));
        EXPECT_FALSE(timer(kResend).first);
    }
}

TEST(LostCallRetry, TheInboxRetriesAFailedRun) {
    Messaging_World m;
    ASSERT_NO_FATAL_FAILURE(m.start());
    Client& a = m.w.a;
    Client& b = m.w.b;
    Hand_Timers timers;
    b.on_worker([&] {
        // Set on a client that is already running, hence on its worker. The check of retry() below
        // needs the timer to exist from here on, idle and at 10000 ms, before any run has failed.
        b.incoming->set_retry_timer_factory(timers.factory());
        return 0;
    });
    auto retry = [&] { return b.on_worker([&] { return std::make_pair(timers.made.at(0)->running, timers.made.at(0)->interval); }); };
    auto shown = [&](const std::string& text) {
        for (const auto& e : m.new_events(b)) {
            // Events of other kinds hold another alternative of the variant; get_if passes over
            // them where std::get would throw.
            const auto* content = std::get_if<lib::chats::Chat_Message_Content>(&e.content);
            if (content && content->text == text) return true;
        }
        return false;
    };
    EXPECT_EQ(retry(), std::make_pair(false, int64_t{10000}));

    ASSERT_EQ(m.send(a, a.id, m.chat, "after a lost fetch"), 0);
    m.flush(a);
    messenger_peer::Fault lost;
    lost.reject_code = 13;
    lost.times = 1;
    m.w.peer.set_fault("getInboxUpdates", lost);
    // Bob's fetch is asked for directly, so the one rejected call is this run's: the error reaches
    // the caller, the message stays unseen and the timer is left running.
    EXPECT_NE(b.run([&](auto done) { b.incoming->do_get_inbox_updates(done); }).value(), 0);
    EXPECT_FALSE(shown("after a lost fetch"));
    EXPECT_TRUE(retry().first);

    b.on_worker([&] {
        timers.made.at(0)->callback();
        return 0;
    });
    EXPECT_TRUE(eventually([&] { return shown("after a lost fetch"); }));
    EXPECT_TRUE(eventually([&] { return !retry().first; }));  // a run that succeeded stops it
}

}  // namespace
}  // namespace messenger_test
