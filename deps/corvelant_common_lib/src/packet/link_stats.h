// Measurements of one connection's link: round-trip times of ping answers and the loss of
// received packets. Not thread-safe: the owning connection serialises access.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace cvtransport {

// The last 20 round-trip samples; the figures exist once more than 5 were measured.
class PingStats {
public:
    static constexpr size_t kWindow = 20;
    static constexpr size_t kMinSamples = 6;

    void add(double rtt_ms);
    bool known() const { return m_count >= kMinSamples; }
    double averageMs() const;
    double deviationMs() const;  // standard deviation
    size_t samples() const { return m_count; }

private:
    std::array<double, kWindow> m_samples{};
    size_t m_count = 0;
    size_t m_next = 0;
};

// Loss of one packet stream, from its packet numbers. A number is settled once a number
// kHorizon higher has arrived: received by then or lost. The loss is the lost share of the last
// kWindow settled numbers (0 before any is settled).
class LossMeter {
public:
    static constexpr uint32_t kHorizon = 32;
    static constexpr uint32_t kWindow = 512;

    void received(uint32_t absolute);
    uint32_t settled() const { return m_settledCount; }
    uint32_t lost() const { return m_lostCount; }
    float loss() const { return m_settledCount ? float(m_lostCount) / float(m_settledCount) : 0.0f; }

private:
    bool seen(uint32_t n) const { return (m_seen[(n / 64) % kSeenWords] >> (n % 64)) & 1; }
    void settle(uint32_t n);

    static constexpr uint32_t kSeenWords = 2;  // 128 numbers, enough for the horizon
    bool m_started = false;
    uint32_t m_settleNext = 0;   // first number not yet settled
    uint32_t m_highest = 0;
    std::array<uint64_t, kSeenWords> m_seen{};
    std::array<uint64_t, kWindow / 64> m_outcomes{};  // 1 = lost, ring over settled numbers
    uint32_t m_outcomeNext = 0;
    uint32_t m_settledCount = 0;
    uint32_t m_lostCount = 0;
};

}  // namespace cvtransport
