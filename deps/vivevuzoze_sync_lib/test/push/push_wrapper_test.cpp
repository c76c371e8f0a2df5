// The push wrapper's slots against the loopback push service, and its log lines.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "log_capture/log_capture.h"
#include "mycorvelant_push.pb.h"
#include "vivevuzoze_sync_lib/src/lib/push/push_wrapper.h"
#include "push_peer/push_peer.h"

using com::corvelant::push::Push_Notification_Call;
using com::corvelant::push::Push_Wrapper;
using cvtest::push::Push_Peer;
namespace wire = com::corvelant::mycorvelant::proto::push;

namespace {

// An item that the handler turns into on_sync_data_changed, the one callback that Notices counts.
// The relogin flag stays unset because the counter ignores it.
std::string sync_changed() {
    wire::SimpleNotification s;
    s.set_type(wire::SIMPLE_NOTIFICATION_SYNC_DATA_CHANGED);
    wire::PushNotification n;
    n.mutable_payload()->PackFrom(s);
    return n.SerializeAsString();
}

// Counts the handler's sync notices.
struct Notices {
    // Guards `count`, which the handler raises while the test thread waits for it.
    std::mutex lock;
    std::condition_variable changed;
    int count = 0;

    // The lambda keeps a raw `this`, while the handler itself is handed over to the wrapper. A
    // Notices must therefore be declared before the wrapper, so that it is destroyed after it.
    std::unique_ptr<Push_Notification_Call> handler() {
        auto h = std::make_unique<Push_Notification_Call>();
        h->on_sync_data_changed = [this](bool) {
            std::lock_guard<std::mutex> guard(lock);
            ++count;
            changed.notify_all();
        };
        // Set to do nothing rather than left empty, so that all three callbacks are installed.
        h->on_session_expired = [](bool) {};
        h->on_contact_avatar_changed = [](std::vector<std::string>) {};
        return h;
    }
    // `n` is a total since the start, not the number of new notices, which is why callers pass a
    // running count.
    bool wait_for(int n) {  // bounds a hang only
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(20), [&] { return count >= n; });
    }
};

// Once `calls` calls arrived and only one stream is open, sends an item on the stream of `token`
// and waits for the handler to take it.
bool deliver(Push_Peer& peer, Notices& notices, size_t calls, const std::string& token, int expected_count) {
    // The order matters. Right after a restart the old stream could still be the single open one,
    // so the number of calls is checked first. For restart("B") that means two calls seen, then
    // one stream left, then the item goes to B's stream. The && chain stops at the first wait that
    // fails.
    return peer.wait_for_calls(calls) && peer.wait_for_open_streams(1) && peer.send(token, sync_changed()) &&
           notices.wait_for(expected_count);
}

}  // namespace

TEST(PushWrapper, SlotsStartKeepReplaceAndStopTheClient) {
    Push_Peer peer;
    peer.add_token("A");
    peer.add_token("B");
    Notices notices;
    LogCapture capture;
    Push_Wrapper wrapper(peer.target());
    wrapper.stop();  // slot 4 without a client: nothing
    EXPECT_FALSE(wrapper.has_client());
    // Installed before any client starts, so the first item already finds its handler.
    wrapper.set_notification_call(notices.handler());

    struct Step {
        const char* name;
        std::function<void()> slot;
        std::vector<std::string> authorizations;  // once the step has settled
        const char* streaming_token;  // whose stream carries items now; null: none open
    };
    // The steps share one wrapper and one peer, so their order is part of the test: each starts
    // from the state the one before left, and `authorizations` holds all calls so far.
    const Step steps[] = {
        {"slot 2 without a client starts one", [&] { wrapper.start_if_idle("A"); }, {"A"}, "A"},
        {"slot 2 with a client keeps it, whatever the token", [&] { wrapper.start_if_idle("B"); }, {"A"}, "A"},
        {"slot 3 replaces the client", [&] { wrapper.restart("B"); }, {"A", "B"}, "B"},
        {"slot 4 removes it", [&] { wrapper.stop(); }, {"A", "B"}, nullptr},
    };
    int delivered = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        s.slot();
        if (s.streaming_token) {
            // In the second step this shows that the client was kept: the item still goes through
            // on A's stream and the peer has seen just one call, although the slot was given "B".
            ASSERT_TRUE(deliver(peer, notices, s.authorizations.size(), s.streaming_token, ++delivered));
        } else {
            EXPECT_FALSE(wrapper.has_client());
            EXPECT_TRUE(peer.wait_for_open_streams(0));
        }
        EXPECT_EQ(peer.authorizations(), s.authorizations);
    }
    EXPECT_TRUE(capture.has(4, "", "connected to push system."));
    EXPECT_TRUE(capture.has(4, "", "disconnected from push system."));
    EXPECT_TRUE(capture.has(4, "", "received push message"));
    EXPECT_TRUE(capture.has(5, "", "mycorvelant_push extra log: Starting new connection"));
}

TEST(PushWrapper, ARejectedTokenIsLoggedOnceAndOnlyARestartRevivesTheStream) {
    // Only "good" is made known to the peer, so the call with "stale" is refused.
    Push_Peer peer;
    peer.add_token("good");
    Notices notices;
    LogCapture capture;
    Push_Wrapper wrapper(peer.target());
    wrapper.set_notification_call(notices.handler());
    wrapper.start_if_idle("stale");
    const std::string end = "mycorvelant_push extra log: Well we reached shutdown, is this bad?";
    // Polls for up to 2000 x 10 ms = 20 s and leaves as soon as the line is there. The client's
    // loop must have ended before the next slot is tried, or the test would not show what happens
    // to a rejected client.
    for (int i = 0; i < 2000 && !capture.has(5, "", end); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(capture.has(5, "", end));
    wrapper.start_if_idle("good");  // the rejected client stays in place
    EXPECT_TRUE(wrapper.has_client());
    wrapper.restart("good");
    // The refused call with "stale" counts too, so the restarted client's call is the second.
    ASSERT_TRUE(deliver(peer, notices, 2, "good", 1));
    size_t rejections = 0;
    for (const auto& e : capture.entries())
        if (e.message == "push token has been rejected. No more push messages will be received.") {
            EXPECT_EQ(e.level, 4);
            ++rejections;
        }
    EXPECT_EQ(rejections, 1u);
    // Exactly two calls: had start_if_idle("good") opened a stream as well, "good" would be listed
    // twice.
    EXPECT_EQ(peer.authorizations(), (std::vector<std::string>{"stale", "good"}));
}
