// The gRPC push client against the loopback push service.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <system_error>

#include "vivevuzoze_sync_lib/src/lib/push/push_client.h"
#include "push_events.h"
#include "push_peer/push_peer.h"

using com::corvelant::push::Grpc_Push_Client;
using com::corvelant::push::Push_Client_Timing;
using cvtest::push::Call_Script;
using cvtest::push::End;
using cvtest::push::Push_Peer;
using push_test::Push_Events;

namespace {

const std::string TOKEN = "push-token-1";
const std::string END_LOG = "Well we reached shutdown, is this bad?";

Push_Client_Timing quick_reconnect() {
    Push_Client_Timing timing;
    timing.reconnect_pause = std::chrono::milliseconds(10);
    return timing;
}

}  // namespace

// Checks the order of what the owner saw: every attempt (and the rejection) starts with a "not connected" notice, a
// "connected" notice follows at most once per attempt (a call the service ends at once may fail
// before it counts as started), messages arrive only on a connected stream, and a rejection ends
// everything. Returns the attempts seen.
size_t check_timeline(const std::vector<std::string>& timeline, bool rejected) {
    size_t attempts = 0;
    bool connected = false, ended = false;
    for (const auto& e : timeline) {
        SCOPED_TRACE(e);
        EXPECT_FALSE(ended);
        if (e == "connected:0") {
            ++attempts;
            connected = false;
        } else if (e == "connected:1") {
            EXPECT_GT(attempts, 0u);
            EXPECT_FALSE(connected);
            connected = true;
        } else if (e == "rejected") {
            EXPECT_FALSE(connected);
            ended = true;
        } else {
            EXPECT_TRUE(connected);
        }
    }
    EXPECT_EQ(ended, rejected);
    EXPECT_EQ(connected, !rejected);  // the last stream stays open unless the token was refused
    return attempts;
}

// How each way a stream opens and ends reaches the owner.
TEST(GrpcPushClient, StreamsAndTheirEnds) {
    struct Case {
        const char* name;
        bool known_token;
        std::vector<Call_Script> calls;
        std::vector<std::string> messages;  // all of them, in order
        size_t connections;
        bool rejected;
    };
    const std::vector<Case> cases = {
        {"three messages in order after one connected notice", true, {{{"m1", "m2", "m3"}, {}}},
         {"m1", "m2", "m3"}, 1, false},
        {"an OK end, then one reconnect", true, {{{}, End::ok}, {{"after"}, {}}}, {"after"}, 2, false},
        {"ends at once again and again", true, {{{}, End::ok}, {{}, End::unavailable}, {{}, End::ok}, {{"x"}, {}}},
         {"x"}, 4, false},
        {"UNAUTHENTICATED after a message: rejected once, no new call", true, {{{"m"}, End::unauthenticated}},
         {"m"}, 1, true},
        {"an unknown token: rejected once, no new call", false, {}, {}, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Push_Peer peer;
        if (c.known_token) peer.add_token(TOKEN);
        for (const auto& script : c.calls) peer.script_next_call(TOKEN, script);
        Push_Events events;
        Grpc_Push_Client client(peer.target(), TOKEN, quick_reconnect());
        events.attach(client);
        client.start();
        if (c.rejected) {
            ASSERT_TRUE(events.wait_for_log(END_LOG));  // the loop ended by itself
        } else {
            ASSERT_TRUE(events.wait_for_messages(c.messages.size()));
        }
        EXPECT_EQ(client.is_connected(), !c.rejected);
        client.stop();
        EXPECT_FALSE(client.is_connected());

        EXPECT_EQ(events.messages(), c.messages);
        // the rejection is found at the next attempt, after its "not connected" notice
        EXPECT_EQ(check_timeline(events.timeline(), c.rejected), c.connections + (c.rejected ? 1 : 0));
        // every call presented the bare token
        EXPECT_EQ(peer.authorizations(), std::vector<std::string>(c.connections, TOKEN));
        if (c.connections > 1) {
            auto logs = events.logs();
            auto broke = std::find(logs.begin(), logs.end(), "Something horrible has happened");
            ASSERT_NE(broke, logs.end());
            const std::vector<std::string> after_break = {"Pausing 10 ms before reconnecting", "check shutdown",
                                                          "Going back to connecting", "check shutdown",
                                                          "Connecting", "Starting new connection"};
            EXPECT_TRUE(std::equal(after_break.begin(), after_break.end(), broke + 1));
        }
        if (c.rejected) {
            EXPECT_EQ(events.count_log("Unauthenticated...aka token rejected, shutdown"), 1u);
        }
    }
}

// The pause after a break doubles while streams keep breaking soon, up to its cap, and starts
// anew after a stream that stayed open.
TEST(PushReconnectPause, DoublesUpToTheCapAndStartsAnewAfterAStableStream) {
    using std::chrono::milliseconds;
    Push_Client_Timing timing;
    timing.reconnect_pause = milliseconds(1000);
    timing.reconnect_pause_max = milliseconds(240000);
    timing.stable_stream = milliseconds(300000);
    const struct {
        long long previous_ms, lasted_ms, next_ms;
    } cases[] = {
        {0, 0, 1000},                 // the first break
        {0, 400000, 1000},
        {1000, 0, 2000},              // broke at once
        {1000, 299999, 2000},         // broke before it counted as stable
        {128000, 10, 240000},         // capped
        {240000, 10, 240000},
        {240000, 300000, 1000},       // a stable stream: anew
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.previous_ms);
        EXPECT_EQ(com::corvelant::push::next_reconnect_pause(milliseconds(c.previous_ms), milliseconds(c.lasted_ms),
                                                             timing),
                  milliseconds(c.next_ms));
    }
}

