/*
 * Drives the presence service inside a full client that talks to an in-process peer. The start
 * helper puts a recording chats service and a hand-fired heartbeat timer into the client before it
 * logs in, so tests can count visibility calls and trigger heartbeats at will. Requests are
 * checked from the peer's call log, local state through the worker thread, and UI traffic through
 * the client's recorded events. Service state is read on the worker thread because that is where
 * the service changes it.
 */
#include <gtest/gtest.h>

#include "../services/Two_Clients.h"
#include "../support/Log_Capture.h"
#include "messenger_client_lib/src/lib/presence/Presence_Messages.h"
#include "messenger_client_lib/src/lib/presence/Presence_Service.h"

#include "presence_common.pb.h"
#include "presence_service.pb.h"

namespace messenger_test {
namespace {

using lib::presence::Presence;
using lib::presence::Presence_Service;
using lib::presence::Presence_State;

// Polls until `done` holds; the bound only ends a hang.
template <typename F>
bool eventually(F done) {
    // The steady clock keeps the bound independent of changes to the system time.
    const auto end = std::chrono::steady_clock::now() + kHangBound;
    while (!done()) {
        // The deadline is looked at only after the condition has failed, so a condition that holds
        // on the first try succeeds without sleeping.
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Counts the calls the presence service makes when an own identity becomes visible.
struct Recording_Chats final : lib::chats::Chats_Service {
    using Chats_Service::Chats_Service;
    void on_user_did_become_visible() override { ++became_visible; }
    int became_visible = 0;  // worker thread only
};

// The heartbeat on a timer the test fires by hand.
struct Hand_Timer final : lib::account::Periodic_Timer {
    // Starting and stopping only flip a flag. Nothing fires by itself, so a heartbeat happens
    // exactly when a test invokes the callback.
    void start() override { running = true; }
    void stop() override { running = false; }
    bool running = false;
    std::function<void()> callback;
};

class PresenceServiceTest : public ::testing::Test {
protected:
    void start(Client& c) {
        // The hook has to be set before open(), since it alters the service list the client is
        // built with. It replaces the whole chats entry but keeps the presence service and gives
        // it only another timer factory.
        c.customise = [this](lib::Client_Root& root, std::vector<lib::Service_Entry>& list) {
            for (auto& entry : list) {
                if (entry.kind == lib::Service_Kind::CHATS) {
                    auto chats = std::make_unique<Recording_Chats>(root);
                    // The raw pointer is taken before ownership moves into the entry. It stays
                    // usable only as long as the client keeps its services.
                    chats_ = chats.get();
                    entry.service = std::move(chats);
                }
                if (entry.kind == lib::Service_Kind::PRESENCE) {
                    dynamic_cast<Presence_Service&>(*entry.service)
                        .set_heartbeat_timer_factory([this](int64_t interval, std::function<void()> callback) {
                            EXPECT_EQ(interval, 40000);
                            auto timer = std::make_unique<Hand_Timer>();
                            timer->callback = std::move(callback);
                            // As with the chats service, the test keeps a plain pointer while the
                            // presence service owns the timer. If the factory is called again,
                            // timer_ follows the newest timer.
                            timer_ = timer.get();
                            return std::unique_ptr<lib::account::Periodic_Timer>(std::move(timer));
                        });
                }
            }
        };
        c.open();
        ASSERT_EQ(c.login(), 0);
    }
    Presence_Service& presence(Client& c) {
        return dynamic_cast<Presence_Service&>(c.root().get_service(lib::Service_Kind::PRESENCE));
    }
    // The updatePresence requests the peer received, in order.
    std::vector<api::UpdatePresenceRequest> updates() {
        // The list is rebuilt from the peer's whole call log each time, so indexes count from the
        // first update since the peer was created, start-up updates included.
        std::vector<api::UpdatePresenceRequest> out;
        for (const auto& call : w.peer.calls()) {
            if (call.method != "updatePresence") continue;
            out.emplace_back();
            out.back().ParseFromString(call.request);
        }
        return out;
    }
    int visible_calls(Client& c) {
        // The counter has no lock. Reading it on the worker, the thread that writes it, is what
        // makes the read well defined.
        return c.on_worker([&] { return chats_->became_visible; });
    }
    bool heartbeat(Client& c) {
        return c.on_worker([&] { return timer_->running; });
    }

    Two_Clients w;
    // Both pointers are null until start() has run, and starting another client makes them point
    // at that client's objects.
    Recording_Chats* chats_ = nullptr;
    Hand_Timer* timer_ = nullptr;
};

TEST_F(PresenceServiceTest, StartAssertsOwnPresenceStoredOneWinsAndHeartbeatFollowsIt) {
    start(w.a);
    ASSERT_TRUE(w.peer.wait_for_calls("updatePresence", 1));
    auto sent = updates();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].identity_id().identity(), "alice-id");
    EXPECT_EQ(sent[0].presence().state(), api::PRESENCE_STATE_ONLINE);
    // Start-up uses the set-if-not-exists type, while the updates requested later in these tests
    // use the normal type.
    EXPECT_EQ(sent[0].type(), api::UPDATE_PRESENCE_REQUST_TYPE_SET_IF_NOT_EXISTS);
    EXPECT_EQ(sent[0].device_type(), api::PRESENCE_DEVICE_DESKTOP);
    EXPECT_FALSE(sent[0].device_id().device_guid().empty());
    EXPECT_TRUE(heartbeat(w.a));

    // A stored OFFLINE presence overrides the default at the next start; the heartbeat stops.
    Log_Capture log;
    // The row is written past the service, so only a fresh read of the table during on_client_init
    // can pick it up. State 0 is OFFLINE.
    ASSERT_TRUE(w.a.execute("REPLACE INTO Presence VALUES ('alice-id@dc1.test', 0, 'gone')"));
    // Calling on_client_init again on the open client plays the part of the next start.
    EXPECT_FALSE(w.a.run([&](lib::Done_Callback done) { presence(w.a).on_client_init(std::move(done)); }));
    EXPECT_FALSE(heartbeat(w.a));
    // Polling for the log line keeps the checks below from depending on whether the update has
    // finished by the time the initialisation completes.
    ASSERT_TRUE(eventually([&] { return log.count("Presence_Service", "due to client startup") == 1; }));
    sent = updates();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].presence().state(), api::PRESENCE_STATE_OFFLINE);
    EXPECT_EQ(sent[1].presence().custom_message(), "gone");
    EXPECT_EQ(sent[1].type(), api::UPDATE_PRESENCE_REQUST_TYPE_SET_IF_NOT_EXISTS);
    EXPECT_FALSE(heartbeat(w.a));
}

