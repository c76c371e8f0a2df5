// The connect sequence and the handshake against the scripted server, end to end through the
// handler's dispatch, and the handshake failures each ending the connection with its code.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>

#include "chanclients/command_builder.h"
#include "chanclients/property_tables.h"
#include "chanclients/parameter_parser.h"
#include "corvelant_common_lib/src/encryption/base64.h"
#include "corvelant_common_lib/src/encryption/ed25519.h"
#include "corvelant_common_lib/src/encryption/security_level.h"
#include "mycorvelant_common.pb.h"
#include "handler_fixture.h"
#include "corvelant_common_lib/src/errors/error_codes.h"
#include "schandler/sc_parsing.h"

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
    // The script's version text ends its build tag with "]", which this reading refuses.
    EXPECT_EQ(handler->serverBuild(), serverBuildFromVersion(m_factory.script->faults().serverVersion));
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
    EXPECT_EQ(handler->stopConnection(""), cverr::not_connected);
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
    EXPECT_EQ(UiRecorder::instance().last()->error, cverr::invalid_server_id);
    transport().drain();
    EXPECT_EQ(transport().sent().size(), 1u);  // only "clientinitiv"
}

TEST_F(HandlerConnect, StartRulesAndStopWhileConnecting) {
    Faults silent;
    silent.silentAfterInit = true;
    auto handler = make(silent);
    ASSERT_EQ(start(*handler), 0u);
    EXPECT_EQ(start(*handler), cverr::failed_connection_initialization);  // already connecting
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
              cverr::no_local_ip_protocol);
    EXPECT_EQ(v4only->getConnectStatus(), 1);
}

// A server that answers each step but never completes the connect: every step's own time-out
// passes (the script's transport has none), the connect as a whole fails with 1797; an
// established connection is never ended by that deadline.
TEST_F(HandlerConnect, AConnectThatNeverCompletesFailsAtItsDeadline) {
    Faults silent;
    silent.silentAfterInit = true;
    auto handler = make(silent);
    ASSERT_EQ(start(*handler), 0u);
    const auto tick = [&](uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) transport().injectTransportEvent("dummy_timerevent");
        transport().drain();
    };
    tick(ServerConnectionHandler::kConnectDeadlineTicks);
    EXPECT_EQ(handler->getConnectStatus(), 1);
    LogCapture logs;
    tick(1);
    EXPECT_EQ(handler->getConnectStatus(), 0);
    ASSERT_TRUE(UiRecorder::instance().last());
    EXPECT_EQ(UiRecorder::instance().last()->error, cverr::failed_connection_initialization);
    EXPECT_TRUE(logs.contains("The server did not complete the connect in time"));
    EXPECT_TRUE(transport().closed());

    UiRecorder::instance().reset();
    auto connected = make();
    ASSERT_EQ(start(*connected), 0u);
    ASSERT_TRUE(UiRecorder::instance().waitForStatus(4));
    tick(3 * ServerConnectionHandler::kConnectDeadlineTicks);
    EXPECT_EQ(connected->getConnectStatus(), 4);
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
    auto handler = ServerConnectionHandler::create(1, context, error, releasedCallback());
    EXPECT_EQ(error, cverr::unable_to_bind_network_port);
}

TEST_F(HandlerConnect, CommandFloorFollowsTheHandshakePacketAcrossTheGenerationEnd) {
    struct Case {
        uint16_t packetId;
        uint32_t generation;
        std::pair<uint16_t, uint32_t> floor;
    } cases[] = {{5, 0, {6, 0}}, {65534, 2, {65535, 2}}, {65535, 2, {0, 3}}, {65535, 0, {0, 1}}};
    const ScSocketAddress server = *parseAddressLiteral("127.0.0.1", 9987);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.packetId);
        auto handler = makeWith(nullptr);
        ASSERT_EQ(start(*handler), 0u);
        handler->dispatchCommandText("initivexpand2", &server, c.packetId, c.generation);
        EXPECT_EQ(transport().commandFloor(), c.floor);
    }
}