// A service that ends every stream at once gets ever longer pauses, not a reconnect a second.
TEST(GrpcPushClient, AServiceEndingEveryStreamMeetsALongerPauseEachTime) {
    Push_Peer peer;
    peer.add_token(TOKEN);
    for (int i = 0; i < 6; ++i) peer.script_next_call(TOKEN, {{}, End::ok});
    peer.script_next_call(TOKEN, {{"stays"}, {}});
    Push_Events events;
    Push_Client_Timing timing = quick_reconnect();
    timing.reconnect_pause_max = std::chrono::milliseconds(80);
    Grpc_Push_Client client(peer.target(), TOKEN, timing);
    events.attach(client);
    client.start();
    ASSERT_TRUE(events.wait_for_messages(1));
    client.stop();
    std::vector<std::string> pauses;
    for (const auto& line : events.logs())
        if (line.rfind("Pausing ", 0) == 0) pauses.push_back(line);
    auto line = [](int ms) { return "Pausing " + std::to_string(ms) + " ms before reconnecting"; };
    EXPECT_EQ(pauses, (std::vector<std::string>{line(10), line(20), line(40), line(80), line(80), line(80)}));
}

// gRPC's receive limit (4 MiB) stays: a larger item breaks the stream, which is opened again.
// Only the client's side of the reopening is asserted: on a loaded machine the service was seen
// to take longer than any sane bound to serve the new call behind the oversize write.
TEST(GrpcPushClient, AnItemOverTheReceiveLimitBreaksTheStream) {
    Push_Peer peer;
    peer.add_token(TOKEN);
    peer.script_next_call(TOKEN, {{std::string(5 * 1024 * 1024, 'k')}, {}});
    Push_Events events;
    Grpc_Push_Client client(peer.target(), TOKEN, quick_reconnect());
    events.attach(client);
    client.start();
    ASSERT_TRUE(events.wait_for_log("Something horrible has happened"));
    ASSERT_TRUE(events.wait_for_log("Starting new connection", 2));
    client.stop();
    EXPECT_TRUE(events.messages().empty());
    EXPECT_EQ(events.count_log("Unauthenticated...aka token rejected, shutdown"), 0u);
}

// A long-lived stream that the service later ends with UNAUTHENTICATED: items sent through the
// service's sender arrive, then the rejection is reported once and no new call is made.
TEST(GrpcPushClient, AServiceThatLaterRefusesTheTokenEndsTheLoop) {
    Push_Peer peer;
    peer.add_token(TOKEN);
    auto send = peer.sender();
    Push_Events events;
    Grpc_Push_Client client(peer.target(), TOKEN, quick_reconnect());
    events.attach(client);
    client.start();
    ASSERT_TRUE(peer.wait_for_open_streams(1));
    ASSERT_TRUE(send(TOKEN, "before"));
    EXPECT_FALSE(send("another token", "lost"));
    ASSERT_TRUE(events.wait_for_messages(1));
    ASSERT_TRUE(peer.end_stream(TOKEN, End::unauthenticated));
    ASSERT_TRUE(events.wait_for_log(END_LOG));
    EXPECT_FALSE(client.is_connected());
    client.stop();
    EXPECT_EQ(events.messages(), std::vector<std::string>{"before"});
    EXPECT_EQ(check_timeline(events.timeline(), /*rejected=*/true), 2u);
    EXPECT_EQ(peer.calls(), 1u);
}

TEST(GrpcPushClient, UnreachablePortIsRetriedAndNeverConnected) {
    std::string target;
    {
        Push_Peer gone;
        target = gone.target();
    }
    Push_Events events;
    Grpc_Push_Client client(target, TOKEN, quick_reconnect());
    events.attach(client);
    client.start();
    ASSERT_TRUE(events.wait_for_log("Starting new connection", 3));
    client.stop();
    for (const auto& e : events.events()) EXPECT_EQ(e, "connected:0");
    EXPECT_FALSE(client.is_connected());
}

