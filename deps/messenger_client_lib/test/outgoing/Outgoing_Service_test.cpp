#include <gtest/gtest.h>

#include "../services/Two_Clients.h"
#include "../support/Log_Capture.h"
#include "../support/Scripted_Channel.h"
#include "outgoing/Outgoing_Messages.h"
#include "outgoing/Outgoing_Service.h"

#include "chats/Chats_Dao.h"
#include "outgoing.pb.h"

namespace messenger_test {
namespace {

using lib::outgoing::Outgoing_Service;

template <typename F>
bool eventually(F done) {
    const auto end = std::chrono::steady_clock::now() + kHangBound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

struct Hand_Timer final : lib::account::Periodic_Timer {
    void start() override { running = true; }
    void stop() override { running = false; }
    void set_interval(int64_t ms) override { interval = ms; }
    bool running = false;
    int64_t interval = 0;
    std::function<void()> callback;
};

api::SendMessageRequest message(const std::string& id, int copies = 1) {
    api::SendMessageRequest request;
    for (int i = 0; i < copies; ++i) {
        auto* m = request.add_message();
        m->mutable_id()->set_message_id(id);
        m->mutable_envelope()->mutable_to()->set_identity("bob-id");
        m->mutable_envelope()->mutable_chat()->set_id("chat-1");
        m->mutable_envelope()->mutable_chat()->set_datacenter("dc1.test");
        m->set_content("sealed " + id + " " + std::to_string(i));
    }
    return request;
}

class OutgoingServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        w.a.customise = [this](lib::Client_Root& root, std::vector<lib::Service_Entry>& list) {
            root.set_rpc_wrapper([this, io = root.io_context()](std::unique_ptr<lib::IRpc> real) {
                return std::make_unique<Scripted_Channel>(std::move(real), io, channel_);
            });
            for (auto& entry : list) {
                if (entry.kind != lib::Service_Kind::OUTGOING) continue;
                dynamic_cast<Outgoing_Service&>(*entry.service)
                    .set_timer_factory([this](int64_t interval, std::function<void()> callback) {
                        auto timer = std::make_unique<Hand_Timer>();
                        timer->interval = interval;
                        timer->callback = std::move(callback);
                        timers_[timers_.size()] = timer.get();  // send, resend, receive states
                        return std::unique_ptr<lib::account::Periodic_Timer>(std::move(timer));
                    });
            }
        };
        w.a.open();
        ASSERT_EQ(w.a.login(), 0);
        idle();
    }
    Outgoing_Service& outbox() {
        return dynamic_cast<Outgoing_Service&>(w.a.root().get_service(lib::Service_Kind::OUTGOING));
    }
    Hand_Timer& send_timer() { return *timers_.at(0); }
    Hand_Timer& resend_timer() { return *timers_.at(1); }
    Hand_Timer& receive_timer() { return *timers_.at(2); }
    // Waits until no batch is in flight.
    void idle() {
        ASSERT_TRUE(eventually([&] { return !w.a.on_worker([&] { return outbox().sending_messages(); }); }));
    }
    // One trigger of the outbox, waited for to its end.
    void trigger() {
        w.a.on_worker([&] {
            outbox().flush_messages();
            return 0;
        });
        idle();
    }
    // The resend timer's run, waited for to its end.
    void fire_resend_timer() {
        w.a.on_worker([&] {
            resend_timer().callback();
            return 0;
        });
        idle();
    }
    int queue(const api::SendMessageRequest& request) {
        return w.a.on_worker([&] { return outbox().queue_message(request).value(); });
    }
    std::vector<api::SendMessageRequest> sent() {
        std::vector<api::SendMessageRequest> out;
        for (const auto& call : w.peer.calls()) {
            if (call.method != "sendMessage") continue;
            out.emplace_back();
            out.back().ParseFromString(call.request);
        }
        return out;
    }
    std::vector<std::pair<std::string, int>> state_events() {
        std::vector<std::pair<std::string, int>> out;
        for (const auto& e : w.a.events_of<lib::External_Message_UI_Chat_Message_Send_State_Update>(
                 "message_send_state_update")) {
            EXPECT_EQ(e->chat, (lib::chat::Id{"chat-1", "dc1.test"}));
            out.emplace_back(e->message_id, e->send_state);
        }
        return out;
    }

