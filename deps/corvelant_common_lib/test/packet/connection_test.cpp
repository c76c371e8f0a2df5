// Connection statistics and the packet handler's tick, on a fake clock without sockets.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "chanclients/parameter_parser.h"
#include "packet/packet_handler.h"
#include "packet/transport_endpoint.h"
#include "net/udp_client.h"

using namespace cvtransport;

namespace {

// Keeps the text of every delivered command in arrival order and drops voice and whisper, so a
// test can compare the whole sequence, timer events included.
struct Recorder : SCBody {
    std::vector<std::string> commands;
    void onWhisperPacket(std::unique_ptr<IncomingPacket>) override {}
    void onVoicePacket(std::unique_ptr<IncomingPacket>) override {}
    void reservedSlot3() override {}
    bool reservedQuerySlot5() override { return false; }
    void reservedSlot6() override {}
    void reservedSlot7() override {}
    void onCommandPacket(std::unique_ptr<IncomingPacket> p) override { commands.emplace_back(p->getCommandText()); }
};

SourceEndpoint server() {
    SourceEndpoint s;
    s.family = SourceEndpoint::Family::IPv4;
    s.address = {127, 0, 0, 1};
    s.port = 9987;
    return s;
}

TEST(Connection, ServerReportOfTheClientAndItsAge) {
    uint64_t now = 1000;
    Connection c(server(), nullptr, TransportTiming{}, [&] { return now; });
    // With no report yet the getters give marker values instead of zeros: 1796 for the address,
    // the combined loss and the ping, -1 for the loss towards the server.
    EXPECT_EQ(c.getClientAddressText(), "1796");
    EXPECT_EQ(c.getClientToServerLoss(KindTotal), -1.0f);
    EXPECT_EQ(c.getCombinedLoss(KindTotal), 1796.0f);
    EXPECT_EQ(c.getPing(), 1796);
    const std::string report =
        "notifyconnectioninfo clid=1 connection_client_ip=10.1.2.3 connection_client_port=50000 "
        "connection_client2server_packetloss_speech=0.1000 connection_client2server_packetloss_keepalive=0 "
        "connection_client2server_packetloss_control=0.5 connection_client2server_packetloss_total=0.2500 "
        "connection_idle_time=1234";
    ParameterParser parsed(report);
    ASSERT_TRUE(parsed.ok());
    ASSERT_EQ(c.applyConnectionInfo(parsed), 0u);
    EXPECT_EQ(c.getClientAddressText(), "10.1.2.3");
    EXPECT_EQ(c.getClientPort(), 50000u);
    EXPECT_EQ(c.getIdleTimeMs(), 1234u);
    EXPECT_FLOAT_EQ(c.getClientToServerLoss(KindControl), 0.5f);
    EXPECT_FLOAT_EQ(c.getCombinedLoss(KindTotal), 0.25f);  // nothing lost the other way
    // The report was applied at 1000, so at 6001 it is 5001 ms old and its address and port give
    // way to 1796 again.
    now += 5001;
    EXPECT_EQ(c.getClientAddressText(), "1796");
    EXPECT_EQ(c.getClientPort(), 1796u);

    struct Case { const char* text; uint32_t code; };
    // A missing parameter gives 1539 and an unreadable number 1540. The third text lacks the loss
    // fields too but still gives 1540, so the port is read before them; the fourth gets past the
    // port and fails on the absent losses.
    const Case bad[] = {
        {"notifyconnectioninfo connection_client_port=1", 1539},  // no address
        {"notifyconnectioninfo connection_client_ip=x", 1539},
        {"notifyconnectioninfo connection_client_ip=x connection_client_port=abc", 1540},
        {"notifyconnectioninfo connection_client_ip=x connection_client_port=1 "
         "connection_client2server_packetloss_speech=0", 1539},
    };
    for (const Case& b : bad) {
        ParameterParser parsed(b.text);
        EXPECT_EQ(c.applyConnectionInfo(parsed), b.code) << b.text;
    }
    // The last text carries a readable port 1 at the current time, so a stamp left by it would
    // show 1 here.
    EXPECT_EQ(c.getClientPort(), 1796u);  // a failed read stamps nothing
}

TEST(Connection, InfoTextOrderAndFormat) {
    uint64_t now = 1000;
    Connection c(server(), nullptr, TransportTiming{}, [&] { return now; });
    std::string text;
    ASSERT_TRUE(c.getConnectionInfoText(text));
    EXPECT_EQ(text.rfind("connection_packets_sent_speech=0 connection_packets_sent_keepalive=0 "
                         "connection_packets_sent_control=0 connection_bytes_sent_speech=0",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("connection_server2client_packetloss_total=0.0000 "
                        "connection_bandwidth_sent_last_second_speech=0"),
              std::string::npos);
    // The leading space ties the match to the start of a field name, and comparing the tail shows
    // that no separator follows the last value.
    const std::string last = " connection_bandwidth_received_last_minute_control=0";
    EXPECT_EQ(text.substr(text.size() - last.size()), last);
    EXPECT_EQ(text.find("ping"), std::string::npos);
    EXPECT_EQ(c.getServerAddressText(), "127.0.0.1");
    EXPECT_EQ(c.getServerPort(), 9987);
}

TEST(PacketHandler, TicksAndAnswersWithoutConnection) {
    uint64_t now = 0;
    Recorder body;
    PacketHandler handler(nullptr, &body, TransportTiming{}, [&] { return now; });
    handler.tick();
    handler.tick();
    EXPECT_EQ(body.commands, (std::vector<std::string>{"dummy_timerevent", "dummy_timerevent"}));
    // With no connection for the endpoint these calls report failure: 1793 here, false from the
    // two that follow.
    EXPECT_EQ(handler.connectionEstablished(server(), 1, true, true), 1793u);
    EXPECT_FALSE(handler.copyToSharedIv(server(), nullptr, 0, 0));
    EXPECT_FALSE(handler.setSharedSecretType(server(), 2));
    EXPECT_EQ(handler.getPeerAddressText(), "");
    handler.send(std::make_unique<OutgoingCommandPacket>("x", 0));  // dropped, no crash

    handler.createConnection(server(), nullptr);
    EXPECT_TRUE(handler.findConnection(server()));
    uint8_t iv[64] = {};
    EXPECT_TRUE(handler.copyToSharedIv(server(), iv, 10, 54));
    EXPECT_FALSE(handler.copyToSharedIv(server(), iv, 11, 54));  // past the 64 bytes
    uint8_t key[16], nonce[16];
    // No startCrypto has run, so there are no agreed keys to derive a packet key and nonce from.
    EXPECT_FALSE(handler.getConnection()->getPacketKeyNonce(1, 0, 2, 0, key, nonce));
    handler.close();
    EXPECT_FALSE(handler.getConnection());
}

TEST(PacketHandler, Init1TimesOutOnTheFakeClock) {
    uint64_t now = 0;
    Recorder body;
    TransportTiming t;
    t.init1_timeout_ms = 1000;
    PacketHandler handler(nullptr, &body, t, [&] { return now; });
    handler.createConnection(server(), nullptr);
    handler.startInit1("clientinitiv", 5);
    // The deadline itself still counts as in time: 1000 ms after startInit1 the tick reports
    // nothing, at 1001 ms it fails the connect.
    now = 1000;
    handler.tick();
    EXPECT_EQ(body.commands.back(), "dummy_timerevent");
    now = 1001;
    handler.tick();
    // The first tick left one timer event; the second added the failure and then its own timer
    // event, which makes three.
    ASSERT_EQ(body.commands.size(), 4u - 1);
    EXPECT_EQ(body.commands[1], "dummy_connectfailed status=1797");
    now = 5000;
    handler.tick();  // reported once
    EXPECT_EQ(body.commands.back(), "dummy_timerevent");
    EXPECT_EQ(body.commands.size(), 4u);
}

// After the key switch the server has until the handshake deadline to use the agreed keys; an
// "initserver" that was read under the public default keys (sent ahead of "initivexpand2" and
// held for its turn) cannot establish the connection.
TEST(PacketHandler, OnlyAServerUsingTheAgreedKeysEstablishesTheConnection) {
    uint64_t now = 0;
    Recorder body;
    TransportTiming t;
    t.handshake_timeout_ms = 1000;
    PacketHandler handler(nullptr, &body, t, [&] { return now; });
    handler.createConnection(server(), nullptr);
    std::vector<std::vector<uint8_t>> sent;
    // The send callback collects datagrams instead of sending them, so the test decides when and
    // in which order each one arrives.
    TransportEndpoint peer(Role::Server, kMtuIpv4, EndpointTiming{},
                           [&](const uint8_t* d, size_t n) { sent.emplace_back(d, d + n); });
    peer.sendCommand("initivexpand2 l=x", false, 0);
    peer.sendCommand("initserver aclid=1", false, 0);
    ASSERT_EQ(sent.size(), 2u);
    // A socket only to name the receiving one; the datagrams are handed over directly.
    UDPClient udp(1);
    std::error_code ec;
    auto socket = udp.bind("127.0.0.1", 0, nullptr, ec);
    ASSERT_TRUE(socket) << ec.message();
    auto hand = [&](std::vector<uint8_t>& d) { handler.onDatagram(*socket, server(), d.data(), d.size()); };
    // The later datagram goes in first and is held, since commands are delivered in the order they
    // were sent; the next call releases both.
    hand(sent[1]);
    hand(sent[0]);
    ASSERT_EQ(body.commands, (std::vector<std::string>{"initivexpand2 l=x", "initserver aclid=1"}));
    uint8_t secret[64] = {9}, transcript[32] = {8};
    // The type, the secret and the transcript must match what the peer is given further down, or
    // the two sides would derive different keys.
    ASSERT_TRUE(handler.setSharedSecretType(server(), 2));
    ASSERT_TRUE(handler.startCrypto(server(), secret, "omega", transcript));
    EXPECT_EQ(handler.connectionEstablished(server(), 1, true, true), cverr::failed_connection_initialization);

    // Nothing under the agreed keys by the deadline: the connect fails, once.
    now = 1000;
    handler.tick();
    EXPECT_EQ(body.commands.back(), "dummy_timerevent");
    now = 1001;
    handler.tick();
    // The failure comes ahead of the tick's own timer event, so it is the second to last entry.
    // After the tick at 3000 that place holds the previous timer event, which shows there was no
    // second report.
    EXPECT_EQ(body.commands[body.commands.size() - 2], "dummy_connectfailed status=1797");
    now = 3000;
    handler.tick();
    EXPECT_EQ(body.commands[body.commands.size() - 2], "dummy_timerevent");

    // A server that derived the keys: its first packet under them lets the connection be
    // established.
    uint8_t iv[64] = {};
    peer.startCrypto(2, iv, secret, transcript);
    sent.clear();
    peer.sendUnreliable(PacketType::Ping, 0, nullptr, 0);
    hand(sent[0]);
    // The reported failure left the connection in the handler, so a late packet under the agreed
    // keys still allows success.
    EXPECT_EQ(handler.connectionEstablished(server(), 1, true, true), 0u);
}

}  // namespace

namespace {

// Commands the server provokes pile up behind a window it never acknowledges: past the queue's
// cap the connection ends with 516 instead of growing (here before INIT1 lets any out).
TEST(PacketHandler, AFullSendQueueEndsTheConnection) {
    uint64_t now = 0;
    Recorder body;
    PacketHandler handler(nullptr, &body, TransportTiming{}, [&] { return now; });
    handler.createConnection(server(), nullptr);
    const std::string text(64 * 1024, 'q');
    const size_t fits = CommandSender::kMaxQueuedBytes / text.size();
    // Sends one command fewer than the cap has room for by text size, so the queue stays within it
    // and the tick reports only the timer event.
    for (size_t i = 0; i + 1 < fits; ++i) handler.send(std::make_unique<OutgoingCommandPacket>(text, 0));
    handler.tick();
    EXPECT_EQ(body.commands, (std::vector<std::string>{"dummy_timerevent"}));
    // This brings the total to 2 * fits - 1 texts, beyond the cap. More sends may follow the one
    // that overflows, yet status 516 is reported once.
    for (size_t i = 0; i < fits; ++i) handler.send(std::make_unique<OutgoingCommandPacket>(text, 0));
    handler.tick();
    EXPECT_EQ(body.commands, (std::vector<std::string>{"dummy_timerevent", "dummy_connectfailed status=516",
                                                      "dummy_timerevent"}));
    EXPECT_FALSE(handler.getConnection());
}

}  // namespace

namespace {

// The UDP threads serve every connection: a delivery that takes long (a burst to inflate, a slow
// callback) holds no other thread. A datagram and a tick that come meanwhile are left to the
// thread in the delivery, which serves them in order before it returns.
TEST(PacketHandler, ABusyDeliveryHoldsNoOtherThread) {
    // Holds the first command inside the callback until released is set. The two flags are guarded
    // by lock, while commands is filled outside it and read by the test only after both threads
    // have ended.
    struct Blocking : Recorder {
        std::mutex lock;
        std::condition_variable changed;
        bool entered = false;
        bool released = false;
        void onCommandPacket(std::unique_ptr<IncomingPacket> p) override {
            Recorder::onCommandPacket(std::move(p));
            std::unique_lock guard(lock);
            // Only the first delivery waits; with entered already set, the second command passes
            // straight through.
            if (entered) return;
            entered = true;
            changed.notify_all();
            changed.wait(guard, [&] { return released; });
        }
    } body;
    std::vector<std::vector<uint8_t>> sent;
    TransportEndpoint peer(Role::Server, kMtuIpv4, EndpointTiming{},
                           [&](const uint8_t* d, size_t n) { sent.emplace_back(d, d + n); });
    ASSERT_TRUE(peer.sendCommand("first", false, 0));
    ASSERT_TRUE(peer.sendCommand("second", false, 0));
    ASSERT_EQ(sent.size(), 2u);
    UDPClient udp(1);
    std::error_code ec;
    auto socket = udp.bind("127.0.0.1", 0, nullptr, ec);
    ASSERT_TRUE(socket) << ec.message();
    PacketHandler handler(nullptr, &body, TransportTiming{}, [] { return uint64_t{1000}; });
    handler.createConnection(server(), nullptr);

    std::thread first([&] { handler.onDatagram(*socket, server(), sent[0].data(), sent[0].size()); });
    bool entered = false;
    {
        // The second datagram may leave only once the first thread is inside the callback,
        // otherwise the two deliveries might not overlap.
        std::unique_lock guard(body.lock);
        entered = body.changed.wait_for(guard, std::chrono::seconds(20), [&] { return body.entered; });
    }
    // launch::async forces a real thread; a deferred task would not start until waited on, and
    // wait_for would never report ready.
    auto other = std::async(std::launch::async, [&] {
        handler.onDatagram(*socket, server(), sent[1].data(), sent[1].size());
        handler.tick();
    });
    // Only a hang misses this deadline.
    const bool returned = other.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    {
        // Released even if the other thread has not returned, because first.join() would otherwise
        // block forever. The checks come after the join for the same reason.
        std::lock_guard guard(body.lock);
        body.released = true;
    }
    body.changed.notify_all();
    first.join();
    other.wait();
    EXPECT_TRUE(entered);
    EXPECT_TRUE(returned);
    EXPECT_EQ(body.commands, (std::vector<std::string>{"first", "second", "dummy_timerevent"}));
}

}  // namespace
