// The handshake failures over UDP against the loopback voice peer: each ends the connection with
// its code, reported through status 0.
#include <gtest/gtest.h>

#include "chanclients/command_builder.h"
#include "handler_fixture.h"
#include "net/udp_client.h"
#include "schandler/packet_handler_transport.h"
#include "schandler/sc_errors.h"
#include "voice_server_script/peer_server.h"

namespace {
class HandlerOnPeer : public HandlerConnect {
protected:
    std::shared_ptr<ServerConnectionHandler> makeOnUdp() {
        ScHandlerContext context;
        context.ui = &m_ui;
        context.uiRare = &m_rare;
        context.uiHidden = &m_hidden;
        context.notificationNames = &m_names;
        UDPClient* client = &m_udp;
        const TransportTiming* timing = &m_timing;
        context.transportFactory = [client, timing](std::weak_ptr<SCBody> body, int port) {
            return makePacketHandlerTransport(*client, std::move(body), port, timing);
        };
        uint32_t error = 1;
        auto handler = ServerConnectionHandler::create(1, context, error, releasedCallback());
        EXPECT_EQ(error, 0u);
        return handler;
    }
    uint32_t startAt(ServerConnectionHandler& handler, uint16_t port) {
        auto key = std::make_unique<KeyManager>(RandomNumber::threadInstance());
        return handler.startConnection(std::move(key), 1, "127.0.0.1", port, "", "Dave", "", "", "", "hw", nullptr);
    }
    UDPClient m_udp{2};
    TransportTiming m_timing;
};

TEST_F(HandlerOnPeer, HandshakeFailuresEndWithTheirCode) {
    for (const auto& c : handshakeFailures()) {
        SCOPED_TRACE(c.what);
        UiRecorder::instance().reset();
        voice_script::PeerServer server(c.faults);
        auto handler = makeOnUdp();
        ASSERT_EQ(startAt(*handler, server.port()), 0u);
        ASSERT_TRUE(UiRecorder::instance().waitForStatus(0));
        EXPECT_EQ(UiRecorder::instance().statusList(), (std::vector<int>{1, 0}));
        EXPECT_EQ(UiRecorder::instance().last()->error, c.code);
    }
}

// Peers that cannot read the client after its key switch: one replaying a captured
// "initivexpand2" without the chain's key (it answers "clientinit" blind, under the default keys),
// and one whose "omega" was substituted on the way (the two transcripts differ). Neither session
// is usable; the handshake deadline ends the attempt.
TEST_F(HandlerOnPeer, ServersWithoutTheAgreedKeysNeverEstablish) {
    m_timing.handshake_timeout_ms = 1500;  // the outcome is failure either way; this only bounds it
    Faults keyless;
    keyless.keyless = true;
    Faults substituted;
    substituted.substituteOmega = true;
    for (const auto& [what, faults] : {std::pair{"keyless replay", keyless}, {"substituted omega", substituted}}) {
        SCOPED_TRACE(what);
        UiRecorder::instance().reset();
        voice_script::PeerServer server(faults);
        auto handler = makeOnUdp();
        ASSERT_EQ(startAt(*handler, server.port()), 0u);
        ASSERT_TRUE(UiRecorder::instance().waitForStatus(0));
        EXPECT_EQ(UiRecorder::instance().statusList(), (std::vector<int>{1, 0}));
        EXPECT_EQ(UiRecorder::instance().last()->error, 1797u);
        // The server never read "clientinit" (with the password hashes).
        for (const auto& c : server.peer().commands()) EXPECT_NE(c.rfind("clientinit ", 0), 0u) << c;
    }
}

TEST_F(HandlerOnPeer, ReachesEstablishedOverUdp) {
    voice_script::PeerServer server;
    auto handler = makeOnUdp();
    ASSERT_EQ(startAt(*handler, server.port()), 0u);
    ASSERT_TRUE(UiRecorder::instance().waitForStatus(4));
    EXPECT_EQ(UiRecorder::instance().statusList(), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(handler->getClientID(), server.script().clientId());
    ASSERT_EQ(handler->stopConnection(""), 0u);
    ASSERT_TRUE(UiRecorder::instance().waitForStatus(0));
    EXPECT_EQ(UiRecorder::instance().last()->error, 0u);
}
// A server that moves after the key switch, proving it under the agreed keys, is followed: its
// "initserver" from the new address establishes the connection and later answers arrive too.
TEST_F(HandlerOnPeer, ServerMovingDuringTheHandshakeIsFollowed) {
    Faults moving;
    moving.moveBeforeInitServer = true;
    voice_script::PeerServer server(moving);
    auto handler = makeOnUdp();
    ASSERT_EQ(startAt(*handler, server.port()), 0u);
    ASSERT_TRUE(UiRecorder::instance().waitForStatus(4));
    EXPECT_EQ(UiRecorder::instance().statusList(), (std::vector<int>{1, 2, 3, 4}));
    ASSERT_EQ(handler->stopConnection(""), 0u);
    ASSERT_TRUE(UiRecorder::instance().waitForStatus(0));
    EXPECT_EQ(UiRecorder::instance().last()->error, 0u);
}

TEST_F(HandlerOnPeer, TransportEventsSentByTheServerChangeNothing) {
    voice_script::PeerServer server;
    auto handler = makeOnUdp();
    ASSERT_EQ(startAt(*handler, server.port()), 0u);
    ASSERT_TRUE(UiRecorder::instance().waitForStatus(4));
    UiRecorder::instance().reset();
    for (const char* text : {"dummy_connectfailed status=5", "dummy_connectionlost", "dummy_newip"})
        server.peer().sendCommand(text);
    // Commands arrive in order: once the answer to this one is in, the fakes were handled.
    CommandBuilder poke("clientpoke");
    ASSERT_EQ(handler->sendCommand(poke, "sync", nullptr, false, false), 0u);
    ASSERT_TRUE(UiRecorder::instance().waitFor([] { return !UiRecorder::instance().errors.empty(); }));
    EXPECT_TRUE(UiRecorder::instance().statusList().empty());
    EXPECT_EQ(handler->getConnectStatus(), 4);
}
}  // namespace