    // The own chat event of a message, stored as not yet sent (send state 1).
    void store_own_event(const std::string& id, int64_t order) {
        lib::chats::Chat_Event event;
        event.chat_id = {"chat-1", "dc1.test"};
        event.from_identity = w.a.id;
        event.to_identity = w.a.id;
        event.message_order = order;
        event.message_id = {id};
        event.receive_state = lib::message::NOT_RECEIVED;
        event.content = lib::chats::Chat_Message_Content{"text " + id, 1, false};
        EXPECT_FALSE(w.a.on_worker([&] { return w.a.chats().dao().store_received_message(event, order); }));
        EXPECT_TRUE(w.a.execute("UPDATE Chat_Events SET send_state = 1 WHERE message_id = '" + id + "'"));
        EXPECT_EQ(send_state(id), 1);
    }
    int32_t send_state(const std::string& id) {
        return w.a.on_worker([&] {
            auto [error, event] = w.a.chats().dao().get_event(lib::message::Id{id});
            EXPECT_FALSE(error) << id;
            const auto* content = std::get_if<lib::chats::Chat_Message_Content>(&event.content);
            return content ? content->send_state : -1;
        });
    }

    Two_Clients w;
    std::map<size_t, Hand_Timer*> timers_;
    // Ends the next sendMessage calls as a test says; the others reach the peer.
    std::shared_ptr<Channel_Script> channel_ = std::make_shared<Channel_Script>();
};

TEST_F(OutgoingServiceTest, QueuedMessagesGoOutInOneBatchAndAreAnnounced) {
    EXPECT_EQ(queue(api::SendMessageRequest()), 1001);
    api::SendMessageRequest big = message("big");
    big.mutable_message(0)->set_content(std::string(9001, 'x'));
    EXPECT_EQ(queue(big), 1004);
    EXPECT_FALSE(w.a.on_worker([&] { return send_timer().running; }));

    for (int i = 0; i < 10; ++i) ASSERT_EQ(queue(message("m" + std::to_string(i), 2)), 0);
    EXPECT_TRUE(w.a.on_worker([&] { return send_timer().running; }));
    w.a.on_worker([&] { send_timer().callback(); return 0; });
    idle();
    const auto batches = sent();
    ASSERT_EQ(batches.size(), 1u);
    ASSERT_EQ(batches[0].message_size(), 20);
    EXPECT_EQ(batches[0].message(0).id().message_id(), "m0");
    EXPECT_EQ(batches[0].message(19).id().message_id(), "m9");
    const auto events = state_events();
    ASSERT_EQ(events.size(), 10u);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(events[i], std::make_pair("m" + std::to_string(i), 2));
    EXPECT_EQ(w.a.count_rows("Messages_To_Send"), 0);
}

// The send timer's wait is what a message written to an idle outbox spends before it leaves: a
// moment, not most of the time from the send to the recipient's screen. What is written while a
// batch that took all that waited is in flight gathers for one more such wait after its reply;
// a backlog goes on at once (the batches of fifty below).
TEST_F(OutgoingServiceTest, AMessageAtAnIdleOutboxWaitsAMomentAndOnesWrittenDuringABatchGatherAfterIt) {
    ASSERT_EQ(queue(message("first", 2)), 0);
    EXPECT_TRUE(w.a.on_worker([&] { return send_timer().running; }));
    EXPECT_LE(w.a.on_worker([&] { return send_timer().interval; }), 50);
    // The batch leaves and, while it is in flight (its reply is handled on this same thread, so
    // not before this task ends), two more are written.
    w.a.on_worker([&] {
        send_timer().callback();
        EXPECT_TRUE(outbox().sending_messages());
        EXPECT_EQ(outbox().queue_message(message("second")).value(), 0);
        EXPECT_EQ(outbox().queue_message(message("third")).value(), 0);
        return 0;
    });
    idle();
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_TRUE(w.a.on_worker([&] { return send_timer().running; }));
    EXPECT_EQ(w.a.count_rows("Messages_To_Send"), 2);
    w.a.on_worker([&] { send_timer().callback(); return 0; });
    idle();
    const auto batches = sent();
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[0].message_size(), 2);
    ASSERT_EQ(batches[1].message_size(), 2);
    EXPECT_EQ(batches[1].message(0).id().message_id(), "second");
    EXPECT_EQ(batches[1].message(1).id().message_id(), "third");
    EXPECT_EQ(w.a.count_rows("Messages_To_Send"), 0);
}

