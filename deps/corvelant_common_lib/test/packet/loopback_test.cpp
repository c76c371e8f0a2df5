// The client side of the transport against the loopback voice peer over real UDP sockets.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "corvelant_common_lib/src/encryption/aes_ni.h"
#include "net/udp_client.h"
#include "packet/init1.h"
#include "packet/packet_handler.h"
#include "packet/transport_endpoint.h"
#include "voice_peer.h"

using namespace cvtransport;

namespace {

// Both sides mix the same transcript digest into their keys.
constexpr uint8_t kTranscript[32] = {7, 7, 7};

TransportTiming fastTiming() {
    TransportTiming t;
    t.tick_ms = 5;
    t.init1_resend_ms = 20;
    t.init1_timeout_ms = 3000;
    t.loss_report_ticks = 0;
    t.endpoint.resend = {/*initial_ms=*/20, /*min_ms=*/5, /*max_ms=*/60};
    t.endpoint.ping_interval_ms = 10;
    t.endpoint.connection_lost_ms = 10000;
    return t;
}

// Records what the transport delivers; commands of the handshake are answered as a connection
// handler would.
struct Body : SCBody {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> commands;  // without "dummy_timerevent"
    std::vector<std::unique_ptr<IncomingPacket>> voice, whisper;
    std::vector<SourceEndpoint> commandSources;
    PacketHandler* handler = nullptr;
    SourceEndpoint server;
    uint8_t secret[64];
    bool completeHandshake = true;

