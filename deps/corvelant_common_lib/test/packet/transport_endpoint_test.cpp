#include "packet/transport_endpoint.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <zlib.h>

#include "corvelant_common_lib/src/encryption/aes_ni.h"
#include "lossy_link.h"
#include "packet/command_codec.h"

using namespace cvtransport;

namespace {

// A client and a server endpoint joined by two lossy links, driven by a fake clock.
struct Pair {
    uint64_t now = 1000;
    LossyLink up;    // client to server
    LossyLink down;  // server to client
    EndpointTiming timing;
    TransportEndpoint client;
    TransportEndpoint server;
    std::vector<std::string> atServer;
    std::vector<std::string> atClient;
    std::vector<std::vector<uint8_t>> voiceAtServer;

    explicit Pair(EndpointTiming t = fastTiming())
        : timing(t),
          client(Role::Client, kMtuIpv4, t, [this](const uint8_t* d, size_t n) { up.send(d, n, now); }),
          server(Role::Server, kMtuIpv4, t, [this](const uint8_t* d, size_t n) { down.send(d, n, now); }) {
        down.rng.seed(99);
    }

    static EndpointTiming fastTiming() {
        EndpointTiming t;
        t.resend = {/*initial_ms=*/10, /*min_ms=*/5, /*max_ms=*/40};
        t.ping_interval_ms = 10;
        t.connection_lost_ms = 5000;
        return t;
    }

    void step() {
        ++now;
        up.deliverDue(now, [&](std::vector<uint8_t>& d) {
            Deliveries out;
            DropReason why;
            if (server.receive(d.data(), d.size(), now, out, why)) {
                for (auto& c : out.commands) atServer.push_back(c.text);
                if (out.voice) voiceAtServer.emplace_back(out.voice->data, out.voice->data + out.voice->size);
            }
        });
        down.deliverDue(now, [&](std::vector<uint8_t>& d) {
            Deliveries out;
            DropReason why;
            if (client.receive(d.data(), d.size(), now, out, why))
                for (auto& c : out.commands) atClient.push_back(c.text);
        });
        if (now % 2 == 0) {
            EXPECT_TRUE(client.tick(now));
            EXPECT_TRUE(server.tick(now));
        }
    }
    void runUntil(const std::function<bool()>& done, uint64_t limit_ms) {
        const uint64_t end = now + limit_ms;
        while (!done() && now < end) step();
    }
};

class TransportEndpointTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!corvenative_crypto::aes_ni::cpu_has_aes_ni()) GTEST_SKIP() << "no AES instructions";
    }
};

TEST_F(TransportEndpointTest, TenThousandCommandsInOrderUnderLossDuplicationAndReordering) {
    Pair p;
    for (LossyLink* l : {&p.up, &p.down}) {
        l->loss = 0.2;
        l->duplicate = 0.2;
        l->reorder = 0.2;
    }
    constexpr int kCount = 10000;
    for (int i = 0; i < kCount; ++i) {
        ASSERT_TRUE(p.client.sendCommand("cmd n=" + std::to_string(i), false, p.now));
        ASSERT_TRUE(p.server.sendCommand("notify n=" + std::to_string(i), i % 2 == 1, p.now));
    }
    p.runUntil([&] { return p.atServer.size() == kCount && p.atClient.size() == kCount &&
                            p.client.commandsIdle() && p.server.commandsIdle(); },
               600000);
    ASSERT_EQ(p.atServer.size(), size_t(kCount));
    ASSERT_EQ(p.atClient.size(), size_t(kCount));
    for (int i = 0; i < kCount; ++i) ASSERT_EQ(p.atServer[i], "cmd n=" + std::to_string(i));
    // Each priority keeps its own order.
    std::vector<std::string> normal, low;
    for (auto& c : p.atClient) {
        const int n = std::stoi(c.substr(9));
        (n % 2 ? low : normal).push_back(c);
    }
    for (size_t i = 1; i < normal.size(); ++i) ASSERT_LT(std::stoi(normal[i - 1].substr(9)), std::stoi(normal[i].substr(9)));
    for (size_t i = 1; i < low.size(); ++i) ASSERT_LT(std::stoi(low[i - 1].substr(9)), std::stoi(low[i].substr(9)));
    EXPECT_GT(p.client.commandResends(), 0u);
    EXPECT_GT(p.server.drops()[size_t(DropReason::Replayed)], 0u);
}

