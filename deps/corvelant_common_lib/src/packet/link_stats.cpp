/*
 * Keeps ring buffers of recent ping times and of packet outcomes. Ping figures are recomputed from
 * the samples on request, while the loss counters are updated as each number is settled.
 */
#include "packet/link_stats.h"

#include <algorithm>
#include <cmath>

namespace cvtransport {

void PingStats::add(double rtt_ms) {
    m_samples[m_next] = rtt_ms;
    m_next = (m_next + 1) % kWindow;
    if (m_count < kWindow) ++m_count;
    // m_count keeps growing past the window only as far as the window; known() needs > 5 answers.
}

double PingStats::averageMs() const {
    const size_t n = std::min(m_count, kWindow);
    if (n == 0) return 0;
    double sum = 0;
    // Until the ring is full the samples fill slots 0 to n - 1, and afterwards their order does
    // not matter to a mean.
    for (size_t i = 0; i < n; ++i) sum += m_samples[i];
    return sum / double(n);
}

double PingStats::deviationMs() const {
    const size_t n = std::min(m_count, kWindow);
    if (n == 0) return 0;
    const double mean = averageMs();
    double sum = 0;
    for (size_t i = 0; i < n; ++i) sum += (m_samples[i] - mean) * (m_samples[i] - mean);
    return std::sqrt(sum / double(n));
}

void LossMeter::settle(uint32_t n) {
    const bool lost = !seen(n);
    uint64_t& word = m_outcomes[(m_outcomeNext / 64) % m_outcomes.size()];
    const uint64_t bit = uint64_t{1} << (m_outcomeNext % 64);
    if (m_settledCount == kWindow) {
        // In a full window this slot holds the oldest outcome, which must leave the count before
        // it is overwritten.
        if (word & bit) --m_lostCount;
    } else {
        ++m_settledCount;
    }
    if (lost) {
        word |= bit;
        ++m_lostCount;
    } else {
        word &= ~bit;
    }
    m_outcomeNext = (m_outcomeNext + 1) % kWindow;
    m_seen[(n / 64) % kSeenWords] &= ~(uint64_t{1} << (n % 64));
}

void LossMeter::received(uint32_t absolute) {
    if (!m_started) {
        m_started = true;
        m_settleNext = absolute;
        m_highest = absolute;
    }
    if (absolute < m_settleNext) return;  // too late to count
    if (absolute > m_highest) {
        // A jump far beyond the horizon settles what it skipped as lost, at most one window.
        if (absolute - m_settleNext > kWindow + 2 * kHorizon) {
            // With m_settleNext 0 and absolute 1000, skip is 456; the loop below then settles 456
            // to 968 as lost, enough to replace the whole window.
            const uint32_t skip = absolute - m_settleNext - kWindow - kHorizon;
            for (uint32_t i = 0; i < kSeenWords; ++i) m_seen[i] = 0;
            m_settleNext += skip;
        }
        m_highest = absolute;
    }
    while (m_highest - m_settleNext >= kHorizon) settle(m_settleNext++);
    // Marked only after settling, since numbers 128 apart share a bit: set earlier, 200 could make
    // an unsettled 72 look received.
    m_seen[(absolute / 64) % kSeenWords] |= uint64_t{1} << (absolute % 64);
}

}  // namespace cvtransport