    Body() {
        for (int i = 0; i < 64; ++i) secret[i] = static_cast<uint8_t>(3 * i + 1);
    }
    void onWhisperPacket(std::unique_ptr<IncomingPacket> p) override {
        std::lock_guard g(lock);
        whisper.push_back(std::move(p));
        changed.notify_all();
    }
    void onVoicePacket(std::unique_ptr<IncomingPacket> p) override {
        std::lock_guard g(lock);
        voice.push_back(std::move(p));
        changed.notify_all();
    }
    void reservedSlot3() override {}
    bool reservedQuerySlot5() override { return false; }
    void reservedSlot6() override {}
    void reservedSlot7() override {}
    void onCommandPacket(std::unique_ptr<IncomingPacket> p) override {
        const std::string text(p->getCommandText());
        if (text == "dummy_timerevent") return;
        if (completeHandshake && text.rfind("initivexpand2", 0) == 0) {
            handler->endInit1();
            uint8_t beta[54];
            for (int i = 0; i < 54; ++i) beta[i] = static_cast<uint8_t>(i);
            handler->setSharedSecretType(server, 2);
            handler->copyToSharedIv(server, beta, 10, 54);
            handler->send(std::make_unique<OutgoingCommandPacket>("clientek ek=x", 0));
            handler->startCrypto(server, secret, "omega-text", kTranscript);
            handler->send(std::make_unique<OutgoingCommandPacket>("clientinit client_nickname=me", 0));
        }
        std::lock_guard g(lock);
        commands.push_back(text);
        commandSources.push_back(p->getSource());
        changed.notify_all();
    }
    bool waitFor(const std::function<bool()>& done, int timeout_ms = 10000) {
        std::unique_lock g(lock);
        return changed.wait_for(g, std::chrono::milliseconds(timeout_ms), done);
    }
    bool has(const std::string& text) {
        return std::find(commands.begin(), commands.end(), text) != commands.end();
    }
};

std::array<uint8_t, 64> sharedIv() {
    std::array<uint8_t, 64> iv{};
    for (int i = 0; i < 10; ++i) iv[i] = static_cast<uint8_t>(0xA0 + i);
    for (int i = 0; i < 54; ++i) iv[10 + i] = static_cast<uint8_t>(i);
    return iv;
}

// The peer answers "clientinitiv" with "initivexpand2" and "clientek" with its own key switch
// and "initserver".
void scriptHandshake(voicepeer::VoicePeer& peer, const uint8_t* secret) {
    std::array<uint8_t, 64> s;
    std::copy(secret, secret + 64, s.begin());
    peer.onCommand([s](voicepeer::VoicePeer& p, const std::string& c) {
        if (c.rfind("clientinitiv", 0) == 0) p.sendCommand("initivexpand2 beta=b omega=o");
        if (c.rfind("clientek", 0) == 0) {
            const auto iv = sharedIv();
            p.startCrypto(iv.data(), s.data(), kTranscript);
            p.sendCommand("initserver virtualserver_name=test");
        }
    });
}

class LoopbackTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!corvenative_crypto::aes_ni::cpu_has_aes_ni()) GTEST_SKIP() << "no AES instructions";
        voicepeer::Options o;
        o.timing = fastTiming();
        peer = std::make_unique<voicepeer::VoicePeer>(o);
        udp = std::make_unique<UDPClient>(2);
        handler = std::make_unique<PacketHandler>(udp.get(), &body, timing);
        body.handler = handler.get();
        body.server = peer->endpoint();
        std::error_code ec;
        socket = udp->bind("127.0.0.1", 0, handler.get(), ec);
        ASSERT_TRUE(socket) << ec.message();
    }
    void TearDown() override {
        if (handler) handler->detach();
        if (udp) udp->stop();
    }

    void connect(bool expectKeys = true) {
        scriptHandshake(*peer, body.secret);
        handler->createConnection(body.server, socket);
        const auto iv = sharedIv();
        ASSERT_TRUE(handler->copyToSharedIv(body.server, iv.data(), 0, 10));
        handler->startInit1("clientinitiv alpha=QUJD omega=key ot=1 ip=", 0x12345678);
        auto initiv = std::make_unique<OutgoingCommandPacket>("clientinitiv alpha=QUJD omega=key ot=1 ip=", 0);
        initiv->setHandshake(true);
        handler->send(std::move(initiv));
        if (!expectKeys) return;
        ASSERT_TRUE(body.waitFor([&] { return body.has("initserver virtualserver_name=test"); }));
        ASSERT_TRUE(peer->waitFor([&] {
            auto c = peer->commands();
            return std::find(c.begin(), c.end(), "clientinit client_nickname=me") != c.end();
        }));
        ASSERT_EQ(handler->connectionEstablished(body.server, 7, true, true), 0u);
    }

    TransportTiming timing = fastTiming();
    Body body;
    std::unique_ptr<voicepeer::VoicePeer> peer;
    std::unique_ptr<UDPClient> udp;
    std::unique_ptr<PacketHandler> handler;
    std::shared_ptr<UdpSocket> socket;
};

TEST_F(LoopbackTest, Init1PuzzleAndKeyAgreement) {
    connect();
    EXPECT_TRUE(peer->clientAccepted());
    EXPECT_EQ(peer->init1Command(), "clientinitiv alpha=QUJD omega=key ot=1 ip=");
    EXPECT_EQ(peer->commands().front(), "clientinitiv alpha=QUJD omega=key ot=1 ip=");
    auto c = handler->findConnection(body.server);
    ASSERT_TRUE(c);
    uint8_t key[16], nonce[16];
    EXPECT_TRUE(c->getPacketKeyNonce(1, 0, 2, 0, key, nonce));
    EXPECT_EQ(c->getServerPublicKey(), "omega-text");
    EXPECT_EQ(handler->getPeerAddressText(), "127.0.0.1");
    EXPECT_EQ(handler->connectionEstablished(SourceEndpoint{}, 7, true, true), cverr::connection_lost);
    // Everything after the switch travels under the agreed keys both ways.
    peer->sendCommand("notifyafter");
    ASSERT_TRUE(body.waitFor([&] { return body.has("notifyafter"); }));
}

