/*
 * Keeps running totals per second, so the traffic of a time window is the difference of two slots
 * and no summing is needed. Both adding and querying first roll the ring forward to the given
 * time; a query therefore changes the object and needs the owner's lock as well.
 */
#include "trafficstats/traffic_statistics.h"

#include <algorithm>
#include <chrono>
#include <limits>

namespace {
constexpr int64_t kNsPerSecond = 1000000000;
constexpr int64_t kNsPerMs = 1000000;
}  // namespace

int64_t Traffic_Statistics::now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Returns the slot of the current second. A time that lies before the start or in an earlier
// second never moves the ring back; its traffic counts towards the current second.
size_t Traffic_Statistics::advance(int64_t now) {
    if (now < m_start_time) return m_current_second % kSlots;
    const auto s = static_cast<uint64_t>((now - m_start_time) / kNsPerSecond);
    if (s <= m_current_second) return m_current_second % kSlots;
    // Seconds without traffic carry the running totals forward; at most the 63 newest are kept.
    const Traffic_Amount totals = m_slots[m_current_second % kSlots];
    // After a jump from second 10 to 100, seconds 38 to 100 are filled. This overwrites every old
    // slot that the 60-second window could reach.
    const uint64_t first = std::max(m_current_second + 1, s >= 62 ? s - 62 : 0);
    for (uint64_t second = first; second <= s; ++second) m_slots[second % kSlots] = totals;
    m_current_second = s;
    return s % kSlots;
}

void Traffic_Statistics::add(int64_t now, Traffic_Amount amount) {
    const size_t index = advance(now);
    // The parent gets the same time but works out its slot from its own start time, so rings of
    // different ages can be chained.
    if (m_parent) m_parent->add(now, amount);
    m_slots[index].sent += amount.sent;
    m_slots[index].received += amount.received;
}

Traffic_Statistics_Snapshot Traffic_Statistics::get_statistics(int64_t now) {
    const size_t i = advance(now);
    const auto n = static_cast<int32_t>((now - m_start_time) / kNsPerSecond + 1);
    const int w5 = std::min(n, 5);
    const int w60 = std::min(n, 60);
    // The windows end at the previous second, because the current one is still filling.
    const size_t last = (i + kSlots - 1) % kSlots;
    // Adding kSlots keeps the index from going negative. In second 5, last is 4 and the result is
    // slot 63, which is still zero, so the difference is the whole traffic of seconds 0 to 4.
    const size_t from5 = static_cast<size_t>((static_cast<int>(last) - w5 + kSlots) % kSlots);
    const size_t from60 = static_cast<size_t>((static_cast<int>(last) - w60 + kSlots) % kSlots);

    Traffic_Statistics_Snapshot snapshot;
    snapshot.bytes_sent_total = m_slots[m_current_second % kSlots].sent;
    snapshot.bytes_received_total = m_slots[m_current_second % kSlots].received;
    const auto ms = static_cast<double>((now - m_start_time) / kNsPerMs);
    // Within the first millisecond there is no meaningful rate; the NaN set here also reaches the
    // 5 and 60 second figures through the branch below.
    if (ms <= 0) {
        snapshot.sent_lifetime = std::numeric_limits<double>::quiet_NaN();
        snapshot.received_lifetime = std::numeric_limits<double>::quiet_NaN();
    } else {
        snapshot.sent_lifetime = static_cast<double>(snapshot.bytes_sent_total) / (ms / 1000.0);
        snapshot.received_lifetime = static_cast<double>(snapshot.bytes_received_total) / (ms / 1000.0);
        snapshot.seconds_alive = (now - m_start_time) / kNsPerSecond;
    }
    // Until five seconds have passed, the lifetime average stands in for both windows.
    if (ms < 5000) {
        snapshot.sent_last_5s = snapshot.sent_lifetime;
        snapshot.received_last_5s = snapshot.received_lifetime;
        snapshot.sent_last_60s = snapshot.sent_lifetime;
        snapshot.received_last_60s = snapshot.received_lifetime;
        return snapshot;
    }
    snapshot.sent_last_5s = static_cast<double>(m_slots[last].sent - m_slots[from5].sent) / w5;
    snapshot.received_last_5s = static_cast<double>(m_slots[last].received - m_slots[from5].received) / w5;
    snapshot.sent_last_60s = static_cast<double>(m_slots[last].sent - m_slots[from60].sent) / w60;
    snapshot.received_last_60s = static_cast<double>(m_slots[last].received - m_slots[from60].received) / w60;
    return snapshot;
}