TEST_F(OutgoingServiceTest, WaitingRowsGoOutInBatchesOfFifty) {
    w.a.on_worker([&] {
        for (int i = 0; i < 120; ++i) EXPECT_FALSE(outbox().dao().store_message_to_send(message("m" + std::to_string(i))));
        return 0;
    });
    trigger();
    const auto batches = sent();
    ASSERT_EQ(batches.size(), 3u);
    EXPECT_EQ(batches[0].message_size(), 50);
    EXPECT_EQ(batches[1].message_size(), 50);
    EXPECT_EQ(batches[2].message_size(), 20);
    EXPECT_EQ(batches[2].message(19).id().message_id(), "m119");
    EXPECT_EQ(w.a.count_rows("Messages_To_Send"), 0);
}

TEST_F(OutgoingServiceTest, TimeoutsAndAntiFloodWaits) {
    Log_Capture log;
    ASSERT_EQ(queue(message("m")), 0);
    // Two timeouts: one immediate resend, then the attempt ends with the row kept.
    messenger_peer::Fault timeout;
    timeout.reject_code = 4;
    timeout.times = 2;
    w.peer.set_fault("sendMessage", timeout);
    trigger();
    EXPECT_EQ(w.peer.count("sendMessage"), 2u);
    EXPECT_EQ(w.a.count_rows("Messages_To_Send"), 1);

    const struct {
        std::string text;
        bool resend;
        int64_t interval_ms;
    } refusals[] = {
        {"Spamming:RETRY=30", true, 30000},
        {"no wait given", true, 10000},
        {"Spamming:RETRY=2147483647", true, 3600000},
        // No wait of a second or more: the shortest one.
        {"Spamming:RETRY=0", true, 1000},
        {"Spamming:RETRY=-5", true, 1000},
    };
    for (const auto& refusal : refusals) {
        messenger_peer::Fault flood;
        flood.reject_code = 8;
        flood.reject_message = refusal.text;
        flood.times = 1;
        w.peer.set_fault("sendMessage", flood);
        trigger();
        EXPECT_EQ(w.a.on_worker([&] { return resend_timer().running; }), refusal.resend) << refusal.text;
        if (refusal.resend) {
            EXPECT_EQ(w.a.on_worker([&] { return resend_timer().interval; }), refusal.interval_ms) << refusal.text;
        }
        EXPECT_EQ(w.a.count_rows("Messages_To_Send"), 1);
    }
    EXPECT_EQ(log.count("", "Resending message in 30 seconds"), 1u);
    EXPECT_EQ(log.count("", "Resending message in 3600 seconds"), 1u);
    trigger();
    EXPECT_EQ(w.a.count_rows("Messages_To_Send"), 0);
}

// A refused message holds nothing back: the message behind it goes out in the same run, and
// the resend timer alone (waiting longer each time) brings the refused one to its fifth refusal.
TEST_F(OutgoingServiceTest, RefusedSingleMessageIsDroppedAtTheFifthRefusal) {
    Log_Capture log;
    for (int code : {3, 6, 9}) {
        SCOPED_TRACE(code);
        w.a.clear_events();
        const std::string id = "refused-" + std::to_string(code);
        const std::string next = "next-" + std::to_string(code);
        messenger_peer::Fault refuse;
        refuse.reject_code = code;
        refuse.message_ids = {id};
        w.peer.set_fault("sendMessage", refuse);
        store_own_event(id, 2 * code);
        store_own_event(next, 2 * code + 1);
        ASSERT_EQ(queue(message(id, 2)), 0);
        ASSERT_EQ(queue(message(next)), 0);
        // The batch of both is split; the refused head is held and the other goes out.
        trigger();
        EXPECT_EQ(w.a.count_rows("Messages_To_Send"), 1);
        EXPECT_EQ(state_events(), (std::vector<std::pair<std::string, int>>{{next, 2}}));
        EXPECT_EQ(send_state(next), 2);
        for (int64_t wait_ms : {10000, 20000, 40000, 80000}) {
            ASSERT_TRUE(w.a.on_worker([&] { return resend_timer().running; })) << wait_ms;
            EXPECT_EQ(w.a.on_worker([&] { return resend_timer().interval; }), wait_ms);
            EXPECT_EQ(w.a.count_rows("Messages_To_Send"), 1);
            // A flush in between (a new message) leaves the held one to the timer.
            trigger();
            fire_resend_timer();
        }
        // The fifth refusal dropped it.
        EXPECT_EQ(w.a.count_rows("Messages_To_Send"), 0);
        EXPECT_EQ(state_events(), (std::vector<std::pair<std::string, int>>{{next, 2}, {id, 1}}));
        EXPECT_EQ(send_state(id), 1);
        EXPECT_EQ(log.count("", "message_id=" + id), 1u);
        EXPECT_EQ(w.peer.count("sendMessage", "rejected"), static_cast<size_t>(6 * (code == 3 ? 1 : code == 6 ? 2 : 3)));
        w.peer.clear_faults();
    }
}