TEST_F(PresenceServiceTest, PageUpdatesLimitsAndBecomingVisible) {
    start(w.a);
    ASSERT_TRUE(w.peer.wait_for_calls("updatePresence", 1));
    // The steps build on each other, so their order matters. A 50-byte message is accepted and a
    // 51-byte one is refused with 1100. The chats service is told only when the state goes from
    // hidden to visible: INVISIBLE to ONLINE and OFFLINE to AWAY each add one call, while ONLINE
    // to DND adds none.
    const struct {
        Presence_State state;
        size_t message_bytes;
        int expected;
        int visible_calls_added;
    } steps[] = {
        {Presence_State::AWAY, 50, 0, 0},
        {Presence_State::AWAY, 51, 1100, 0},
        {Presence_State::INVISIBLE, 0, 0, 0},
        {Presence_State::ONLINE, 0, 0, 1},
        {Presence_State::DND, 0, 0, 0},
        {Presence_State::OFFLINE, 0, 0, 0},
        {Presence_State::AWAY, 0, 0, 1},
    };
    // The baseline is taken after the start-up update has arrived, otherwise that update could be
    // counted as belonging to the first step.
    size_t sent_before = updates().size();
    for (const auto& step : steps) {
        const int before = visible_calls(w.a);
        const Presence wanted{step.state, std::string(step.message_bytes, 'm')};
        EXPECT_EQ(w.a.result_of(std::make_shared<lib::External_Message_Presence_Own_Update>(wanted, w.a.id)),
                  step.expected);
        EXPECT_EQ(visible_calls(w.a) - before, step.visible_calls_added) << static_cast<int>(step.state);
        const auto sent = updates();
        // A step refused for its length must not reach the peer, so the number of requests stays
        // put and the baseline is left alone.
        if (step.expected != 0) {
            EXPECT_EQ(sent.size(), sent_before);
            continue;
        }
        ASSERT_EQ(sent.size(), sent_before + 1);
        sent_before = sent.size();
        EXPECT_EQ(static_cast<int>(sent.back().presence().state()), static_cast<int>(step.state));
        EXPECT_EQ(sent.back().type(), api::UPDATE_PRESENCE_REQUST_TYPE_NORMAL);
        EXPECT_EQ(w.a.on_worker([&] { return presence(w.a).get_own_presence(w.a.id); }), wanted);
        // INVISIBLE still needs the heartbeat. OFFLINE is the one state in the table that stops
        // it.
        EXPECT_EQ(heartbeat(w.a), step.state != Presence_State::OFFLINE);
    }

    // A refused update leaves the map as it was and keeps the heartbeat going.
    messenger_peer::Fault reject;
    reject.reject_code = 13;
    w.peer.set_fault("updatePresence", reject);
    EXPECT_NE(w.a.result_of(std::make_shared<lib::External_Message_Presence_Own_Update>(
                  Presence{Presence_State::OFFLINE, ""}, w.a.id)),
              0);
    // AWAY comes from the last accepted step. Had the service applied OFFLINE before the peer's
    // answer, this would read OFFLINE and the timer would have stopped.
    EXPECT_EQ(w.a.on_worker([&] { return presence(w.a).get_own_presence(w.a.id).state; }), Presence_State::AWAY);
    EXPECT_TRUE(heartbeat(w.a));
}

