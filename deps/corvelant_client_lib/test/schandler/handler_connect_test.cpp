// The connect sequence and the handshake against the scripted server, end to end through the
// handler's dispatch, and the handshake failures each ending the connection with its code.
#include <gtest/gtest.h>

#include "chanclients/property_tables.h"
#include "encryption/security_level.h"
#include "handler_fixture.h"
#include "schandler/sc_errors.h"

namespace {
TEST_F(HandlerConnect, ReachesEstablishedAndDisconnectsCleanly) {
    auto handler = make();
    ASSERT_EQ(start(*handler), 0u);
    ASSERT_TRUE(UiRecorder::instance().waitForStatus(4));
    EXPECT_EQ(UiRecorder::instance().statusList(), (std::vector<int>{1, 2, 3, 4}));

    // Both sides agree on the secret and the server accepted the identity's proof.
    transport().drain();
    EXPECT_EQ(transport().sharedSecret(), m_factory.script->sharedSecret());
    EXPECT_FALSE(transport().sharedSecret().empty());
    EXPECT_EQ(transport().transcript(), m_factory.script->transcript());
    EXPECT_TRUE(m_factory.script->clientProofValid());
    EXPECT_EQ(transport().serverKeyText(), m_factory.script->serverKeyText());

    EXPECT_EQ(handler->getClientID(), m_factory.script->clientId());
    EXPECT_EQ(handler->serverBuild(), 1600000000u);
    EXPECT_EQ(handler->getServerVariableAsString(prop::VIRTUALSERVER_UNIQUE_IDENTIFIER),
              identity_level::uniqueIdentifier(m_factory.script->serverKeyText()));
    {
        std::lock_guard<std::mutex> guard(UiRecorder::instance().lock);
        EXPECT_EQ(UiRecorder::instance().protocolVersions, std::vector<uint16_t>{6});
        EXPECT_EQ(UiRecorder::instance().rawCommands.size(), 2u);  // channellist, channellistfinished
    }

    // "clientinit" carries the own properties and hwid; the password is hashed, never clear.
    const std::string& init = m_factory.script->lastClientInit();
    EXPECT_NE(init.find("client_nickname=Alice"), std::string::npos);
    EXPECT_NE(init.find(" hwid=hw-1"), std::string::npos);
    EXPECT_NE(init.find("client_server_password=5en6G6MezRroT3XKqkdPOmY\\/BfQ="), std::string::npos) << init;
    EXPECT_EQ(init.find("secret"), std::string::npos);

    // The first three commands leave while connecting, flagged as handshake commands.
    auto sent = transport().sent();
    ASSERT_GE(sent.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(sent[i].handshake) << sent[i].text;
    EXPECT_EQ(sent[0].text.rfind("clientinitiv alpha=", 0), 0u);
    EXPECT_NE(sent[0].text.find(" ot=1 ip"), std::string::npos);  // loopback: empty "ip"

    ASSERT_EQ(handler->stopConnection("bye"), 0u);
    ASSERT_TRUE(UiRecorder::instance().waitForStatus(0));
    auto last = UiRecorder::instance().last();
    EXPECT_EQ(last->error, 0u);
    EXPECT_TRUE(sent.size() >= 3);
    auto after = transport().sent();
    bool sawDisconnect = false;
    for (const auto& c : after)
        if (c.text == "clientdisconnect reasonid=8 reasonmsg=bye") sawDisconnect = c.final;
    EXPECT_TRUE(sawDisconnect);
    EXPECT_TRUE(transport().closed());
    EXPECT_EQ(handler->getConnectStatus(), 0);
    EXPECT_EQ(handler->stopConnection(""), scerr::not_connected);
}

TEST_F(HandlerConnect, HandshakeFailuresEndWithTheirCode) {
    for (const auto& c : handshakeFailures()) {
        SCOPED_TRACE(c.what);
        UiRecorder::instance().reset();
        auto handler = make(c.faults);
        ASSERT_EQ(start(*handler), 0u);
        ASSERT_TRUE(UiRecorder::instance().waitForStatus(0));
        EXPECT_EQ(UiRecorder::instance().statusList(), (std::vector<int>{1, 0}));
        EXPECT_EQ(UiRecorder::instance().last()->error, c.code);
        EXPECT_TRUE(transport().closed());
        EXPECT_TRUE(transport().sharedSecret().empty());  // no key switch on a failed handshake
    }
}

TEST_F(HandlerConnect, ServerClockExactlyTwelveHoursAwayPasses) {
    for (int64_t offset : {43200, -43200}) {
        UiRecorder::instance().reset();
        Faults faults;
        faults.fixedTime = 1'800'000'000;
        faults.timeOffsetSeconds = offset;
        g_clientNow = 1'800'000'000;
        auto handler = make(faults, /*fixedTime=*/true);
        ASSERT_EQ(start(*handler), 0u);
        ASSERT_TRUE(UiRecorder::instance().waitForStatus(4)) << offset;
    }
}

// A substituted "omega" (signed by its holder, so every check passes) leaves the two sides with
// transcripts, and so keys, of their own.
TEST_F(HandlerConnect, SubstitutedServerKeyGivesAnotherTranscript) {
    Faults faults;
    faults.substituteOmega = true;
    auto handler = make(faults);
    ASSERT_EQ(start(*handler), 0u);
    ASSERT_TRUE(UiRecorder::instance().waitForStatus(4));  // the scripted transport seals nothing
    transport().drain();
    EXPECT_NE(transport().serverKeyText(), m_factory.script->serverKeyText());
    EXPECT_NE(transport().transcript(), m_factory.script->transcript());
}

// A server reached by its address whose chain names something else is accepted only under the
// caller's pin of its identifier.
TEST_F(HandlerConnect, PinnedIdentifierAcceptsAChainForAnotherNameOnANumericAddress) {
    Faults faults;
    faults.chainName = "voice.example.com";
    for (bool rightPin : {true, false}) {
        UiRecorder::instance().reset();
        auto handler = make(faults);
        const std::string uid = identity_level::uniqueIdentifier(m_factory.script->serverKeyText());
        handler->setServerIdentifierPin(rightPin ? uid : "AAAAAAAAAAAAAAAAAAAAAAAAAAA=");
        ASSERT_EQ(start(*handler), 0u);
        if (rightPin) {
            ASSERT_TRUE(UiRecorder::instance().waitForStatus(4));
        } else {
            ASSERT_TRUE(UiRecorder::instance().waitForStatus(0));
            EXPECT_EQ(UiRecorder::instance().last()->error, 4877u);
        }
    }
    // A name typed by the user is never waived by a pin: it must match the chain.
    UiRecorder::instance().reset();
    faults.chainName = "*.example.com";
    auto named = make(faults);
    auto key = std::make_unique<KeyManager>(RandomNumber::threadInstance());
    ASSERT_EQ(named->startConnection(std::move(key), 1, "127.0.0.1", 9987, "voice.example.com", "Alice", "", "", "",
                                     "hw", nullptr),
              0u);
    ASSERT_TRUE(UiRecorder::instance().waitForStatus(4));
    UiRecorder::instance().reset();
    auto other = make(faults);
    other->setServerIdentifierPin(identity_level::uniqueIdentifier(m_factory.script->serverKeyText()));
    key = std::make_unique<KeyManager>(RandomNumber::threadInstance());
    ASSERT_EQ(other->startConnection(std::move(key), 1, "127.0.0.1", 9987, "voice.example.org", "Alice", "", "", "",
                                     "hw", nullptr),
              0u);
    ASSERT_TRUE(UiRecorder::instance().waitForStatus(0));
    EXPECT_EQ(UiRecorder::instance().last()->error, 4877u);
}

TEST_F(HandlerConnect, RefusedServerIdentityEndsWith1024AndSendsNothingMore) {
    UiRecorder::instance().refuseServer = 1;
    auto handler = make();
    ASSERT_EQ(start(*handler), 0u);
    ASSERT_TRUE(UiRecorder::instance().waitForStatus(0));
    EXPECT_EQ(UiRecorder::instance().last()->error, scerr::server_refused);
    transport().drain();
    EXPECT_EQ(transport().sent().size(), 1u);  // only "clientinitiv"
}

TEST_F(HandlerConnect, StartRulesAndStopWhileConnecting) {
    Faults silent;
    silent.silentAfterInit = true;
    auto handler = make(silent);
    ASSERT_EQ(start(*handler), 0u);
    EXPECT_EQ(start(*handler), scerr::could_not_initialise);  // already connecting
    transport().drain();
    EXPECT_EQ(handler->getConnectStatus(), 1);
    EXPECT_EQ(handler->stopConnection(""), 0u);  // status 1: closes at once
    EXPECT_EQ(UiRecorder::instance().last()->status, 0);
    EXPECT_TRUE(transport().closed());

    // A server of a family the handler has no socket for.
    UiRecorder::instance().reset();
    m_factory.families = {ScFamily::IPv4};
    auto v4only = make();
    auto key = std::make_unique<KeyManager>(RandomNumber::threadInstance());
    EXPECT_EQ(v4only->startConnection(std::move(key), 1, "[::1]", 9987, "", "A", "", "", "", "", nullptr),
              scerr::no_local_ip_protocol);
    EXPECT_EQ(v4only->getConnectStatus(), 1);
}

TEST_F(HandlerConnect, NoBoundSocketGives257) {
    m_factory.families = {};
    m_factory.script = std::make_shared<voice_script::ServerScript>();
    ScHandlerContext context;
    context.ui = &m_ui;
    context.uiRare = &m_rare;
    context.uiHidden = &m_hidden;
    context.transportFactory = m_factory.make();
    uint32_t error = 0;
    ServerConnectionHandler handler(1, context, error);
    EXPECT_EQ(error, scerr::unable_to_bind_network_port);
}

TEST_F(HandlerConnect, TransportEventsResetTheConnection) {
    auto handler = make();
    ASSERT_EQ(start(*handler), 0u);
    ASSERT_TRUE(UiRecorder::instance().waitForStatus(4));
    transport().inject("dummy_connectionlost");
    ASSERT_TRUE(UiRecorder::instance().waitForStatus(0));
    EXPECT_EQ(UiRecorder::instance().last()->error, scerr::connection_lost);
    // Once disconnected, further events change nothing and report nothing.
    transport().inject("dummy_connectfailed status=5");
    transport().drain();
    EXPECT_EQ(UiRecorder::instance().statusList(), (std::vector<int>{1, 2, 3, 4, 0}));
}
}  // namespace