TEST_F(OutgoingServiceTest, RefusedBatchIsSplitAndTheOthersGoOut) {
    w.a.on_worker([&] {
        for (const char* id : {"a", "b", "c"}) EXPECT_FALSE(outbox().dao().store_message_to_send(message(id)));
        return 0;
    });
    messenger_peer::Fault refuse;
    refuse.reject_code = 9;
    refuse.times = 1;
    w.peer.set_fault("sendMessage", refuse);
    trigger();
    const auto batches = sent();
    ASSERT_EQ(batches.size(), 4u);
    EXPECT_EQ(batches[0].message_size(), 3);
    for (size_t i = 1; i < 4; ++i) EXPECT_EQ(batches[i].message_size(), 1);
    EXPECT_EQ(batches[3].message(0).id().message_id(), "c");
    EXPECT_EQ(w.a.count_rows("Messages_To_Send"), 0);
    EXPECT_EQ(state_events().size(), 3u);
}

TEST_F(OutgoingServiceTest, OtherFailuresNeverCountAndTheMessageGoesOutLater) {
    // gRPC codes giving 2001, 2003, 2005, 2010 (INTERNAL, UNKNOWN, UNIMPLEMENTED) and 2012.
    const int codes[] = {14, 7, 4, 13, 2, 8, 12};
    for (int code : codes) {
        SCOPED_TRACE(code);
        messenger_peer::Fault fail;
        fail.reject_code = code;
        w.peer.set_fault("sendMessage", fail);
        ASSERT_EQ(queue(message("kept-" + std::to_string(code))), 0);
        for (int i = 0; i < 6; ++i) trigger();
        EXPECT_EQ(w.a.count_rows("Messages_To_Send"), 1);
        w.peer.clear_faults();
        trigger();
        EXPECT_EQ(w.a.count_rows("Messages_To_Send"), 0);
    }
    // A failed re-login ends the call with 2009 from the queue, not from the back end.
    messenger_peer::Fault login;
    login.reject_code = 9;
    w.peer.set_fault("login", login);
    w.peer.expire_tokens();
    ASSERT_EQ(queue(message("relogin")), 0);
    for (int i = 0; i < 6; ++i) trigger();
    EXPECT_EQ(w.a.count_rows("Messages_To_Send"), 1);
    w.peer.clear_faults();
    trigger();
    EXPECT_EQ(w.a.count_rows("Messages_To_Send"), 0);
}

// The refusals counted and the rows held are the session's: after a logout the next login's
// first flush sends the held row again, and its count starts anew.
TEST_F(OutgoingServiceTest, ALogoutEndsTheCountsAndTheHeldRows) {
    messenger_peer::Fault refuse;
    refuse.reject_code = 3;
    refuse.message_ids = {"held"};
    w.peer.set_fault("sendMessage", refuse);
    store_own_event("held", 1);
    ASSERT_EQ(queue(message("held")), 0);
    trigger();
    fire_resend_timer();
    fire_resend_timer();  // refused three times, held for the timer
    ASSERT_EQ(w.peer.count("sendMessage", "rejected"), 3u);
    trigger();
    ASSERT_EQ(w.peer.count("sendMessage", "rejected"), 3u);  // held: a flush leaves it alone

    const auto logout_reply = w.a.command(std::make_shared<lib::External_Message_Logout>());
    const auto* logged_out = dynamic_cast<const lib::External_Message_Empty*>(logout_reply.get());
    ASSERT_TRUE(logged_out && !logged_out->error);
    ASSERT_EQ(w.a.login(), 0);
    idle();
    // The login's own flush sent it again.
    EXPECT_EQ(w.peer.count("sendMessage", "rejected"), 4u);
    EXPECT_EQ(w.a.count_rows("Messages_To_Send"), 1);
    // Four refusals more before the fifth of this session drops it.
    for (int i = 0; i < 3; ++i) fire_resend_timer();
    EXPECT_EQ(w.a.count_rows("Messages_To_Send"), 1);
    fire_resend_timer();
    EXPECT_EQ(w.a.count_rows("Messages_To_Send"), 0);
    EXPECT_EQ(w.peer.count("sendMessage", "rejected"), 8u);
    w.peer.clear_faults();
}