TEST_F(LoopbackTest, TenThousandCommandsEachWayUnderLossDuplicationAndReordering) {
    connect();
    voicepeer::Faults f;
    f.loss = 0.2;
    f.duplicate = 0.2;
    f.reorder = 0.2;
    f.reorder_delay_ms = 3;
    f.seed = 7;
    peer->setFaultsToClient(f);
    f.seed = 8;
    peer->setFaultsFromClient(f);
    const size_t base = peer->commandCount();
    size_t clientBase;
    {
        std::lock_guard g(body.lock);
        clientBase = body.commands.size();
    }
    constexpr int kCount = 10000;
    for (int i = 0; i < kCount; ++i) {
        handler->send(std::make_unique<OutgoingCommandPacket>("c" + std::to_string(i), 7));
        peer->sendCommand("n" + std::to_string(i));
    }
    ASSERT_TRUE(peer->waitFor([&] { return peer->commandCount() >= base + kCount; }, 60000));
    ASSERT_TRUE(body.waitFor([&] { return body.commands.size() >= clientBase + kCount; }, 60000));
    const auto atPeer = peer->commands();
    ASSERT_EQ(atPeer.size(), base + kCount);
    for (int i = 0; i < kCount; ++i) ASSERT_EQ(atPeer[base + i], "c" + std::to_string(i));
    std::lock_guard g(body.lock);
    ASSERT_EQ(body.commands.size(), clientBase + kCount);
    for (int i = 0; i < kCount; ++i) ASSERT_EQ(body.commands[clientBase + i], "n" + std::to_string(i));
}

TEST_F(LoopbackTest, HundredKilobyteCommandsBothWays) {
    connect();
    std::string big = "clientupdate data=";
    for (int i = 0; big.size() < 100 * 1024; ++i) big += std::to_string(i * 2654435761u % 1000003);
    handler->send(std::make_unique<OutgoingCommandPacket>(big, 7));  // compressed: option 2 is on
    peer->sendCommand(big);                                           // fragmented only
    ASSERT_TRUE(peer->waitFor([&] { return peer->commands().back() == big; }));
    ASSERT_TRUE(body.waitFor([&] { return body.commands.back() == big; }));
    auto c = handler->getConnection();
    EXPECT_GT(c->getBytesReceived(KindControl), big.size());
    // Younger than a minute: the average since the connection began.
    EXPECT_GT(c->getBandwidthReceived(KindControl, /*lastMinute=*/true), 0u);
    EXPECT_EQ(c->getBandwidthReceived(KindSpeech, /*lastMinute=*/true), 0u);
}

TEST_F(LoopbackTest, PeerMovesToANewAddress) {
    connect();
    // A stranger's datagram from another address is dropped and counted.
    std::error_code ec;
    auto stranger = udp->bind("127.0.0.1", 0, nullptr, ec);
    ASSERT_TRUE(stranger);
    const uint8_t junk[40] = {1, 2, 3};
    stranger->sendTo(socket->localEndpoint(), junk, sizeof junk);
    auto c = handler->getConnection();
    ASSERT_TRUE(peer->waitFor([&] { return c->getDrops(DropReason::UnknownSender) >= 1; }));

    // Another loopback address where the system has it, else another port.
    if (!peer->moveTo("127.0.0.2")) {
        ASSERT_TRUE(peer->moveTo("127.0.0.1"));
    }
    const SourceEndpoint moved = peer->endpoint();
    ASSERT_FALSE(moved == body.server);
    peer->sendCommand("notifyfromnewplace");
    ASSERT_TRUE(body.waitFor([&] { return body.has("notifyfromnewplace"); }));
    {
        std::lock_guard g(body.lock);
        auto it = std::find(body.commands.begin(), body.commands.end(), "dummy_newip");
        ASSERT_NE(it, body.commands.end());
        EXPECT_LT(it - body.commands.begin(),
                  std::find(body.commands.begin(), body.commands.end(), "notifyfromnewplace") - body.commands.begin());
    }
    EXPECT_EQ(c->getAddress(), moved);
    EXPECT_FALSE(handler->findConnection(body.server));
    handler->send(std::make_unique<OutgoingCommandPacket>("afterthemove", 7));
    ASSERT_TRUE(peer->waitFor([&] { return peer->commands().back() == "afterthemove"; }));
}