TEST_F(HandlerConnect, TransportEventsResetTheConnection) {
    auto handler = make();
    ASSERT_EQ(start(*handler), 0u);
    ASSERT_TRUE(UiRecorder::instance().waitForStatus(4));
    transport().injectTransportEvent("dummy_connectionlost");
    ASSERT_TRUE(UiRecorder::instance().waitForStatus(0));
    EXPECT_EQ(UiRecorder::instance().last()->error, cverr::connection_lost);
    // Once disconnected, further events change nothing and report nothing.
    transport().injectTransportEvent("dummy_connectfailed status=5");
    transport().drain();
    EXPECT_EQ(UiRecorder::instance().statusList(), (std::vector<int>{1, 2, 3, 4, 0}));
}
TEST_F(HandlerConnect, TransportEventsSentByTheServerChangeNothing) {
    auto handler = connected();
    LogCapture logs;
    for (const char* text : {"dummy_connectfailed status=5", "dummy_connectionlost", "dummy_newip", "dummy_timerevent",
                             " dummy_connectionlost", "\tdummy_connectfailed status=1"})
        transport().inject(text);
    transport().drain();
    EXPECT_TRUE(UiRecorder::instance().statusList().empty());
    EXPECT_EQ(handler->getConnectStatus(), 4);
    EXPECT_FALSE(transport().closed());
    EXPECT_TRUE(logs.contains("Dropped a transport event received from the server: dummy_connectionlost"));
}