TEST_F(PresenceServiceTest, HeartbeatReassertsAnExpiredPresence) {
    Log_Capture log;
    start(w.a);
    ASSERT_TRUE(w.peer.wait_for_calls("updatePresence", 1));
    EXPECT_EQ(w.a.result_of(std::make_shared<lib::External_Message_Presence_Own_Update>(
                  Presence{Presence_State::DND, "busy"}, w.a.id)),
              0);
    // Alive: nothing more is sent.
    w.a.on_worker([&] { timer_->callback(); return 0; });
    ASSERT_TRUE(w.peer.wait_for_calls("presenceAlive", 1));
    // From here the peer no longer holds the presence, so the next heartbeat's answer makes the
    // service send its kept presence again.
    w.peer.expire_presences();
    w.a.on_worker([&] { timer_->callback(); return 0; });
    ASSERT_TRUE(w.peer.wait_for_calls("presenceAlive", 2));
    ASSERT_TRUE(eventually([&] {
        return log.count("Presence_Service", "due to server noting it is expired") == 1;
    }));
    const auto sent = updates();
    // The three are the start-up update, the DND update and the reassertion. The count also shows
    // that the first heartbeat, with the presence still alive, sent no update.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2].presence().state(), api::PRESENCE_STATE_DND);
    EXPECT_EQ(sent[2].presence().custom_message(), "busy");
    EXPECT_EQ(sent[2].type(), api::UPDATE_PRESENCE_REQUST_TYPE_NORMAL);
}

TEST_F(PresenceServiceTest, PushedPresences) {
    Log_Capture log;
    start(w.a);
    ASSERT_TRUE(w.peer.wait_for_calls("updatePresence", 1));
    // The state is a plain int so that values outside the enum can be pushed too. The serialized
    // bytes are returned for comparison with what the UI event carries.
    auto push = [&](const std::string& identity, int state, const std::string& message) {
        api::ContactPresence pushed;
        pushed.mutable_identity_id()->set_identity(identity);
        pushed.mutable_identity_id()->set_datacenter("dc1.test");
        pushed.mutable_presence()->set_state(static_cast<api::PresenceState>(state));
        pushed.mutable_presence()->set_custom_message(message);
        w.a.on_worker([&] { presence(w.a).on_update_presence_state(pushed); return 0; });
        return pushed.SerializeAsString();
    };
    // A contact's: passed on, nothing stored.
    const std::string bob = push("bob-id", 2, "away");
    // Zero rows also shows that the default presence asserted at start-up is not written to the
    // table.
    EXPECT_EQ(w.a.count_rows("Presence"), 0);
    // An own one: passed on, kept in the map and the table.
    const std::string own = push("alice-id", 3, "do not disturb");
    EXPECT_EQ(w.a.count_rows("Presence"), 1);
    EXPECT_EQ(w.a.on_worker([&] { return presence(w.a).get_own_presence(w.a.id); }),
              (Presence{Presence_State::DND, "do not disturb"}));
    // Out of range, or without identity or presence: ignored.
    push("alice-id", 9, "x");
    push("bob-id", -1, "x");
    w.a.on_worker([&] {
        api::ContactPresence bare;
        bare.mutable_identity_id()->set_identity("bob-id");
        presence(w.a).on_update_presence_state(bare);
        presence(w.a).on_update_presence_state(api::ContactPresence::default_instance());
        return 0;
    });
    // The push of state 9 was for this own identity, so an unchanged DND proves that a bad state
    // does not overwrite the map.
    EXPECT_EQ(w.a.on_worker([&] { return presence(w.a).get_own_presence(w.a.id).state; }), Presence_State::DND);
    // The two warnings belong to states 9 and -1. The messages lacking an identity or a presence
    // are dropped without this warning.
    EXPECT_EQ(log.count("Presence_Service", "unknown state"), 2u);

    const auto events = w.a.events_of<lib::External_Message_Ui_Presence_Changed>("presence_updated");
    // Four of the six pushes were ignored, and none of those may raise an event. The two that
    // remain keep their push order and carry the pushed bytes unchanged.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]->bytes, bob);
    EXPECT_EQ(events[1]->bytes, own);
}