TEST_F(TransportEndpointTest, LargeCommandsFragmentAndCompress) {
    Pair p;
    p.up.loss = 0.1;
    p.up.reorder = 0.3;
    std::string big;
    for (int i = 0; big.size() < 100 * 1024; ++i) big += "client_nickname=user" + std::to_string(i * 7919 % 100003) + "|";
    p.client.sendCommand(big, false, p.now);
    const uint64_t plain_packets = p.client.counters().packets_sent[KindControl];
    p.client.setCompressCommands(true);
    p.client.sendCommand(big, false, p.now);
    const uint64_t packed_packets = p.client.counters().packets_sent[KindControl] - plain_packets;
    p.client.sendCommand("after", false, p.now);
    p.runUntil([&] { return p.atServer.size() == 3; }, 60000);
    ASSERT_EQ(p.atServer.size(), 3u);
    EXPECT_EQ(p.atServer[0], big);
    EXPECT_EQ(p.atServer[1], big);
    EXPECT_EQ(p.atServer[2], "after");
    EXPECT_GT(plain_packets, 200u);
    EXPECT_LT(packed_packets, plain_packets / 2);
}

// Command datagrams as a hostile server makes them, sealed under the default keys (the client
// takes them before any key agreement).
struct ForgedCommands {
    PacketCrypto defaultKeys;
    std::vector<uint8_t> operator()(uint16_t id, uint8_t flags, const std::vector<uint8_t>& payload) {
        std::vector<uint8_t> d(kServerHeaderSize + payload.size());
        writeHeader(Role::Server, {id, 0, uint8_t(uint8_t(PacketType::Command) | flags)}, d.data());
        std::memcpy(d.data() + kServerHeaderSize, payload.data(), payload.size());
        defaultKeys.seal(Role::Server, 0, d.data(), d.size());
        return d;
    }
};

// A hostile server fills the receive window with compressed commands and then sends the missing
// first one: each call hands out a bounded share (per call and per second of the clock), and the
// rest follows in order on later calls.
TEST_F(TransportEndpointTest, OneDatagramReleasesABoundedShareOfTheWindow) {
    TransportEndpoint client(Role::Client, kMtuIpv6, Pair::fastTiming(), [](const uint8_t*, size_t) {});
    // The largest command of this text whose compressed form fits one datagram: mostly one
    // letter, another now and then, so it inflates by less than the plausible ratio.
    std::string text;
    uint32_t seed = 7;
    while (text.size() < kMaxCommandSize) {
        text.append(120, 'y');
        seed = seed * 1103515245u + 12345u;
        text += char('a' + (seed >> 16) % 26);
    }
    auto pieces = splitCommand(text, kMaxDatagramSize - kServerHeaderSize, /*compress=*/true);
    while (pieces.size() > 1) {
        text.resize(text.size() * 3 / 4);
        pieces = splitCommand(text, kMaxDatagramSize - kServerHeaderSize, /*compress=*/true);
    }
    ASSERT_TRUE(pieces[0].flags & kFlagCompressed);
    ASSERT_LT(text.size(), pieces[0].payload.size() * CommandReceiver::kMaxInflateRatio);
    // The window's commands together are far beyond one call's share.
    ASSERT_GT(text.size() * CommandReceiver::kWindow, 8 * (TransportEndpoint::kMaxReleasedBytes + kMaxCommandSize));
    ForgedCommands forge;
    uint64_t now = 1000;
    for (uint16_t id = 1; id < CommandReceiver::kWindow; ++id) {
        auto d = forge(id, pieces[0].flags, pieces[0].payload);
        Deliveries out;
        DropReason why{};
        ASSERT_TRUE(client.receive(d.data(), d.size(), now, out, why)) << id;
        ASSERT_TRUE(out.commands.empty());
    }
    const auto bytesOf = [](const Deliveries& out) {
        size_t bytes = 0;
        for (const auto& c : out.commands) bytes += c.text.size();
        return bytes;
    };
    auto first = forge(0, pieces[0].flags, pieces[0].payload);
    Deliveries out;
    DropReason why{};
    ASSERT_TRUE(client.receive(first.data(), first.size(), now, out, why));
    ASSERT_FALSE(out.commands.empty());
    size_t delivered = 0;
    size_t inSecond = 0;
    for (int call = 0; call < 4 * int(CommandReceiver::kWindow) && delivered < CommandReceiver::kWindow; ++call) {
        EXPECT_LT(bytesOf(out), TransportEndpoint::kMaxReleasedBytes + kMaxCommandSize);
        inSecond += bytesOf(out);
        EXPECT_LT(inSecond, TransportEndpoint::kMaxReleasedBytesPerSecond + kMaxCommandSize);
        for (const auto& c : out.commands) {
            ASSERT_EQ(c.packet_id, delivered);
            ASSERT_EQ(c.text, text);
            ++delivered;
        }
        out = Deliveries{};
        if (call % 32 == 31) {
            now += 1000;
            inSecond = 0;
        }
        (void)client.releaseCommands(out, now);
    }
    EXPECT_EQ(delivered, CommandReceiver::kWindow);
}

