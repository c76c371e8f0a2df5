/*
 * Feeds made-up samples to the ping, loss, bandwidth-limit and byte-rate classes and compares the
 * figures they return. The four tests are independent of one another. The loss test draws from a
 * fixed seed and the byte history gets its times as arguments, so no result depends on real time.
 */
#include <gtest/gtest.h>

#include <random>

#include "packet/bandwidth.h"
#include "packet/link_stats.h"

using namespace cvtransport;

TEST(PingStats, KnownAfterSixAnswersOverTheLastTwenty) {
    PingStats p;
    for (int i = 0; i < 5; ++i) p.add(10);
    EXPECT_FALSE(p.known());
    p.add(10);
    EXPECT_TRUE(p.known());
    EXPECT_DOUBLE_EQ(p.averageMs(), 10);
    EXPECT_DOUBLE_EQ(p.deviationMs(), 0);
    // Twenty new samples push out the six old ones. Half are 10 and half 30, so the mean is 20 and
    // each lies 10 away from it.
    for (int i = 0; i < 20; ++i) p.add(i % 2 ? 30 : 10);
    EXPECT_DOUBLE_EQ(p.averageMs(), 20);
    EXPECT_DOUBLE_EQ(p.deviationMs(), 10);
}

TEST(LossMeter, MeasuresLossReorderingAndJumps) {
    LossMeter m;
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(0, 1);
    for (uint32_t n = 0; n < 20000; ++n)
        if (u(rng) >= 0.1) m.received(n);
    EXPECT_NEAR(m.loss(), 0.1, 0.03);
    EXPECT_EQ(m.settled(), LossMeter::kWindow);

    LossMeter reordered;  // late by less than the horizon: nothing lost
    for (uint32_t n = 0; n < 2000; n += 2) {
        reordered.received(n + 1);
        reordered.received(n);
    }
    EXPECT_EQ(reordered.loss(), 0.0f);

    LossMeter jump;
    for (uint32_t n = 0; n < 100; ++n) jump.received(n);
    jump.received(1000000);  // a huge gap counts as one window of loss at most
    EXPECT_LE(jump.settled(), LossMeter::kWindow);
    EXPECT_GT(jump.loss(), 0.5f);
}

TEST(BandwidthLimitLeaf, GrantsFromEveryLevelAndRefuses) {
    Bandwidth_Limit_Leaf root(16 * 1000, Bandwidth_Limit_Leaf::kUnlimited);  // 1000 bytes a tick
    // By the same division by 16 the leaf may send 600 bytes and receive 100 per tick.
    Bandwidth_Limit_Leaf leaf(16 * 600, 16 * 100);
    leaf.attach(&root);
    root.refill();
    uint64_t send = 5000, receive = 50;
    leaf.request(send, receive);
    EXPECT_EQ(send, 600u);    // the leaf's own budget
    EXPECT_EQ(receive, 50u);
    send = 500;
    receive = 200;            // 50 left, below both 200 and 360
    leaf.request(send, receive);
    EXPECT_EQ(send, 0u);      // leaf has 0 left
    EXPECT_EQ(receive, 0u);
    // The leaf had no send budget left, so the 10 bytes granted next show that refilling the root
    // also refills the leaf attached to it.
    root.refill();
    send = 10;
    receive = 0;
    leaf.request(send, receive);
    EXPECT_EQ(send, 10u);
    leaf.attach(nullptr);
    Bandwidth_Limit_Leaf free;
    send = 1u << 30;
    free.request(send, receive);
    EXPECT_EQ(send, 1u << 30);
}

TEST(ByteHistory, RatesOverTheLastSecondsAndParent) {
    using namespace std::chrono;
    const Byte_History::Clock::time_point t0{};
    Byte_History parent(t0), child(t0);
    child.setParent(&parent);
    for (int s = 0; s < 10; ++s) child.add(t0 + seconds(s) + milliseconds(500), 100, 10);
    EXPECT_DOUBLE_EQ(child.sentRate(t0 + seconds(10), 1), 100);
    EXPECT_DOUBLE_EQ(child.receivedRate(t0 + seconds(10), 5), 10);
    EXPECT_EQ(parent.totalSent(), 1000u);
    // Only seconds 5 to 9 of this span hold bytes, 5 * 100 in all, but the rate still divides by
    // the full ten seconds and gives 50.
    EXPECT_DOUBLE_EQ(child.sentRate(t0 + seconds(15), 10), 500.0 / 10);  // seconds 5 to 14
    // Quiet seconds carry the totals: the rate falls to 0.
    EXPECT_DOUBLE_EQ(child.sentRate(t0 + seconds(20), 1), 0);
    EXPECT_DOUBLE_EQ(child.sentRate(t0 + seconds(20), 60), 1000.0 / 20);  // younger than a minute
    EXPECT_EQ(child.totalSent(), 1000u);
}