// Between the client's key switch and the server's, a datagram under the public default keys
// from another address moves nothing and is taken from nowhere: neither a ping nor a pong
// (which the server's own address could still send under those keys).
TEST_F(LoopbackTest, DefaultKeyedDatagramsFromElsewhereMoveNothingAfterTheKeySwitch) {
    // The server answers "clientinitiv" but never switches keys.
    peer->onCommand([](voicepeer::VoicePeer& p, const std::string& c) {
        if (c.rfind("clientinitiv", 0) == 0) p.sendCommand("initivexpand2 beta=b omega=o");
    });
    handler->createConnection(body.server, socket);
    handler->startInit1("clientinitiv alpha=QUJD", 1);
    handler->send(std::make_unique<OutgoingCommandPacket>("clientinitiv alpha=QUJD", 0));
    ASSERT_TRUE(peer->waitFor([&] {
        auto c = peer->commands();
        return std::find(c.begin(), c.end(), "clientek ek=x") != c.end();
    }));
    auto connection = handler->getConnection();
    ASSERT_TRUE(connection);
    std::error_code ec;
    auto stranger = udp->bind("127.0.0.1", 0, nullptr, ec);
    ASSERT_TRUE(stranger);
    TransportEndpoint forger(Role::Server, kMtuIpv4, timing.endpoint,
                             [&](const uint8_t* d, size_t n) { (void)stranger->sendTo(socket->localEndpoint(), d, n); });
    uint8_t pingId[2] = {0, 0};
    forger.sendUnreliable(PacketType::Pong, 0, pingId, 2);
    forger.sendUnreliable(PacketType::Ping, 0, nullptr, 0);
    ASSERT_TRUE(peer->waitFor([&] { return connection->getDrops(DropReason::UnknownSender) >= 2; }));
    EXPECT_EQ(connection->getAddress(), body.server);
    std::lock_guard g(body.lock);
    EXPECT_FALSE(body.has("dummy_newip"));
}

TEST_F(LoopbackTest, CommandsFromAnotherAddressBeforeTheKeyAgreementAreDropped) {
    handler->createConnection(body.server, socket);
    handler->startInit1("clientinitiv alpha=QUJD omega=key ot=1 ip=", 0x12345678);
    // A stranger seals a command under the public default keys, as the server would before the
    // key agreement, and sends it from its own address.
    std::error_code ec;
    auto strangerSocket = udp->bind("127.0.0.1", 0, nullptr, ec);
    ASSERT_TRUE(strangerSocket);
    const SourceEndpoint client = socket->localEndpoint();
    TransportEndpoint stranger(Role::Server, kMtuIpv4, EndpointTiming{}, [&](const uint8_t* d, size_t n) {
        strangerSocket->sendTo(client, d, n);
    });
    ASSERT_TRUE(stranger.sendCommand("error id=3329 msg=forged", false, 0));
    auto c = handler->getConnection();
    ASSERT_TRUE(peer->waitFor([&] { return c->getDrops(DropReason::UnknownSender) >= 1; }));
    {
        std::lock_guard g(body.lock);
        EXPECT_FALSE(body.has("error id=3329 msg=forged"));
    }
    EXPECT_EQ(c->getAddress(), body.server);
}