// A datagram that inflates by more than any command text does is dropped as a bad payload.
TEST_F(TransportEndpointTest, ACompressedCommandOfImplausibleRatioIsRefused) {
    TransportEndpoint client(Role::Client, kMtuIpv6, Pair::fastTiming(), [](const uint8_t*, size_t) {});
    const std::string bomb(kMaxCommandSize, 'y');
    std::vector<uint8_t> packed(compressBound(bomb.size()));
    uLongf packedSize = packed.size();
    ASSERT_EQ(compress2(packed.data(), &packedSize, reinterpret_cast<const Bytef*>(bomb.data()), bomb.size(), 9), Z_OK);
    packed.resize(packedSize);
    ASSERT_LT(packed.size() + kServerHeaderSize, kMaxDatagramSize);
    ForgedCommands forge;
    auto d = forge(0, kFlagCompressed, packed);
    Deliveries out;
    DropReason why{};
    ASSERT_TRUE(client.receive(d.data(), d.size(), 1000, out, why));
    EXPECT_TRUE(out.commands.empty());
    EXPECT_EQ(client.drops()[size_t(DropReason::BadPayload)], 1u);
}

TEST_F(TransportEndpointTest, MeasuresPingAndLossOfTheLink) {
    Pair p;
    p.down.loss = 0.2;
    p.up.delay_ms = 7;
    p.down.delay_ms = 5;
    // The server streams voice; the client pings every 10 ms.
    uint8_t voice[20] = {0, 1, 0, 5, 4};
    for (int i = 0; i < 4000; ++i) {
        p.server.sendUnreliable(PacketType::Voice, 0, voice, sizeof voice);
        p.step();
    }
    ASSERT_TRUE(p.client.ping().known());
    EXPECT_NEAR(p.client.ping().averageMs(), 12.0, 2.0);
    EXPECT_NEAR(p.client.receivedLoss(KindSpeech), 0.2, 0.05);
    EXPECT_NEAR(p.client.receivedLoss(KindTotal), 0.2, 0.05);
    EXPECT_NEAR(p.server.receivedLoss(KindSpeech), 0.0, 0.001);
}

