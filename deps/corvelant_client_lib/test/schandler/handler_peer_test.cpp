// The handshake failures over UDP against the loopback voice peer: each ends the connection with
// its code, reported through status 0.
#include <gtest/gtest.h>

#include "chanclients/command_builder.h"
#include "corvelant_common_lib/src/errors/error_codes.h"
#include "udp_handler_fixture.h"
#include "voice_server_script/peer_server.h"

namespace {
class HandlerOnPeer : public OverUdp<HandlerConnect> {};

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
