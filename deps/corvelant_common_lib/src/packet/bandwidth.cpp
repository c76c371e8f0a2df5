/*
 * Limits and measures transfer bytes. A request walks from its node up to the root and takes one
 * and the same grant from each limited budget on the way, which then stays reduced until the next
 * refill. The histories are separate: they keep running totals of the bytes reported to them and
 * get rates by subtracting two totals. Parents and children are linked by plain pointers that own
 * nothing.
 */
#include "packet/bandwidth.h"

#include <algorithm>

Bandwidth_Limit_Leaf::Bandwidth_Limit_Leaf(uint64_t send_limit_bps, uint64_t receive_limit_bps) {
    setLimits(send_limit_bps, receive_limit_bps);
    refill();
}

// Unlinks in both directions, so neither the parent nor a child keeps a pointer to the dead node;
// the children become roots.
Bandwidth_Limit_Leaf::~Bandwidth_Limit_Leaf() {
    attach(nullptr);
    for (auto* child : m_children) child->m_parent = nullptr;
}

// New limits reach the budgets only at the next refill.
void Bandwidth_Limit_Leaf::setLimits(uint64_t send_limit_bps, uint64_t receive_limit_bps) {
    m_limit[0] = send_limit_bps;
    m_limit[1] = receive_limit_bps;
}

void Bandwidth_Limit_Leaf::attach(Bandwidth_Limit_Leaf* parent) {
    if (m_parent) {
        auto& siblings = m_parent->m_children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
    m_parent = parent;
    if (parent) parent->m_children.push_back(this);
}

void Bandwidth_Limit_Leaf::refill() {
    // The budget is set, not added to, so what a tick leaves unused is lost: a limit of 16000
    // gives 1000 each tick.
    for (int d = 0; d < 2; ++d) m_budget[d] = m_limit[d] == kUnlimited ? kUnlimited : m_limit[d] / 16;
    for (auto* child : m_children) child->refill();
}

// The first pass settles the grant before anything is taken, so a refusal higher up costs the
// lower nodes nothing. Asking for 1000 with budgets of 500 and then 300 gives 500, then 0, since
// 300 is below both 500 and 360; with 400 in place of 300, both nodes are charged 400.
uint64_t Bandwidth_Limit_Leaf::grant(Bandwidth_Limit_Leaf* from, uint64_t want, int direction) {
    uint64_t g = want;
    for (auto* node = from; node && g > 0; node = node->m_parent) {
        const uint64_t available = node->m_budget[direction];
        if (available < g && available < kMinGrantBytes) {
            g = 0;
        } else {
            g = std::min(g, available);
        }
    }
    for (auto* node = from; node && g > 0; node = node->m_parent) {
        // Can't wrap below zero, as the first pass cut the grant to the smallest budget on the
        // path.
        if (node->m_budget[direction] != kUnlimited) node->m_budget[direction] -= g;
    }
    return g;
}

void Bandwidth_Limit_Leaf::request(uint64_t& bytes_to_send, uint64_t& bytes_to_receive) {
    bytes_to_send = grant(this, bytes_to_send, 0);
    bytes_to_receive = grant(this, bytes_to_receive, 1);
}

Byte_History::Byte_History(Clock::time_point created) : m_created(created) {}

void Byte_History::advance(Clock::time_point now) {
    const auto age = now < m_created ? Clock::duration{} : now - m_created;
    const uint64_t second = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(age).count());
    if (second <= m_second) return;
    const Totals last = m_slots[m_second % kSlots];
    // Seconds without traffic inherit the last totals. After a gap longer than the ring only the
    // newest 64 are written: going from second 5 to 200 fills 137 to 200.
    const uint64_t from = second - m_second > kSlots ? second - kSlots : m_second;
    for (uint64_t s = from + 1; s <= second; ++s) m_slots[s % kSlots] = last;
    m_second = second;
}

void Byte_History::add(Clock::time_point now, uint64_t sent, uint64_t received) {
    advance(now);
    Totals& t = m_slots[m_second % kSlots];
    t.sent += sent;
    t.received += received;
    if (m_parent) m_parent->add(now, sent, received);
}

double Byte_History::rate(Clock::time_point now, uint32_t seconds, bool sent) {
    advance(now);
    seconds = std::clamp<uint32_t>(seconds, 1, kSlots - 2);
    if (m_second < seconds + 1) {
        // Younger than the span: the average since creation.
        const Totals& cur = m_slots[m_second % kSlots];
        const double age = std::chrono::duration<double>(now - m_created).count();
        const double total = double(sent ? cur.sent : cur.received);
        // The floor of one second keeps a burst right after creation from showing as a huge rate:
        // 500 bytes after 0.2 s count as 500, not 2500.
        return total / std::max(age, 1.0);
    }
    // Whole seconds only: the one running now is not finished.
    const Totals& end = m_slots[(m_second - 1) % kSlots];
    // A slot holds the totals at the end of its second. In second 10 with a span of 3, slot 9
    // minus slot 6 gives the bytes of seconds 7, 8 and 9. The longest span, 62, looks back 63
    // slots, just inside the ring.
    const Totals& start = m_slots[(m_second - 1 - seconds) % kSlots];
    return double(sent ? end.sent - start.sent : end.received - start.received) / seconds;
}

double Byte_History::sentRate(Clock::time_point now, uint32_t seconds) { return rate(now, seconds, true); }
double Byte_History::receivedRate(Clock::time_point now, uint32_t seconds) { return rate(now, seconds, false); }