TEST_F(TransportEndpointTest, GateDropsByReason) {
    Pair p;
    std::vector<std::vector<uint8_t>> sent;
    TransportEndpoint tap(Role::Client, kMtuIpv4, p.timing, [&](const uint8_t* d, size_t n) { sent.emplace_back(d, d + n); });
    uint8_t voice[10] = {0, 1, 2};
    tap.sendUnreliable(PacketType::Voice, 0, voice, sizeof voice);
    ASSERT_EQ(sent.size(), 1u);
    auto check = [&](std::vector<uint8_t> d, DropReason expected) {
        Deliveries out;
        DropReason why{};
        EXPECT_FALSE(p.server.receive(d.data(), d.size(), p.now, out, why));
        EXPECT_EQ(why, expected);
    };
    auto tampered = sent[0];
    tampered[15] ^= 1;
    auto unknown = sent[0];
    unknown[12] = 0x09;
    auto init1_encrypted = sent[0];
    init1_encrypted[12] = 0x08;
    check(std::vector<uint8_t>(12, 0), DropReason::TooShort);
    check(std::vector<uint8_t>(kMaxDatagramSize + 1, 0), DropReason::TooLong);
    check(unknown, DropReason::UnknownType);
    check(tampered, DropReason::NotAuthentic);
    check(init1_encrypted, DropReason::BadPayload);
    auto good = sent[0];
    Deliveries out;
    DropReason why{};
    ASSERT_TRUE(p.server.receive(good.data(), good.size(), p.now, out, why));
    ASSERT_TRUE(out.voice.has_value());
    check(sent[0], DropReason::Replayed);
    // A voice payload too short for its fields.
    sent.clear();
    tap.sendUnreliable(PacketType::Voice, 0, voice, 2);
    check(sent[0], DropReason::BadPayload);
    // Far behind the replay window.
    sent.clear();
    for (uint32_t i = 0; i < ReplayWindow::kSize + 2; ++i) tap.sendUnreliable(PacketType::Voice, 0, voice, 3);
    auto old = sent[0];
    auto newest = sent.back();
    ASSERT_TRUE(p.server.receive(newest.data(), newest.size(), p.now, out, why));
    check(old, DropReason::OutOfWindow);
    EXPECT_EQ(p.server.drops()[size_t(DropReason::NotAuthentic)], 1u);
}

// Voice is handed over where it was decrypted, in the caller's buffer, with no copy; a later
// call with the same deliveries never leaves a view of an earlier buffer behind.
TEST_F(TransportEndpointTest, VoiceIsDeliveredInPlaceAndNotKeptAcrossCalls) {
    Pair p;
    std::vector<std::vector<uint8_t>> sent;
    TransportEndpoint tap(Role::Client, kMtuIpv4, p.timing, [&](const uint8_t* d, size_t n) { sent.emplace_back(d, d + n); });
    const uint8_t voice[7] = {0, 9, 4, 0xA1, 0xA2, 0xA3, 0xA4};
    tap.sendUnreliable(PacketType::Voice, 0, voice, sizeof voice);
    tap.sendUnreliable(PacketType::Voice, 0, voice, sizeof voice);
    ASSERT_EQ(sent.size(), 2u);
    auto first = sent[0];
    Deliveries out;
    DropReason why{};
    ASSERT_TRUE(p.server.receive(first.data(), first.size(), p.now, out, why));
    ASSERT_TRUE(out.voice.has_value());
    EXPECT_EQ(out.voice->data, first.data());
    EXPECT_EQ(out.voice->size, first.size());
    EXPECT_EQ(out.voice->generation, 0u);
    EXPECT_EQ(std::vector<uint8_t>(first.begin() + kClientHeaderSize, first.end()),
              std::vector<uint8_t>(voice, voice + sizeof voice));
    auto again = sent[0];
    EXPECT_FALSE(p.server.receive(again.data(), again.size(), p.now, out, why));
    EXPECT_EQ(why, DropReason::Replayed);
    EXPECT_FALSE(out.voice.has_value());
    auto second = sent[1];
    ASSERT_TRUE(p.server.receive(second.data(), second.size(), p.now, out, why));
    ASSERT_TRUE(out.voice.has_value());
    EXPECT_EQ(out.voice->data, second.data());
}

TEST_F(TransportEndpointTest, AgreedKeysSwitchWithoutLosingPacketsSealedBefore) {
    Pair p;
    uint8_t iv[64] = {1}, secret[64] = {2};
    p.client.sendCommand("clientek", false, p.now);
    p.up.loss = 1.0;  // the first copy is lost
    p.step();
    p.up.loss = 0;
    p.client.startCrypto(2, iv, secret, iv);
    p.client.sendCommand("clientinit", false, p.now);
    p.runUntil([&] { return !p.atServer.empty(); }, 1000);
    // The server cannot read "clientinit" before its own switch; the resent "clientek" (sealed
    // under the old keys) arrives, then the server switches.
    ASSERT_EQ(p.atServer.front(), "clientek");
    p.server.startCrypto(2, iv, secret, iv);
    p.runUntil([&] { return p.atServer.size() == 2 && p.client.commandsIdle(); }, 2000);
    ASSERT_EQ(p.atServer.size(), 2u);
    EXPECT_EQ(p.atServer[1], "clientinit");
    // Once the client has used the agreed keys, packets under the default keys are refused.
    TransportEndpoint stranger(Role::Client, kMtuIpv4, p.timing, [&](const uint8_t* d, size_t n) { p.up.send(d, n, p.now); });
    stranger.sendCommand("x", false, p.now);
    stranger.sendUnreliable(PacketType::Voice, 0, iv, 10);
    const auto before = p.server.drops()[size_t(DropReason::NotAuthentic)];
    p.runUntil([&] { return p.up.queue.empty(); }, 100);
    EXPECT_GE(p.server.drops()[size_t(DropReason::NotAuthentic)], before + 1);
    EXPECT_EQ(p.atServer.size(), 2u);
}

