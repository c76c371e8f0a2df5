// The own connection's statistics over UDP against the loopback voice peer: ping figures once
// enough pings were answered, and the answer to the server's request for them.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "chanclients/property_tables.h"
#include "udp_handler_fixture.h"
#include "voice_server_script/peer_server.h"

namespace {
class ConnectionInfoOnPeer : public OverUdp<HandlerConnect> {};

// Polls until `done` holds; the deadline only bounds a hang.
template <typename F>
bool eventually(F done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST_F(ConnectionInfoOnPeer, PingFiguresAndTheRequestedReport) {
    m_timing.endpoint.ping_interval_ms = 10;
    voice_script::PeerServer server;
    auto handler = makeOnUdp();
    ASSERT_EQ(startAt(*handler, server.port()), 0u);
    ASSERT_TRUE(UiRecorder::instance().waitForStatus(4));

    double ping = -1;
    ASSERT_TRUE(eventually([&] { return handler->getConnectionVariableAsDouble(0, prop::CONNECTION_PING, ping) == 0; }));
    EXPECT_GE(ping, 0.0);
    double deviation = -1;
    EXPECT_EQ(handler->getConnectionVariableAsDouble(0, prop::CONNECTION_PING_DEVIATION, deviation), 0u);
    EXPECT_GE(deviation, 0.0);
    std::string serverAddress;
    EXPECT_EQ(handler->getConnectionVariableAsString(7, prop::CONNECTION_SERVER_IP, serverAddress), 0u);
    EXPECT_EQ(serverAddress, "127.0.0.1");
    uint64_t packets = 0;
    EXPECT_EQ(handler->getConnectionVariableAsUInt64(0, prop::CONNECTION_PACKETS_RECEIVED_KEEPALIVE, packets), 0u);
    EXPECT_GT(packets, 5u);

    server.peer().sendCommand("notifyconnectioninforequest");
    auto answered = [&] {
        for (const auto& command : server.peer().commands())
            if (command.rfind("setconnectioninfo connection_ping=", 0) == 0) return true;
        return false;
    };
    EXPECT_TRUE(server.peer().waitFor(answered, 20000));
    ASSERT_EQ(handler->stopConnection(""), 0u);
    ASSERT_TRUE(UiRecorder::instance().waitForStatus(0));
}
}  // namespace