TEST_F(LoopbackTest, PingAndLossMatchTheInducedFigures) {
    connect();
    voicepeer::Faults down;
    down.delay_ms = 15;
    down.loss = 0.2;
    down.seed = 3;
    peer->setFaultsToClient(down);
    voicepeer::Faults up;
    up.delay_ms = 15;
    peer->setFaultsFromClient(up);
    // 2,000 voice packets from the peer, 20 % of them lost on the way. They go in batches of 100,
    // each followed by a command the client must have counted before the next batch leaves, so a
    // slow receiving thread never lets the socket buffer overflow and add losses of its own.
    auto c = handler->getConnection();
    for (int batch = 0; batch < 20; ++batch) {
        for (int i = 0; i < 100; ++i) peer->sendVoice(5, static_cast<uint16_t>(batch * 100 + i), 4, {1, 2, 3});
        const std::string mark = "notifybatch n=" + std::to_string(batch);
        peer->sendCommand(mark);
        ASSERT_TRUE(body.waitFor([&] { return body.has(mark); })) << mark;
    }
    // The ping window (20 answers, one every 10 ms) then holds only samples taken under the delay.
    ASSERT_TRUE(peer->waitFor([&] { return c->getPacketsReceived(KindKeepalive) > 60; }));
    EXPECT_NEAR(c->getServerToClientLoss(KindSpeech), 0.2, 0.05);
    // 30 ms induced round trip; timers only ever fire late, so only the lower bound is tight. How
    // late they fire depends on the machine's load: the upper bounds only catch a figure gone wild.
    EXPECT_GE(c->getPing(), 28);
    EXPECT_LT(c->getPing(), 2000);
    EXPECT_LT(c->getPingDeviation(), 2000);
    std::lock_guard g(body.lock);
    EXPECT_NEAR(double(body.voice.size()), 1600, 120);
    EXPECT_EQ(body.voice.front()->getVoiceClientId(), 5);
}

TEST_F(LoopbackTest, VoiceBothWaysWithOptionOneDecidingTheQualityByte) {
    connect();
    const uint8_t frame[4] = {9, 8, 7, 6};
    handler->send(std::make_unique<OutgoingVoicePacket>(frame, 4, 7, 100, 4, 1, false, 33));
    ASSERT_TRUE(peer->waitFor([&] { return peer->voicePackets().size() == 1; }));
    auto v = peer->voicePackets()[0];
    ASSERT_EQ(v.size(), 13u + 3 + 4 + 1);
    EXPECT_EQ(v[12], 0x40);      // voice with the quality byte
    EXPECT_EQ(v.back(), 33);
    ASSERT_EQ(handler->connectionEstablished(body.server, 7, false, true), 0u);
    handler->send(std::make_unique<OutgoingVoicePacket>(frame, 4, 7, 101, 4, 1, false, 33));
    ASSERT_TRUE(peer->waitFor([&] { return peer->voicePackets().size() == 2; }));
    v = peer->voicePackets()[1];
    EXPECT_EQ(v.size(), 13u + 3 + 4);
    EXPECT_EQ(v[12], 0x00);

    peer->sendVoice(11, 1, 4, {1, 2});
    peer->sendVoice(12, 2, 4, {3}, /*whisper=*/true);
    ASSERT_TRUE(body.waitFor([&] { return body.voice.size() == 1 && body.whisper.size() == 1; }));
    std::lock_guard g(body.lock);
    EXPECT_EQ(body.voice[0]->getVoiceClientId(), 11);
    EXPECT_EQ(body.voice[0]->getVoiceDataSize(), 2);
    EXPECT_EQ(body.whisper[0]->getVoiceClientId(), 12);
    EXPECT_EQ(body.whisper[0]->getSource(), body.server);
}

TEST_F(LoopbackTest, LossReportEverySixtiethTickOnceKeysAreAgreed) {
    timing.loss_report_ticks = 3;
    handler = std::make_unique<PacketHandler>(udp.get(), &body, timing);
    body.handler = handler.get();
    socket->setReceiver(handler.get());
    connect();
    ASSERT_TRUE(peer->waitFor([&] {
        for (auto& c : peer->commands())
            if (c.rfind("connectioninfoautoupdate connection_server2client_packetloss_speech=0.0000 "
                        "connection_server2client_packetloss_keepalive=",
                        0) == 0)
                return true;
        return false;
    }));
}

TEST_F(LoopbackTest, Init1WithoutAnswerFailsWithItsStatus) {
    timing.init1_timeout_ms = 60;
    handler = std::make_unique<PacketHandler>(udp.get(), &body, timing);
    body.handler = handler.get();
    std::error_code ec;
    auto silent = udp->bind("127.0.0.1", 0, nullptr, ec);
    ASSERT_TRUE(silent);
    body.server = silent->localEndpoint();
    handler->createConnection(body.server, socket);
    handler->startInit1("clientinitiv alpha=x", 1);
    ASSERT_TRUE(body.waitFor([&] { return body.has("dummy_connectfailed status=1797"); }));
}

