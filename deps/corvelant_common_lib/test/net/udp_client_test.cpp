/*
 * Sends real datagrams over loopback and checks what arrives. The client's threads call
 * onDatagram, where Collector stores a copy under its lock and wakes the test waiting in waitFor.
 * Sockets are bound to port 0, so the system picks a free port, which localEndpoint then supplies
 * as the destination.
 */
#include "net/udp_client.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct Collector : DatagramReceiver {
    // Guards got and lastFrom, which the receiving threads write and the tests read.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> got;
    SourceEndpoint lastFrom;

    void onDatagram(UdpSocket&, const SourceEndpoint& from, const uint8_t* data, size_t size) override {
        std::lock_guard g(lock);
        got.emplace_back(reinterpret_cast<const char*>(data), size);
        lastFrom = from;
        changed.notify_all();
    }
    // n is the total since the collector was made, not a number of new datagrams. Gives false
    // after five seconds without enough of them.
    bool waitFor(size_t n) {
        std::unique_lock g(lock);
        return changed.wait_for(g, std::chrono::seconds(5), [&] { return got.size() >= n; });
    }
    // The receiving thread writes `got`: tests read it only through these.
    size_t count() {
        std::lock_guard g(lock);
        return got.size();
    }
    // Returns a copy, since a reference could be invalidated by the next datagram once the lock is
    // released.
    std::string at(size_t i) {
        std::lock_guard g(lock);
        return got.at(i);
    }
};

SourceEndpoint loopback(const UdpSocket& s, bool v6) {
    SourceEndpoint to = s.localEndpoint();
    to.address = {};
    if (v6) {
        to.address[15] = 1;
    } else {
        to.address[0] = 127;
        to.address[3] = 1;
    }
    return to;
}

TEST(UDPClient, SendsAndReceivesOverIpv4AndIpv6) {
    UDPClient client(2);
    Collector rx;
    for (bool v6 : {false, true}) {
        std::error_code ec;
        auto s = client.bind(v6 ? "::1" : "127.0.0.1", 0, &rx, ec);
        if (v6 && !s) GTEST_SKIP() << "no IPv6 here";
        ASSERT_TRUE(s) << ec.message();
        // The collector serves both rounds, so the second round must wait for one more than the
        // first left behind.
        const size_t before = rx.count();
        ASSERT_TRUE(s->sendTo(loopback(*s, v6), reinterpret_cast<const uint8_t*>("hello"), 5));
        ASSERT_TRUE(rx.waitFor(before + 1));
        // Reads the fields directly: count() and at() take this same mutex and would deadlock
        // here.
        std::lock_guard g(rx.lock);
        EXPECT_EQ(rx.got.back(), "hello");
        EXPECT_EQ(rx.lastFrom.port, s->localEndpoint().port);
        EXPECT_EQ(rx.lastFrom.addressText(), v6 ? "::1" : "127.0.0.1");
    }
}

TEST(UDPClient, HooksMayReplaceTheDatagramBothWays) {
    static const uint8_t kReplacement[] = {'x', 'y'};
    // The second hook runs on sending and cuts "abcdef" to two bytes. The first runs on receiving,
    // sees size 2 and points data at the replacement, so "xy" arrives. In the other order the
    // result would be "ab".
    UDPClient client(
        1, [](const uint8_t** data, size_t* size) { if (*size == 2) *data = kReplacement; },
        [](const uint8_t**, size_t* size) { *size = 2; });
    Collector rx;
    std::error_code ec;
    auto s = client.bind("127.0.0.1", 0, &rx, ec);
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->sendTo(loopback(*s, false), reinterpret_cast<const uint8_t*>("abcdef"), 6));
    ASSERT_TRUE(rx.waitFor(1));
    EXPECT_EQ(rx.at(0), "xy");
}

TEST(UDPClient, HandlerSocketsBindBothFamiliesAndClampThreads) {
    UDPClient client(99);
    EXPECT_EQ(client.threadCount(), UDPClient::kMaxThreads);
    Collector rx;
    auto sockets = bindHandlerSockets(client, &rx, 0);
    ASSERT_FALSE(sockets.empty());
    EXPECT_EQ(sockets[0]->family(), SourceEndpoint::Family::IPv4);
    std::error_code ec;
    EXPECT_FALSE(client.bind("not an address", 0, &rx, ec));
    EXPECT_TRUE(ec);
    client.stop();
    // The socket object outlives the stop, but sending through it reports failure.
    EXPECT_FALSE(sockets[0]->sendTo(loopback(*sockets[0], false), reinterpret_cast<const uint8_t*>("a"), 1));
}

// A server may have a full window of command packets (256, each up to the IPv4 datagram size) in
// flight while the handler digests one large command; the socket must queue them all.
TEST(UDPClient, HandlerSocketQueuesAFullCommandWindowWhileItsReceiverIsBusy) {
    struct Busy : Collector {
        std::mutex gate;
        void onDatagram(UdpSocket& s, const SourceEndpoint& from, const uint8_t* data, size_t size) override {
            // The gate is taken before the collector's own lock, so a test holding the gate stalls
            // the receiver while count() still works.
            std::lock_guard hold(gate);
            Collector::onDatagram(s, from, data, size);
        }
    };
    UDPClient client(1);
    Busy rx;
    auto sockets = bindHandlerSockets(client, &rx, 0);
    ASSERT_FALSE(sockets.empty());
    std::error_code ec;
    auto sender = client.bind("127.0.0.1", 0, nullptr, ec);
    ASSERT_TRUE(sender);
    // One datagram that may sit in the blocked handler, plus a full window of 256 waiting in the
    // socket.
    constexpr size_t kDatagrams = 1 + 256;
    const std::vector<uint8_t> datagram(500, 0x5a);
    {
        // The inner scope releases the gate before waitFor; held any longer, the receiver could
        // never store a datagram.
        std::unique_lock hold(rx.gate);  // the receiver is stuck in its first call meanwhile
        for (size_t i = 0; i < kDatagrams; ++i)
            ASSERT_TRUE(sender->sendTo(loopback(*sockets[0], false), datagram.data(), datagram.size()));
    }
    EXPECT_TRUE(rx.waitFor(kDatagrams)) << rx.count() << " of " << kDatagrams << " arrived";
}

TEST(UDPClient, DetachedReceiverGetsNothing) {
    UDPClient client(1);
    Collector rx, other;
    std::error_code ec;
    auto s = client.bind("127.0.0.1", 0, &rx, ec);
    ASSERT_TRUE(s);
    s->detach(&other);  // not its receiver: no effect
    s->sendTo(loopback(*s, false), reinterpret_cast<const uint8_t*>("1"), 1);
    // Waits for the first datagram before detaching, so it cannot still be on its way when the
    // receiver changes.
    ASSERT_TRUE(rx.waitFor(1));
    s->detach(&rx);
    s->setReceiver(&other);
    s->sendTo(loopback(*s, false), reinterpret_cast<const uint8_t*>("2"), 1);
    ASSERT_TRUE(other.waitFor(1));
    // The second datagram has reached the new receiver by now, so a count of 1 shows that the old
    // one did not get it too.
    EXPECT_EQ(rx.count(), 1u);
}

}  // namespace