// The loop waits up to 30 s for an event and pauses 1 s after a break: stop() must not wait for
// either, the cancellation wakes the loop.
TEST(GrpcPushClient, StopOfAnIdleStreamIsPrompt) {
    Push_Peer peer;
    peer.add_token(TOKEN);
    Push_Events events;
    Grpc_Push_Client client(peer.target(), TOKEN);
    events.attach(client);
    client.start();
    ASSERT_TRUE(peer.wait_for_open_streams(1));
    ASSERT_TRUE(events.wait_for_event("connected:1"));
    const auto before = std::chrono::steady_clock::now();
    client.stop();
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_LT(took, std::chrono::seconds(1));
    RecordProperty("stop_ms", std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    EXPECT_FALSE(client.is_connected());
    EXPECT_EQ(events.count_log(END_LOG), 1u);
    EXPECT_TRUE(peer.wait_for_open_streams(0));
}

TEST(GrpcPushClient, StartTwiceLeavesOneStream) {
    Push_Peer peer;
    peer.add_token(TOKEN);
    Push_Events events;
    Grpc_Push_Client client(peer.target(), TOKEN);
    events.attach(client);
    client.start();
    ASSERT_TRUE(peer.wait_for_open_streams(1));
    client.start();  // the first thread is stopped and joined before this returns
    EXPECT_EQ(events.count_log(END_LOG), 1u);
    ASSERT_TRUE(peer.wait_for_calls(2));
    ASSERT_TRUE(peer.wait_for_open_streams(1));
    ASSERT_TRUE(peer.send(TOKEN, "once"));
    ASSERT_TRUE(events.wait_for_messages(1));
    client.stop();
    EXPECT_EQ(events.messages(), std::vector<std::string>{"once"});
    EXPECT_EQ(peer.calls(), 2u);
}

TEST(GrpcPushClient, AWaitWithoutEventOnlyLogsTimeout) {
    Push_Peer peer;
    peer.add_token(TOKEN);
    Push_Events events;
    Push_Client_Timing timing;
    timing.event_wait = std::chrono::milliseconds(10);
    Grpc_Push_Client client(peer.target(), TOKEN, timing);
    events.attach(client);
    client.start();
    ASSERT_TRUE(events.wait_for_event("connected:1"));
    ASSERT_TRUE(events.wait_for_log("Timeout", 3));
    EXPECT_TRUE(client.is_connected());
    ASSERT_TRUE(peer.wait_for_open_streams(1));  // the client counts as connected once its call went out
    ASSERT_TRUE(peer.send(TOKEN, "still here"));
    ASSERT_TRUE(events.wait_for_messages(1));
    client.stop();
    EXPECT_EQ(peer.calls(), 1u);
}

TEST(GrpcPushClient, StopFromItsOwnCallbackIsRefused) {
    Push_Peer peer;
    peer.add_token(TOKEN);
    peer.script_next_call(TOKEN, {{"m"}, {}});
    Grpc_Push_Client client(peer.target(), TOKEN);
    std::promise<std::error_code> refused;
    client.set_on_message([&](const std::string&) {
        try {
            client.stop();
            refused.set_value({});
        } catch (const std::system_error& e) {
            refused.set_value(e.code());
        }
    });
    client.start();
    auto result = refused.get_future();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(result.get(), std::errc::resource_deadlock_would_occur);
    EXPECT_TRUE(client.is_connected());  // nothing was stopped
    client.stop();
}

// An owner that drops the client from inside a callback: the thread cannot join itself, so it
// is let go and ends on its own, with nothing left that reaches the destroyed client.
TEST(GrpcPushClient, DestroyedFromItsOwnCallbackEndsItsThread) {
    Push_Peer peer;
    peer.add_token(TOKEN);
    peer.script_next_call(TOKEN, {{"m"}, {}});
    Push_Events events;
    auto client = std::make_unique<Grpc_Push_Client>(peer.target(), TOKEN);
    events.attach(*client);
    client->set_on_message([&](const std::string&) { client.reset(); });
    client->start();
    ASSERT_TRUE(events.wait_for_log(END_LOG));
    EXPECT_EQ(client, nullptr);
    EXPECT_TRUE(peer.wait_for_open_streams(0));
}

// Loopback latency from the peer's send to on_message, reported as a property (median and
// slowest of 200 sends, one at a time); the assertions are only about order and completeness.
TEST(GrpcPushClient, SendToOnMessageLatencyOnLoopback) {
    Push_Peer peer;
    peer.add_token(TOKEN);
    Push_Events events;
    Grpc_Push_Client client(peer.target(), TOKEN);
    events.attach(client);
    client.start();
    ASSERT_TRUE(peer.wait_for_open_streams(1));
    ASSERT_TRUE(events.wait_for_event("connected:1"));
    constexpr size_t SENDS = 200;
    std::vector<double> micros;
    std::vector<std::string> sent;
    for (size_t i = 0; i < SENDS; ++i) {
        sent.push_back("item " + std::to_string(i));
        const auto before = std::chrono::steady_clock::now();
        ASSERT_TRUE(peer.send(TOKEN, sent.back()));
        ASSERT_TRUE(events.wait_for_messages(i + 1));
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - before).count());
    }
    client.stop();
    EXPECT_EQ(events.messages(), sent);
    std::sort(micros.begin(), micros.end());
    RecordProperty("median_us", std::to_string(static_cast<int>(micros[SENDS / 2])));
    RecordProperty("max_us", std::to_string(static_cast<int>(micros.back())));
    std::printf("push send to on_message: median %.0f us, max %.0f us over %zu sends\n", micros[SENDS / 2],
                micros.back(), SENDS);
}