// What a captured or forged datagram under the public default keys may still do once this side
// holds agreed keys: acks and pongs pass, a repeated early command earns its ack, nothing else.
TEST_F(TransportEndpointTest, DefaultKeysAfterTheSwitchCarryNoContent) {
    Pair p;
    uint8_t iv[64] = {1}, secret[64] = {2};
    std::vector<std::vector<uint8_t>> fromServer;
    TransportEndpoint server(Role::Server, kMtuIpv4, p.timing,
                             [&](const uint8_t* d, size_t n) { fromServer.emplace_back(d, d + n); });
    std::vector<std::vector<uint8_t>> fromClient;
    TransportEndpoint client(Role::Client, kMtuIpv4, p.timing,
                             [&](const uint8_t* d, size_t n) { fromClient.emplace_back(d, d + n); });
    auto offer = [&](std::vector<uint8_t> d, Deliveries& out, DropReason& why) {
        return client.receive(d.data(), d.size(), p.now, out, why);
    };
    server.sendCommand("initivexpand2 beta=b", false, p.now);
    client.sendCommand("clientek ek=e", false, p.now);
    const auto clientek = fromClient.back();
    const auto captured = fromServer.back();
    Deliveries out;
    DropReason why{};
    ASSERT_TRUE(offer(captured, out, why));
    EXPECT_FALSE(out.agreed_keys);
    client.startCrypto(2, iv, secret, iv);

    // New content under the default keys: a command, voice, a ping.
    server.sendCommand("initserver aclid=1", false, p.now);
    uint8_t voice[8] = {0, 1, 0, 2, 4};
    server.sendUnreliable(PacketType::Voice, 0, voice, sizeof voice);
    server.tick(p.now);  // ping
    for (size_t i = 1; i < fromServer.size(); ++i) {
        Deliveries o;
        EXPECT_FALSE(offer(fromServer[i], o, why)) << i;
        EXPECT_EQ(why, DropReason::NotAuthentic);
        EXPECT_TRUE(o.commands.empty() && !o.voice);
    }
    // Content-free packets pass: the ack of "clientek" (sealed under the default keys) settles it.
    fromServer.clear();
    {
        Deliveries o;
        auto d = clientek;
        ASSERT_TRUE(server.receive(d.data(), d.size(), p.now, o, why));
    }
    ASSERT_EQ(fromServer.size(), 1u);  // the ack
    EXPECT_FALSE(client.commandsIdle());
    {
        Deliveries o;
        EXPECT_TRUE(offer(fromServer[0], o, why));
    }
    EXPECT_TRUE(client.commandsIdle());

    // The captured command again: only its ack, and it is no sign of life.
    const uint64_t lastHeard = client.lastReceivedMs();
    p.now += 500;
    fromClient.clear();
    for (int i = 0; i < 3; ++i) {
        Deliveries o;
        EXPECT_FALSE(offer(captured, o, why));
        EXPECT_EQ(why, DropReason::Replayed);
    }
    EXPECT_EQ(fromClient.size(), 3u);
    EXPECT_EQ(client.lastReceivedMs(), lastHeard);

    // Once the server has used the agreed keys, a thousand copies earn nothing.
    server.startCrypto(2, iv, secret, iv);
    fromServer.clear();
    server.sendUnreliable(PacketType::Ping, 0, nullptr, 0);
    {
        Deliveries o;
        ASSERT_TRUE(offer(fromServer[0], o, why));
        EXPECT_TRUE(o.agreed_keys);
    }
    ASSERT_TRUE(client.peerUsesAgreedKeys());
    fromClient.clear();
    for (int i = 0; i < 1000; ++i) {
        Deliveries o;
        EXPECT_FALSE(offer(captured, o, why));
    }
    EXPECT_TRUE(fromClient.empty());
}