TEST_F(HandlerConnect, InitServerOptionsFollowTheServerBuild) {
    struct Case {
        const char* version;
        std::pair<bool, bool> options;  // keep the voice extra byte, compress large commands
    } cases[] = {
        {"3.0.0 [Build: 14782", {false, false}},
        {"3.0.0 [Build: 14783", {true, false}},
        {"3.0.0 [Build: 1338364251", {true, false}},
        {"3.0.0 [Build: 1338364252", {true, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        UiRecorder::instance().reset();
        Faults faults;
        faults.serverVersion = c.version;
        auto handler = make(faults);
        ASSERT_EQ(start(*handler), 0u);
        ASSERT_TRUE(UiRecorder::instance().waitForStatus(4));
        EXPECT_EQ(transport().establishedOptions(), c.options);
    }
}
TEST_F(HandlerConnect, SlowHostLookupBlocksNeitherThisHandlerNorAnother) {
    // A lookup that answers only when the test lets it (standing in for a resolver that takes long).
    struct Gate {
        std::mutex lock;
        std::condition_variable changed;
        bool entered = false;
        bool open = false;
    };
    auto gate = std::make_shared<Gate>();
    m_resolver = [gate](const std::string& host, uint16_t port, ScSocketAddress& out, std::string&) {
        std::unique_lock<std::mutex> guard(gate->lock);
        gate->entered = true;
        gate->changed.notify_all();
        gate->changed.wait(guard, [&] { return gate->open; });
        out = *parseAddressLiteral(host == "slow.example" ? "127.0.0.1" : "", port);
        return ResolveOutcome::ok;
    };
    auto openGate = [gate] {
        std::lock_guard<std::mutex> guard(gate->lock);
        gate->open = true;
        gate->changed.notify_all();
    };
    auto other = connected();  // a second connection, at status 4
    ScriptTransport& otherTransport = transport();
    auto slow = makeWith(nullptr);
    ScriptTransport& slowTransport = transport();
    auto starting = std::async(std::launch::async, [&] {
        auto key = std::make_unique<KeyManager>(RandomNumber::threadInstance());
        return slow->startConnection(std::move(key), 1, "slow.example", 9987, "", "Slow", "", "", "", "hw", nullptr);
    });
    {
        std::unique_lock<std::mutex> guard(gate->lock);
        ASSERT_TRUE(gate->changed.wait_for(guard, std::chrono::seconds(10), [&] { return gate->entered; }));
    }
    // While the lookup runs: the other connection's commands and calls, and this handler's calls,
    // go through. Each runs on its own thread and is waited for with a bound, so that a blocked
    // call fails the test; the lookup is let go only afterwards.
    std::vector<std::future<void>> calls;
    auto bounded = [&](auto call) {
        calls.push_back(std::async(std::launch::async, call));
        return calls.back().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    };
    EXPECT_TRUE(bounded([&] {
        CommandBuilder poke("clientpoke");
        EXPECT_EQ(other->sendCommand(poke, "during", nullptr, false, false), 0u);
        otherTransport.drain();
    }));
    EXPECT_TRUE(bounded([&] { EXPECT_EQ(other->getConnectStatus(), 4); }));
    EXPECT_TRUE(bounded([&] { EXPECT_EQ(slow->getConnectStatus(), 1); }));
    EXPECT_TRUE(bounded([&] { EXPECT_EQ(slow->stopConnection(""), 0u); }));
    openGate();
    for (auto& call : calls) call.get();
    EXPECT_EQ(starting.get(), 0u);  // the attempt ended by the stop, cleanly
    EXPECT_EQ(slow->getConnectStatus(), 0);
    EXPECT_TRUE(slowTransport.sent().empty());  // nothing was sent for the stopped attempt
    {
        std::lock_guard<std::mutex> guard(UiRecorder::instance().lock);
        int zeros = 0;
        for (const auto& e : UiRecorder::instance().statuses) zeros += e.status == 0 ? 1 : 0;
        EXPECT_EQ(zeros, 1);
        ASSERT_FALSE(UiRecorder::instance().errors.empty());
        EXPECT_EQ(UiRecorder::instance().errors.back().returnCode, "during");
    }
}
// Account-id data as the user interface sets it: base64 of the serialized record.
std::string accountIdText(const uint8_t publicKey[32], const uint8_t privateKey[32], const std::string& signature) {
    com::corvelant::mycorvelant::proto::MyCorvelantIdData data;
    data.set_my_corvelant_id("acc-42");
    data.set_account_creation_time(1700000000);
    data.set_user_public_key(std::string(reinterpret_cast<const char*>(publicKey), 32));
    data.mutable_user_private_key()->set_decrypted_user_private_key(
        std::string(reinterpret_cast<const char*>(privateKey), 32));
    data.set_public_signature(signature);
    const std::string bytes = data.SerializeAsString();
    return corvenative_crypto::base64_encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

TEST_F(HandlerConnect, AccountIdCredentialsGoIntoClientInitOnceAndSigned) {
    uint8_t publicKey[32], privateKey[32];
    ASSERT_EQ(ed25519_create_key_pair(publicKey, privateKey), 0);
    const std::string signature = std::string(64, 's') + "certificate-bytes";
    auto handler = make();
    ASSERT_EQ(handler->setClientSelfVariableAsString(prop::CLIENT_MYCORVELANT_ID,
                                                     accountIdText(publicKey, privateKey, signature)),
              0u);
    ASSERT_EQ(start(*handler), 0u);
    ASSERT_TRUE(UiRecorder::instance().waitForStatus(4));
    transport().drain();

    ParameterParser init(m_factory.script->lastClientInit());
    ASSERT_TRUE(init.ok());
    auto decoded = [&](const char* key) {
        const std::vector<uint8_t> bytes = corvenative_crypto::base64_decode(init.getString(key));
        return std::string(bytes.begin(), bytes.end());
    };
    EXPECT_EQ(decoded("myCorvelantId"), "acc-42");
    EXPECT_EQ(init.getUInt64("acTime"), 1700000000u);
    EXPECT_EQ(decoded("userPubKey"), std::string(reinterpret_cast<const char*>(publicKey), 32));
    EXPECT_EQ(decoded("pubSign"), std::string(64, 's'));
    EXPECT_EQ(decoded("pubSignCert"), "certificate-bytes");
    // "authSign": the account key's signature over the first packet's key and nonce and the label.
    uint8_t material[32 + 13];
    ASSERT_TRUE(transport().packetKeyNonce(0, 0, 8, 0, material, material + 16));
    std::memcpy(material + 32, "CorvelantAcId", 13);
    const std::string authSign = decoded("authSign");
    ASSERT_EQ(authSign.size(), 64u);
    EXPECT_EQ(ed25519_verify_with_key(reinterpret_cast<const uint8_t*>(authSign.data()), material, sizeof material,
                                      publicKey),
              0);
    EXPECT_EQ(init.error(), 0u);

    // Used once: the next connection carries no account credentials.
    ASSERT_EQ(handler->stopConnection(""), 0u);
    ASSERT_TRUE(UiRecorder::instance().waitForStatus(0));
    UiRecorder::instance().reset();
    ASSERT_EQ(start(*handler), 0u);
    ASSERT_TRUE(UiRecorder::instance().waitForStatus(4));
    EXPECT_EQ(m_factory.script->lastClientInit().find("myCorvelantId"), std::string::npos);
}

TEST_F(HandlerConnect, UnusableAccountIdDataRefusesTheStartWith4608) {
    uint8_t publicKey[32], privateKey[32];
    ASSERT_EQ(ed25519_create_key_pair(publicKey, privateKey), 0);
    const std::string cases[] = {
        "not base64!",
        accountIdText(publicKey, privateKey, std::string(64, 's')),  // no certificate after the signature
        corvenative_crypto::base64_encode(std::vector<uint8_t>{0xff, 0xff, 0xff}),  // no record
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        auto handler = makeWith(nullptr);
        ASSERT_EQ(handler->setClientSelfVariableAsString(prop::CLIENT_MYCORVELANT_ID, text), 0u);
        EXPECT_EQ(start(*handler), cverr::account_id_invalid);
        EXPECT_TRUE(transport().sent().empty());  // nothing reached the server
    }
}
}  // namespace