// The puzzle runs on a worker of the connection, not on the receiving thread: with one receiving
// thread for two connections, one busy with a puzzle it cannot finish during the test (2^30
// hashes), the other connects and exchanges commands.
TEST_F(LoopbackTest, APuzzleBeingSolvedDoesNotStallAnotherConnection) {
    handler->detach();
    handler.reset();
    udp->stop();
    udp = std::make_unique<UDPClient>(1);
    std::error_code ec;

    voicepeer::Options hard;
    hard.timing = fastTiming();
    hard.puzzle_difficulty = 30;
    voicepeer::VoicePeer hardPeer(hard);
    Body bodyA;
    bodyA.completeHandshake = false;
    TransportTiming timingA = timing;
    timingA.puzzle_max_difficulty = 30;
    timingA.init1_timeout_ms = 600000;
    auto handlerA = std::make_unique<PacketHandler>(udp.get(), &bodyA, timingA);
    bodyA.handler = handlerA.get();
    bodyA.server = hardPeer.endpoint();
    auto socketA = udp->bind("127.0.0.1", 0, handlerA.get(), ec);
    ASSERT_TRUE(socketA) << ec.message();
    handlerA->createConnection(bodyA.server, socketA);
    handlerA->startInit1("clientinitiv alpha=A", 1);
    ASSERT_TRUE(hardPeer.waitFor([&] { return hardPeer.init1Answers() > 0; }));

    handler = std::make_unique<PacketHandler>(udp.get(), &body, timing);
    body.handler = handler.get();
    socket = udp->bind("127.0.0.1", 0, handler.get(), ec);
    ASSERT_TRUE(socket) << ec.message();
    connect();
    for (int i = 0; i < 20; ++i) peer->sendCommand("notify n=" + std::to_string(i));
    ASSERT_TRUE(body.waitFor([&] { return body.has("notify n=19"); }));
    // Destroying A stops its puzzle.
    handlerA->detach();
    handlerA.reset();
}

// Above the difficulty cap (20 by default) the client refuses at once instead of working.
TEST_F(LoopbackTest, PuzzleAboveTheCapFailsTheConnect) {
    voicepeer::Options o;
    o.timing = fastTiming();
    o.puzzle_difficulty = 24;
    peer = std::make_unique<voicepeer::VoicePeer>(o);
    body.server = peer->endpoint();
    timing.init1_timeout_ms = 600000;  // only the cap can end it
    handler = std::make_unique<PacketHandler>(udp.get(), &body, timing);
    body.handler = handler.get();
    std::error_code ec;
    socket = udp->bind("127.0.0.1", 0, handler.get(), ec);
    ASSERT_TRUE(socket);
    handler->createConnection(body.server, socket);
    handler->startInit1("clientinitiv alpha=x", 1);
    ASSERT_TRUE(body.waitFor([&] { return body.has("dummy_connectfailed status=1797"); }));
    EXPECT_FALSE(peer->clientAccepted());
}

