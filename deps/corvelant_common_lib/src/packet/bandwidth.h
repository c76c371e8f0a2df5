// Bandwidth accounting for transfers: a tree of byte budgets refilled by a periodic tick, and
// per-second histories of sent and received bytes. The owner (the file-transfer manager)
// serialises every call with its own mutex.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <vector>

// One node of the limit tree. Every tick the budget of each direction is refilled to a
// sixteenth of its per-second limit; a request is granted from the node's and all its parents'
// budgets.
class Bandwidth_Limit_Leaf {
public:
    static constexpr uint64_t kUnlimited = UINT64_MAX;
    static constexpr uint64_t kMinGrantBytes = 360;

    explicit Bandwidth_Limit_Leaf(uint64_t send_limit_bps = kUnlimited, uint64_t receive_limit_bps = kUnlimited);
    ~Bandwidth_Limit_Leaf();
    Bandwidth_Limit_Leaf(const Bandwidth_Limit_Leaf&) = delete;
    Bandwidth_Limit_Leaf& operator=(const Bandwidth_Limit_Leaf&) = delete;

    void setLimits(uint64_t send_limit_bps, uint64_t receive_limit_bps);
    // Attaches under `parent`; null detaches.
    void attach(Bandwidth_Limit_Leaf* parent);
    // Refills this node and every node below it.
    void refill();
    // Replaces each count by this tick's grant: 0 when the available budget of a node on the way
    // up is below both the request and kMinGrantBytes, else the smaller of request and budget.
    void request(uint64_t& bytes_to_send, uint64_t& bytes_to_receive);

private:
    static uint64_t grant(Bandwidth_Limit_Leaf* from, uint64_t want, int direction);

    uint64_t m_limit[2];
    uint64_t m_budget[2];
    Bandwidth_Limit_Leaf* m_parent = nullptr;
    std::vector<Bandwidth_Limit_Leaf*> m_children;
};

// 64 one-second slots of running totals of sent and received bytes since creation.
class Byte_History {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr size_t kSlots = 64;

    explicit Byte_History(Clock::time_point created = Clock::now());

    void setParent(Byte_History* parent) { m_parent = parent; }
    void add(Clock::time_point now, uint64_t sent, uint64_t received);
    // Bytes per second over the last `seconds` (1..62) whole seconds before the current one, or
    // the average since creation while younger than that.
    double sentRate(Clock::time_point now, uint32_t seconds);
    double receivedRate(Clock::time_point now, uint32_t seconds);
    uint64_t totalSent() const { return m_slots[m_second % kSlots].sent; }
    uint64_t totalReceived() const { return m_slots[m_second % kSlots].received; }

private:
    struct Totals {
        uint64_t sent = 0;
        uint64_t received = 0;
    };
    void advance(Clock::time_point now);
    double rate(Clock::time_point now, uint32_t seconds, bool sent);

    Clock::time_point m_created;
    uint64_t m_second = 0;
    std::array<Totals, kSlots> m_slots{};
    Byte_History* m_parent = nullptr;
};
