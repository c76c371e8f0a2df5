/*
 * Feeds byte counts with explicit clock readings into Traffic_Statistics and checks the 5-second,
 * 60-second and lifetime rates, the totals and the age it reports. No real clock is read, so the
 * expected rates are exact quotients. Seconds are numbered from each object's own construction
 * time, which is why a parent and its child can file the same bytes under different seconds.
 */
#include "trafficstats/traffic_statistics.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {
constexpr int64_t kStart = 7'000'000'000;  // arbitrary clock reading at construction
constexpr int64_t at(double seconds) { return kStart + static_cast<int64_t>(seconds * 1e9); }

// Adds at the middle of each second, so each of seconds 0 to seconds - 1 gets exactly one entry
// and none falls on a boundary.
void sendEachSecond(Traffic_Statistics& ring, int seconds, uint64_t sent, uint64_t received = 0) {
    for (int s = 0; s < seconds; ++s) ring.add(at(s + 0.5), {sent, received});
}
}  // namespace

TEST(TrafficStatistics, QueryTable) {
    // The 5-second rate covers complete seconds only: at 10.2 s it takes seconds 5 to 9, 5000 / 5
    // = 1000. The 60-second rate also counts the second in progress, hence 10000 / 11 at 10.2 s
    // and 5000 / 6 at 5.0 s. Before 5 s have passed, both divide by the exact elapsed time, as the
    // 4.999 row shows.
    struct Row {
        const char* what;
        int secondsOfTraffic;  // 1000 bytes sent (and 500 received) in the middle of each
        bool withReceived;
        double queryAt;
        double sent5, sent60, sentLifetime;
        uint64_t sentTotal;
        int64_t alive;
    } rows[] = {
        {"ten seconds", 10, false, 10.2, 1000, 10000.0 / 11, 10000 / 10.2, 10000, 10},
        {"long silence after", 10, false, 110.5, 0, 0, 10000 / 110.5, 10000, 110},
        {"just before 5 s", 5, false, 4.999, 5000 / 4.999, 5000 / 4.999, 5000 / 4.999, 5000, 4},
        {"exactly 5 s", 5, false, 5.0, 1000, 5000.0 / 6, 1000, 5000, 5},
        {"past the ring", 101, true, 100.7, 1000, 1000, 101000 / 100.7, 101000, 100},
    };
    for (const Row& r : rows) {
        Traffic_Statistics ring(nullptr, kStart);
        sendEachSecond(ring, r.secondsOfTraffic, 1000, r.withReceived ? 500 : 0);
        auto s = ring.get_statistics(at(r.queryAt));
        EXPECT_NEAR(s.sent_last_5s, r.sent5, 1e-6) << r.what;
        EXPECT_NEAR(s.sent_last_60s, r.sent60, 1e-6) << r.what;
        EXPECT_NEAR(s.sent_lifetime, r.sentLifetime, 1e-6) << r.what;
        EXPECT_EQ(s.bytes_sent_total, r.sentTotal) << r.what;
        EXPECT_EQ(s.seconds_alive, r.alive) << r.what;
        if (r.withReceived) {
            EXPECT_NEAR(s.received_last_5s, 500, 1e-6) << r.what;
            EXPECT_NEAR(s.received_last_60s, 500, 1e-6) << r.what;
            EXPECT_EQ(s.bytes_received_total, 50500u) << r.what;
        }
    }
}

TEST(TrafficStatistics, EarlyQueriesAndLifetime) {
    Traffic_Statistics ring(nullptr, kStart);
    // One nanosecond short of a millisecond after construction there is too little time to divide
    // by, so the rates are NaN while the totals stay plain zeros.
    auto fresh = ring.get_statistics(kStart + 999'999);
    EXPECT_TRUE(std::isnan(fresh.sent_last_5s));
    EXPECT_TRUE(std::isnan(fresh.received_last_60s));
    EXPECT_TRUE(std::isnan(fresh.sent_lifetime));
    EXPECT_EQ(fresh.bytes_sent_total, 0u);
    EXPECT_EQ(fresh.seconds_alive, 0);
    EXPECT_TRUE(std::isnan(ring.get_statistics(kStart - 5).sent_lifetime));

    ring.add(at(0.5), {1000, 0});
    ring.add(at(1.5), {2000, 0});
    // 3000 bytes in 2.5 s give 1200 for all three rates, because the object is younger than either
    // window. The age drops the fraction and reads 2.
    auto s = ring.get_statistics(at(2.5));
    EXPECT_DOUBLE_EQ(s.sent_lifetime, 1200);
    EXPECT_DOUBLE_EQ(s.sent_last_5s, 1200);
    EXPECT_DOUBLE_EQ(s.sent_last_60s, 1200);
    EXPECT_DOUBLE_EQ(s.received_lifetime, 0);
    EXPECT_EQ(s.bytes_sent_total, 3000u);
    EXPECT_EQ(s.seconds_alive, 2);
}

TEST(TrafficStatistics, OldTimesCountInTheCurrentSecond) {
    Traffic_Statistics ring(nullptr, kStart);
    ring.add(at(3.5), {100, 0});
    ring.add(at(1.0), {10, 0});        // earlier second
    ring.add(kStart - 1000, {1, 0});   // before construction
    // An entry without bytes still moves the current second on to 4.
    ring.add(at(4.2), {0, 0});
    auto s = ring.get_statistics(at(5.5));
    EXPECT_EQ(s.bytes_sent_total, 111u);
    // Seconds 0..4 end the window: everything landed in second 3.
    EXPECT_DOUBLE_EQ(s.sent_last_5s, 111.0 / 5);
}

TEST(TrafficStatistics, ParentCountsOnItsOwnSeconds) {
    // Declared before the transfer that gets its address, so it is destroyed after it.
    Traffic_Statistics connection(nullptr, at(2.0));
    Traffic_Statistics transfer(nullptr, at(3.0));
    transfer.set_parent(&connection);
    transfer.add(at(3.5), {700, 0});
    transfer.add(at(4.2), {0, 300});
    for (Traffic_Statistics* ring : {&transfer, &connection}) {
        auto s = ring->get_statistics(at(4.3));
        EXPECT_EQ(s.bytes_sent_total, 700u);
        EXPECT_EQ(s.bytes_received_total, 300u);
    }
    // Transfer seconds 0 and 1; connection seconds 1 and 2. At 7.0 the transfer's window (seconds
    // 0..3) and the connection's (seconds 0..4) both hold everything.
    EXPECT_DOUBLE_EQ(transfer.get_statistics(at(8.0)).sent_last_5s, 700.0 / 5);
    // The 300 bytes arrived at 4.2, which is 2.2 s into the connection's life and so in its second
    // 2. They are still in the window at 8.0, when the connection is 6 s old.
    EXPECT_DOUBLE_EQ(connection.get_statistics(at(8.0)).received_last_5s, 300.0 / 5);
    // One second later the connection's second 1 (the 700 sent) has left its 5-second window.
    EXPECT_DOUBLE_EQ(connection.get_statistics(at(8.0) + 1'000'000'000).sent_last_5s, 0.0);
}
