// Two handlers of the library on one loopback voice peer: each sees the other enter, and leave by
// disconnecting or by going silent until the peer times it out.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "clientlib_api/cv3client.h"
#include "start_connection.h"
#include "voice_server_script/peer_server.h"

namespace {
std::mutex g_lock;
std::condition_variable g_changed;
std::vector<std::string> g_calls;  // "<handler> <event> <arguments>"
uint64_t g_first = 0;
// Client id whose datagrams the library stops sending (0: none).
std::atomic<uint16_t> g_muted{0};

void record(uint64_t handler, const std::string& line) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_calls.push_back(std::string(handler == g_first ? "A " : "B ") + line);
    g_changed.notify_all();
}
bool waitForCall(const std::string& line) {
    std::unique_lock<std::mutex> guard(g_lock);
    return g_changed.wait_for(guard, std::chrono::seconds(20),
                              [&] { return std::find(g_calls.begin(), g_calls.end(), line) != g_calls.end(); });
}
std::vector<std::string> callsOf(char handler) {
    std::lock_guard<std::mutex> guard(g_lock);
    std::vector<std::string> out;
    for (const auto& c : g_calls)
        if (c[0] == handler) out.push_back(c.substr(2));
    return out;
}
std::string move(uint16_t client, uint64_t from, uint64_t to, int visibility, const char* message) {
    return std::to_string(client) + " " + std::to_string(from) + " " + std::to_string(to) + " " +
           std::to_string(visibility) + " '" + (message ? message : "") + "'";
}

TEST(TwoHandlersOnLoopbackPeer, SeeEachOtherEnterAndLeave) {
    {
        std::lock_guard<std::mutex> guard(g_lock);
        g_calls.clear();
    }
    voicepeer::Options options;
    // Only bounds how long the silent client takes to be dropped.
    options.timing.endpoint.connection_lost_ms = 1500;
    voice_script::PeerServer server({}, options);
    ClientUIFunctions ui{};
    ui.onConnectStatusChangeEvent = [](uint64_t h, int status, unsigned error) {
        record(h, "status " + std::to_string(status) + " " + std::to_string(error));
    };
    ui.onClientMoveEvent = [](uint64_t h, uint16_t c, uint64_t from, uint64_t to, int visibility, const char* m) {
        record(h, "move " + move(c, from, to, visibility, m));
    };
    ui.onClientMoveTimeoutEvent = [](uint64_t h, uint16_t c, uint64_t from, uint64_t to, int visibility,
                                     const char* m) { record(h, "timeout " + move(c, from, to, visibility, m)); };
    // Client-to-server datagrams carry the sender's client id in bytes 10 and 11.
    ui.onOutgoingDatagramEvent = [](const char** data, unsigned int* size) {
        const auto* d = reinterpret_cast<const uint8_t*>(*data);
        const uint16_t muted = g_muted.load();
        if (muted && *size >= 13 && (uint16_t(d[10] << 8 | d[11])) == muted) *data = nullptr;
    };
    LibraryUp library;
    uint64_t a = 0, b = 0;
    ASSERT_NO_FATAL_FAILURE(initWithTwoHandlers(ui, a, b));
    g_first = a;

    ASSERT_NO_FATAL_FAILURE(startWithNewIdentity(a, server.port(), "Alice"));
    ASSERT_TRUE(waitForCall("A status 4 0"));
    ASSERT_NO_FATAL_FAILURE(startWithNewIdentity(b, server.port(), "Bob"));
    ASSERT_TRUE(waitForCall("B status 4 0"));
    ASSERT_TRUE(waitForCall("A move " + move(8, 0, 1, 0, "")));
    // The newcomer had the first client in its view before its list ended, then itself.
    const std::vector<std::string> bConnect = {"status 1 0", "status 2 0", "status 3 0", "move " + move(7, 0, 1, 0, ""),
                                               "move " + move(8, 0, 1, 0, ""), "status 4 0"};
    EXPECT_EQ(callsOf('B'), bConnect);
    EXPECT_EQ(server.script().sessionsInChannel(1, 0).size(), 2u);

    ASSERT_EQ(cv3client_stopConnection(b, "bye"), 0u);
    ASSERT_TRUE(waitForCall("A move " + move(8, 1, 0, 2, "bye")));
    ASSERT_TRUE(waitForCall("B status 0 0"));

    // Back in, then silent: the peer times it out and tells the first client.
    ASSERT_NO_FATAL_FAILURE(startWithNewIdentity(b, server.port(), "Bob"));
    ASSERT_TRUE(waitForCall("A move " + move(8, 0, 1, 0, "")));
    ASSERT_TRUE(waitForCall("B status 4 0"));
    g_muted = 8;
    ASSERT_TRUE(waitForCall("A timeout " + move(8, 1, 0, 2, "connection lost"))) << ::testing::PrintToString(callsOf('A'));
    EXPECT_EQ(server.peer().connections().size(), 1u);

    const std::vector<std::string> aSaw = {"status 1 0",
                                           "status 2 0",
                                           "status 3 0",
                                           "move " + move(7, 0, 1, 0, ""),
                                           "status 4 0",
                                           "move " + move(8, 0, 1, 0, ""),
                                           "move " + move(8, 1, 0, 2, "bye"),
                                           "move " + move(8, 0, 1, 0, ""),
                                           "timeout " + move(8, 1, 0, 2, "connection lost")};
    EXPECT_EQ(callsOf('A'), aSaw);
    g_muted = 0;
    library.up = false;
    EXPECT_EQ(cv3client_destroyClientLib(), 0u);
}
}  // namespace