// The peer derives the agreed keys only from what it received, so its first packet under them
// settles the commands sealed before the switch even when their acks were lost.
TEST_F(TransportEndpointTest, ThePeersSwitchSettlesCommandsSealedUnderTheDefaultKeys) {
    Pair p;
    uint8_t iv[64] = {1}, secret[64] = {2};
    p.client.sendCommand("clientinitiv", false, p.now);
    p.client.sendCommand("clientek", false, p.now);
    p.down.loss = 1.0;  // every ack is lost
    p.runUntil([&] { return p.atServer.size() == 2; }, 1000);
    ASSERT_EQ(p.atServer.size(), 2u);
    p.client.startCrypto(2, iv, secret, iv);
    p.server.startCrypto(2, iv, secret, iv);
    EXPECT_FALSE(p.client.commandsIdle());
    p.down.loss = 0;
    p.server.sendCommand("initserver", false, p.now);
    p.runUntil([&] { return p.atClient.size() == 1 && p.client.commandsIdle(); }, 1000);
    EXPECT_TRUE(p.client.commandsIdle());
}

TEST_F(TransportEndpointTest, SendCountersStopBeforeTheyWrap) {
    std::vector<std::vector<uint8_t>> sent;
    EndpointTiming timing = Pair::fastTiming();
    TransportEndpoint e(Role::Server, kMtuIpv4, timing, [&](const uint8_t* d, size_t n) { sent.emplace_back(d, d + n); });
    e.setPingEnabled(false);
    e.startSendCountersAt(UINT32_MAX - 2);
    uint8_t voice[8] = {0, 1, 0, 2, 4};
    for (int i = 0; i < 3; ++i) e.sendUnreliable(PacketType::Voice, 0, voice, sizeof voice);
    ASSERT_EQ(sent.size(), 2u);
    PacketHeader h;
    ASSERT_TRUE(readHeader(Role::Server, sent[1].data(), sent[1].size(), h));
    EXPECT_EQ(h.packetId, 0xfffe);  // generation 0xffff; 0xffff itself is never used
    EXPECT_TRUE(e.exhausted());
    EXPECT_FALSE(e.tick(1000));

    // Commands: one more fits, the next waits for a number that never comes.
    sent.clear();
    TransportEndpoint c(Role::Server, kMtuIpv4, timing, [&](const uint8_t* d, size_t n) { sent.emplace_back(d, d + n); });
    c.setPingEnabled(false);
    c.startSendCountersAt(UINT32_MAX - 1);
    ASSERT_TRUE(c.sendCommand("a", false, 1000));
    EXPECT_FALSE(c.exhausted());
    EXPECT_TRUE(c.tick(1000));
    ASSERT_TRUE(c.sendCommand("b", false, 1000));
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_TRUE(c.exhausted());
    EXPECT_FALSE(c.tick(1001));
}

TEST_F(TransportEndpointTest, CommandFloorDiscardsEverythingBelow) {
    Pair p;
    p.up.loss = 1.0;
    p.client.sendCommand("a", false, p.now);
    p.client.sendCommand("b", false, p.now);
    p.step();
    p.up.loss = 0;
    p.server.setCommandFloor(1);
    p.runUntil([&] { return p.client.commandsIdle(); }, 1000);
    ASSERT_EQ(p.atServer.size(), 1u);
    EXPECT_EQ(p.atServer[0], "b");
}

TEST_F(TransportEndpointTest, SilenceEndsTheConnection) {
    Pair p;
    p.down.loss = 1.0;
    p.client.sendCommand("x", false, p.now);
    bool alive = true;
    for (int i = 0; i < 6000 && alive; ++i) alive = p.client.tick(p.now += 1);
    EXPECT_FALSE(alive);
}

}  // namespace
