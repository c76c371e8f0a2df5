// Two handlers of the library share its UDP threads, each on a loopback voice peer of its own.
// While one server floods its connection with a window of compressed commands released by one
// late datagram, the other connection's requests keep being answered promptly.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "clientlib_api/cv3client.h"
#include "start_connection.h"
#include "voice_server_script/peer_server.h"

namespace {
std::mutex g_lock;
std::condition_variable g_changed;
std::set<std::pair<uint64_t, int>> g_statuses;  // (handler, status)
std::set<std::string> g_answered;               // return codes echoed to the first handler
uint64_t g_first = 0;
int g_burstUpdates = 0;  // the flooded connection's client updates
std::chrono::steady_clock::time_point g_firstUpdate, g_lastUpdate;  // of the flooded connection

bool waitFor(const std::function<bool()>& done) {
    std::unique_lock<std::mutex> guard(g_lock);
    // Only bounds a hang.
    return g_changed.wait_for(guard, std::chrono::seconds(60), done);
}

// A description of 240,000 characters that deflates about 120 times: each compressed command
// fills about two datagrams and inflates within the transport's ratio limit.
std::string burstCommand(uint16_t clientId, std::mt19937& rng) {
    std::string text(240000, 'x');
    for (size_t i = 0; i < text.size(); i += 512) text[i] = static_cast<char>('a' + rng() % 26);
    return "notifyclientupdated clid=" + std::to_string(clientId) + " client_description=" + text;
}

TEST(TwoServersOnOneUdpClient, ABurstOnOneConnectionLeavesTheOtherResponsive) {
    voice_script::PeerServer quiet;

    ClientUIFunctions ui{};
    ui.onConnectStatusChangeEvent = [](uint64_t h, int status, unsigned error) {
        std::lock_guard<std::mutex> guard(g_lock);
        if (error) std::printf("status %d of %llu: error %u\n", status, static_cast<unsigned long long>(h), error);
        g_statuses.insert({h, status});
        g_changed.notify_all();
    };
    ui.onServerErrorEvent = [](uint64_t h, const char*, unsigned, const char* code, const char*) {
        std::lock_guard<std::mutex> guard(g_lock);
        if (h == g_first && code) g_answered.insert(code);
        g_changed.notify_all();
    };
    ui.onUpdateClientEvent = [](uint64_t h, uint16_t, uint16_t, const char*, const char*) {
        std::lock_guard<std::mutex> guard(g_lock);
        if (h != g_first) {
            g_lastUpdate = std::chrono::steady_clock::now();
            if (g_burstUpdates++ == 0) g_firstUpdate = g_lastUpdate;
        }
        g_changed.notify_all();
    };
    LibraryUp library;
    uint64_t a = 0, b = 0;
    ASSERT_NO_FATAL_FAILURE(initWithTwoHandlers(ui, a, b));
    g_first = a;
    ASSERT_NO_FATAL_FAILURE(startWithNewIdentity(a, quiet.port(), "Alice"));
    ASSERT_TRUE(waitFor([&] { return g_statuses.count({a, 4}) || g_statuses.count({a, 0}); }));
    // Each scripted server installs its own test root: the second starts once the first's
    // handshake is over.
    voicepeer::Options flooding;
    flooding.compressCommands = true;
    // A lost datagram is sent again only after the rest of the burst went out.
    flooding.timing.endpoint.resend = {/*initial_ms=*/4000, /*min_ms=*/4000, /*max_ms=*/8000};
    voice_script::PeerServer burst({}, flooding);
    ASSERT_NO_FATAL_FAILURE(startWithNewIdentity(b, burst.port(), "Bob"));
    ASSERT_TRUE(waitFor([&] { return g_statuses.count({b, 4}) || g_statuses.count({b, 0}); }));
    ASSERT_TRUE(g_statuses.count({a, 4}) && g_statuses.count({b, 4}) && !g_statuses.count({a, 0}))
        << ::testing::PrintToString(g_statuses);
    burst.drain();

    // The burst's first datagram is lost: the client keeps the rest in its receive window until
    // the server resends it, then the whole window is ready at once.
    const auto connections = burst.peer().connections();
    ASSERT_EQ(connections.size(), 1u);
    const uint16_t bob = burst.script().clientIdOf(0).value_or(7);
    std::mt19937 rng(7);
    constexpr int kBurst = 200;
    std::vector<std::string> texts;
    for (int i = 0; i < kBurst; ++i) texts.push_back(burstCommand(bob, rng));
    voicepeer::Faults lose;
    lose.loss = 1;
    burst.peer().setFaultsToClient(lose);
    burst.peer().sendCommandTo(connections[0], texts[0]);
    burst.peer().setFaultsToClient({});
    for (int i = 1; i < kBurst; ++i) burst.peer().sendCommandTo(connections[0], texts[i]);

    // Round trips of the first connection until the second one took in its whole burst.
    std::chrono::steady_clock::duration worst{};
    int roundTrips = 0;
    const auto burstTaken = [] {
        std::lock_guard<std::mutex> guard(g_lock);
        return g_burstUpdates >= kBurst;
    };
    {
        std::lock_guard<std::mutex> guard(g_lock);
        ASSERT_EQ(g_burstUpdates, 0) << "the burst's window was released before the round trips began";
    }
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);  // only a hang
    for (int i = 0; !burstTaken() && std::chrono::steady_clock::now() < giveUp; ++i, ++roundTrips) {
        const std::string code = "rt" + std::to_string(i);
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(cv3client_requestSendChannelTextMsg(a, "ping", 0, code.c_str()), 0u);
        ASSERT_TRUE(waitFor([&] { return g_answered.count(code) > 0; }));
        worst = std::max(worst, std::chrono::steady_clock::now() - start);
    }
    const auto ms = [](std::chrono::steady_clock::duration d) {
        return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    };
    ASSERT_TRUE(burstTaken());
    const auto takeIn = [] {
        std::lock_guard<std::mutex> guard(g_lock);
        return g_lastUpdate - g_firstUpdate;
    }();
    std::printf("the quiet connection's worst round trip: %lld ms over %d round trips, while the burst took %lld ms\n",
                ms(worst), roundTrips, ms(takeIn));
    // The burst is taken in at a bounded rate, over seconds. A thread of the other connection
    // that waits for it is stalled for about that long; one that is never parked answers within
    // a small share of it.
    EXPECT_GT(roundTrips, 1);
    EXPECT_LT(worst * 10, takeIn);
    {
        std::lock_guard<std::mutex> guard(g_lock);
        EXPECT_EQ(g_statuses.count({b, 0}), 0u) << "the flooded connection ended";
    }
    library.up = false;
    EXPECT_EQ(cv3client_destroyClientLib(), 0u);
}
}  // namespace