// A test server on a raw socket: the first step 1 asks a puzzle too hard to finish, a second,
// easier one from the same address replaces it; step 2 answers the easier one and carries its
// server time.
TEST_F(LoopbackTest, LaterEasierPuzzleReplacesAPendingHarderOne) {
    struct Raw : DatagramReceiver {
        std::mutex lock;
        std::condition_variable changed;
        std::vector<std::vector<uint8_t>> got;
        SourceEndpoint from;
        void onDatagram(UdpSocket&, const SourceEndpoint& f, const uint8_t* d, size_t n) override {
            std::lock_guard g(lock);
            got.emplace_back(d, d + n);
            from = f;
            changed.notify_all();
        }
        // The INIT1 payload of the datagram with this step, waited for.
        bool waitStep(uint8_t step, std::vector<uint8_t>& payload) {
            std::unique_lock g(lock);
            return changed.wait_for(g, std::chrono::seconds(10), [&] {
                for (auto d : got) {
                    if (d.size() <= kClientHeaderSize || (d[12] & kTypeMask) != uint8_t(PacketType::Init1)) continue;
                    if (d[kClientHeaderSize] != step) continue;
                    payload.assign(d.begin() + kClientHeaderSize, d.end());
                    return true;
                }
                return false;
            });
        }
    } raw;
    std::error_code ec;
    auto rawSocket = udp->bind("127.0.0.1", 0, &raw, ec);
    ASSERT_TRUE(rawSocket);
    // The socket outlives this test in the client's list: a datagram still arriving must not
    // reach the receiver once it is gone.
    struct Detach {
        std::shared_ptr<UdpSocket> socket;
        DatagramReceiver* receiver;
        ~Detach() { socket->detach(receiver); }
    } detachAtEnd{rawSocket, &raw};
    timing.puzzle_max_difficulty = 30;
    timing.init1_timeout_ms = 600000;
    handler = std::make_unique<PacketHandler>(udp.get(), &body, timing);
    body.handler = handler.get();
    socket = udp->bind("127.0.0.1", 0, handler.get(), ec);
    ASSERT_TRUE(socket);
    handler->createConnection(rawSocket->localEndpoint(), socket);
    handler->startInit1("clientinitiv alpha=x", 0x42);
    std::vector<uint8_t> payload;
    ASSERT_TRUE(raw.waitStep(0, payload));

    TransportEndpoint gate(Role::Server, kMtuIpv4, timing.endpoint,
                           [&](const uint8_t* d, size_t n) { (void)rawSocket->sendTo(socket->localEndpoint(), d, n); });
    init1::Step1 hard{0x42, 30, {}, 1000};
    hard.challenge[0] = 1;
    gate.sendInit1(init1::encode(hard));
    init1::Step1 easy{0x42, 3, {}, 2000};
    easy.challenge[0] = 2;
    gate.sendInit1(init1::encode(easy));
    ASSERT_TRUE(raw.waitStep(2, payload));
    init1::Step2 answer;
    ASSERT_TRUE(init1::decode(payload.data(), payload.size(), answer));
    EXPECT_EQ(answer.difficulty, 3);
    EXPECT_EQ(answer.challenge, easy.challenge);
    EXPECT_EQ(answer.server_time, 2000u);
    EXPECT_TRUE(init1::solves(easy.challenge, 3, answer.solution));
    EXPECT_EQ(answer.command, "clientinitiv alpha=x");
}

// The loopback server refuses a step 2 whose challenge time has passed its lifetime: its clock
// reads T for the puzzle it hands out and 31 s later for everything after.
TEST_F(LoopbackTest, ServerRefusesAStaleSolution) {
    std::atomic<int> reads{0};
    voicepeer::Options o;
    o.timing = fastTiming();
    o.unix_clock = [&] { return reads++ == 0 ? 1700000000u : 1700000031u; };
    o.puzzle_lifetime_s = 30;
    peer = std::make_unique<voicepeer::VoicePeer>(o);
    body.server = peer->endpoint();
    handler->createConnection(body.server, socket);
    handler->startInit1("clientinitiv alpha=x", 7);
    ASSERT_TRUE(peer->waitFor([&] { return peer->staleSolutions() > 0; }));
    EXPECT_FALSE(peer->clientAccepted());
}

TEST_F(LoopbackTest, SilenceAfterConnectingIsConnectionLost) {
    timing.endpoint.connection_lost_ms = 150;
    handler = std::make_unique<PacketHandler>(udp.get(), &body, timing);
    body.handler = handler.get();
    connect();
    voicepeer::Faults all;
    all.loss = 1.0;
    peer->setFaultsToClient(all);
    ASSERT_TRUE(body.waitFor([&] { return body.has("dummy_connectionlost"); }));
    EXPECT_FALSE(handler->getConnection());
}

}  // namespace