TEST_F(PresenceServiceTest, PresenceOfAllContacts) {
    start(w.a);
    auto reply = w.a.command(std::make_shared<lib::External_Message_Presence_Get_Presence_Of_All_Contacts>(w.a.id));
    auto* answer = dynamic_cast<lib::External_Message_Presence_Get_Presence_Of_All_Contacts_Return*>(reply.get());
    // The cast yields null for any other reply type, so this has to be a fatal check before the
    // fields are read.
    ASSERT_NE(answer, nullptr);
    EXPECT_FALSE(answer->error);
    EXPECT_TRUE(answer->presences.empty());
}

TEST_F(PresenceServiceTest, ShutdownCompletesOnceWithNoneOneOrSeveralIdentities) {
    w.peer.add_account({"carol", kHash, "dc1.test", {{"carol-id", "carol"}, {"carol-two", "carol2"}}});
    w.peer.set_lookup("carol", 1, "dc1.test");
    Client carol{w.peer, "carol"};
    start(carol);
    // One start-up update goes out per identity, hence two for this account.
    ASSERT_TRUE(w.peer.wait_for_calls("updatePresence", 2));
    ASSERT_TRUE(carol.run([&](lib::Done_Callback done) { done({}); }) == std::error_code());

    // Several identities, one of them refused: one completion after both replies.
    messenger_peer::Fault reject;
    reject.reject_code = 13;
    // With a single refusal, one of the two OFFLINE updates fails and the other succeeds. The
    // shutdown must still complete without an error.
    reject.times = 1;
    w.peer.set_fault("updatePresence", reject);
    EXPECT_FALSE(carol.run([&](lib::Done_Callback done) { presence(carol).on_client_shutdown(std::move(done)); }));
    EXPECT_EQ(w.peer.count("updatePresence"), 4u);
    const auto sent = updates();
    // Indexes 0 and 1 hold the start-up updates, so the shutdown's own requests begin at 2.
    for (size_t i = 2; i < 4; ++i) {
        EXPECT_EQ(sent[i].presence().state(), api::PRESENCE_STATE_OFFLINE);
        EXPECT_EQ(sent[i].type(), api::UPDATE_PRESENCE_REQUST_TYPE_NORMAL);
    }
    // A second shut-down sends nothing.
    EXPECT_FALSE(carol.run([&](lib::Done_Callback done) { presence(carol).on_client_shutdown(std::move(done)); }));
    // The count stays at four although one OFFLINE update was refused, so the service does not
    // retry that identity on a later shutdown.
    EXPECT_EQ(w.peer.count("updatePresence"), 4u);

    // No identities (nothing started yet): completes at once.
    EXPECT_FALSE(carol.run([&](lib::Done_Callback done) {
        // This instance is not in the root's service list and never had on_client_init called, so
        // it has no own presences. It lives only until the lambda returns.
        auto fresh = std::make_shared<Presence_Service>(carol.root());
        fresh->on_client_shutdown(std::move(done));
    }));
    carol.close();
}

}  // namespace
}  // namespace messenger_test
