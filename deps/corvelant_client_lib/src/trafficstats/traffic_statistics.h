// Per-second traffic figures: a ring of 64 one-second slots of running totals of bytes sent and
// received, counted from the ring's own construction, optionally passing every addition on to a
// parent ring (a transfer's ring to its connection's ring). A query rolls the ring forward to the
// given time and yields the averages over the last 5 and 60 whole seconds and over its life.
//
// Times are signed 64-bit nanoseconds of the monotonic clock; callers read the clock and pass it.
// No lock inside: all rings of a chain are guarded by their owner's one lock. No allocation.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

struct Traffic_Amount {
    uint64_t sent = 0;
    uint64_t received = 0;
};

struct Traffic_Statistics_Snapshot {
    double sent_last_5s = 0;
    double received_last_5s = 0;
    double sent_last_60s = 0;
    double received_last_60s = 0;
    double sent_lifetime = 0;
    double received_lifetime = 0;
    uint64_t bytes_sent_total = 0;
    uint64_t bytes_received_total = 0;
    int64_t seconds_alive = 0;
};

class Traffic_Statistics {
public:
    static constexpr int kSlots = 64;

    // The monotonic clock in nanoseconds.
    static int64_t now_ns();

    explicit Traffic_Statistics(Traffic_Statistics* parent = nullptr) : Traffic_Statistics(parent, now_ns()) {}
    // Construction at a given time (tests and callers that read the clock once for several rings).
    Traffic_Statistics(Traffic_Statistics* parent, int64_t start_time_ns) : m_start_time(start_time_ns), m_parent(parent) {}

    void set_parent(Traffic_Statistics* parent) { m_parent = parent; }
    void add(int64_t now, Traffic_Amount amount);
    Traffic_Statistics_Snapshot get_statistics(int64_t now);

private:
    size_t advance(int64_t now);

    int64_t m_start_time;
    uint64_t m_current_second = 0;
    std::array<Traffic_Amount, kSlots> m_slots{};
    Traffic_Statistics* m_parent;
};