TEST_F(OutgoingServiceTest, CallsEndedByTheChannelItselfNeverCount) {
    // 1100: the queue failed at shut-down; 1001: the channel was not running; 1002: an exception.
    // None carries a status from the back end. The last row is the yardstick: a refusal the back
    // end gave (INVALID_ARGUMENT) drops the message at the fifth.
    const struct {
        Call_Ending ending;
        bool kept;
    } cases[] = {
        {{1100, -1}, true},
        {{1001, -1}, true},
        {{1002, -1}, true},
        {{2010, 3}, false},
    };
    int64_t order = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ending.client_error);
        w.a.clear_events();
        const std::string id = "ended-" + std::to_string(c.ending.client_error);
        store_own_event(id, ++order);
        ASSERT_EQ(queue(message(id)), 0);
        const size_t peer_calls = w.peer.count("sendMessage");
        const int ended = channel_->ended();
        channel_->end_calls(c.ending, 6);
        // A refused message waits for the resend timer; the others go out at every flush.
        trigger();
        for (int i = 1; i < 6; ++i) c.kept ? trigger() : fire_resend_timer();
        channel_->clear();
        EXPECT_EQ(w.peer.count("sendMessage"), peer_calls);
        if (!c.kept) {
            EXPECT_EQ(channel_->ended() - ended, 5);
            EXPECT_EQ(w.a.count_rows("Messages_To_Send"), 0);
            EXPECT_EQ(state_events(), (std::vector<std::pair<std::string, int>>{{id, 1}}));
            EXPECT_EQ(send_state(id), 1);
            continue;
        }
        EXPECT_EQ(channel_->ended() - ended, 6);
        EXPECT_EQ(w.a.count_rows("Messages_To_Send"), 1);
        EXPECT_TRUE(state_events().empty());
        EXPECT_EQ(send_state(id), 1);
        trigger();  // the peer accepts
        EXPECT_EQ(w.peer.count("sendMessage"), peer_calls + 1);
        EXPECT_EQ(w.a.count_rows("Messages_To_Send"), 0);
        EXPECT_EQ(state_events(), (std::vector<std::pair<std::string, int>>{{id, 2}}));
        EXPECT_EQ(send_state(id), 2);
    }
}

TEST_F(OutgoingServiceTest, BatchInFlightAtLogoutIsNotLost) {
    messenger_peer::Fault slow;
    slow.delay = 3s;  // the call is still in flight when the logout starts
    slow.times = 1;
    w.peer.set_fault("sendMessage", slow);
    ASSERT_EQ(queue(message("cut")), 0);
    w.a.on_worker([&] {
        outbox().flush_messages();
        return 0;
    });
    const auto reply = w.a.command(std::make_shared<lib::External_Message_Logout>());
    const auto* out = dynamic_cast<const lib::External_Message_Empty*>(reply.get());
    ASSERT_NE(out, nullptr);
    EXPECT_FALSE(out->error);
    // Sent before or after the next login, never lost and never left behind.
    ASSERT_EQ(w.a.login(), 0);
    ASSERT_TRUE(eventually([&] { return w.a.count_rows("Messages_To_Send") == 0; }));
    EXPECT_EQ(state_events().back(), std::make_pair(std::string("cut"), 2));
}

TEST_F(OutgoingServiceTest, ReceiveStatesGoOutInBatchesAndRaisedOnesStay) {
    std::vector<api::ReceiveStateUpdate> updates;
    for (int i = 0; i < 60; ++i) {
        api::ReceiveStateUpdate u;
        u.mutable_id()->set_message_id("r" + std::to_string(i));
        u.set_new_receive_state(api::RECEIVED);
        u.set_timestamp(i);
        updates.push_back(u);
    }
    EXPECT_EQ(w.a.on_worker([&] { return outbox().queue_receive_state_updates(updates).value(); }), 0);
    EXPECT_TRUE(w.a.on_worker([&] { return receive_timer().running; }));
    w.a.on_worker([&] { receive_timer().callback(); return 0; });
    ASSERT_TRUE(eventually([&] { return w.a.count_rows("Message_Receive_States") == 0; }));
    ASSERT_TRUE(w.peer.wait_for_calls("updateInboxReceiveStates", 2));
    std::vector<size_t> sizes;
    for (const auto& call : w.peer.calls()) {
        if (call.method != "updateInboxReceiveStates") continue;
        api::UpdateInboxReceiveStatesRequest r;
        r.ParseFromString(call.request);
        sizes.push_back(static_cast<size_t>(r.updates_size()));
    }
    EXPECT_EQ(sizes, (std::vector<size_t>{50, 10}));
}

}  // namespace
}  // namespace messenger_test
