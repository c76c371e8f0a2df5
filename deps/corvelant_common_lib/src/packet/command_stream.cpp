/*
 * Keeps commands reliable and in order on both sides. The sender numbers packets without gaps and
 * holds them in flight until acknowledged, so a packet is found by its distance from the front.
 * The receiver stores packets in a ring by number and takes them out strictly in sequence, joining
 * fragments into a run that survives between calls. On both sides the bookkeeping rests on
 * unbroken numbering, so entries may leave only from the front.
 */
#include "packet/command_stream.h"

#include <algorithm>
#include <cmath>

#include "packet/packet_sequence.h"
#include "packet/packet_types.h"

namespace cvtransport {

bool CommandSender::enqueue(std::vector<CommandPiece> pieces) {
    size_t bytes = 0;
    for (const auto& piece : pieces) bytes += piece.payload.size();
    // The whole command is counted first, so it is queued completely or not at all and no partial
    // run of fragments is sent.
    if (m_queuedBytes + bytes > kMaxQueuedBytes) return false;
    m_queuedBytes += bytes;
    for (auto& piece : pieces) m_queue.push_back(std::move(piece));
    return true;
}

// A first sample of 80 ms sets the deviation to 40, which gives 80 + 4 x 40 = 240 ms.
uint32_t CommandSender::rtoMs() const {
    if (!m_haveRtt) return m_timing.initial_ms;
    const double rto = m_srtt + 4 * m_rttvar;
    return static_cast<uint32_t>(std::clamp(rto, double(m_timing.min_ms), double(m_timing.max_ms)));
}

// Packets are marked first and removed only from the front; erasing one from the middle would
// break the lookup by distance in acknowledge.
void CommandSender::settleDefaultKeyed() {
    for (Packet& p : m_inFlight)
        if (p.defaultKeyed) p.acked = true;
    while (!m_inFlight.empty() && m_inFlight.front().acked) m_inFlight.pop_front();
}

bool CommandSender::acknowledge(uint16_t id, uint64_t now_ms, bool onlyDefaultKeyed) {
    if (m_inFlight.empty()) return false;
    const uint32_t absolute = inferAbsolute(m_inFlight.front().absolute, id);
    if (absolute < m_inFlight.front().absolute) return false;
    // With packet 100 at the front, number 103 is at index 3. An acknowledged packet behind an
    // unacknowledged one stays in the deque and still takes up window space.
    const uint32_t index = absolute - m_inFlight.front().absolute;
    if (index >= m_inFlight.size()) return false;
    Packet& p = m_inFlight[index];
    if (onlyDefaultKeyed && !p.defaultKeyed) return false;
    if (p.acked) return true;
    p.acked = true;
    // Only packets sent once give an unambiguous round-trip sample.
    if (p.transmissions == 1) {
        const double sample = double(now_ms - p.first_sent_ms);
        if (!m_haveRtt) {
            m_srtt = sample;
            m_rttvar = sample / 2;
            m_haveRtt = true;
        } else {
            // The deviation is updated first because it needs the old average. After 80 and 40, a
            // sample of 120 gives a deviation of 40 and an average of 85.
            m_rttvar = 0.75 * m_rttvar + 0.25 * std::fabs(m_srtt - sample);
            m_srtt = 0.875 * m_srtt + 0.125 * sample;
        }
    }
    while (!m_inFlight.empty() && m_inFlight.front().acked) m_inFlight.pop_front();
    return true;
}

uint64_t CommandSender::oldestUnackedMs() const {
    for (const Packet& p : m_inFlight)
        if (!p.acked) return p.first_sent_ms;
    return 0;
}

CommandReceiver::Offer CommandReceiver::classify(uint32_t absolute) const {
    if (absolute < m_next) return Offer::Duplicate;
    // With 5000 expected next, 5000 to 6023 are accepted. The window is as long as the ring, so no
    // two numbers inside it share a slot, and an occupied slot means the same packet.
    if (absolute - m_next >= kWindow) return Offer::OutOfWindow;
    return m_slots[absolute % kWindow].present ? Offer::Duplicate : Offer::Accepted;
}

CommandReceiver::Offer CommandReceiver::offer(uint32_t absolute, uint8_t flags, const uint8_t* payload, size_t size) {
    const Offer verdict = classify(absolute);
    if (verdict != Offer::Accepted) return verdict;
    Slot& s = slot(absolute);
    s.present = true;
    s.flags = flags;
    s.payload.assign(payload, payload + size);
    return verdict;
}

// The fragment flag opens a run when none is open and closes it otherwise: with 7 and 9 flagged
// and 8 not, the three make one command and last_absolute is 9. If a packet is still missing, None
// is returned and the run continues at the next call.
CommandReceiver::Pop CommandReceiver::pop(std::string& text, uint32_t& last_absolute) {
    while (slot(m_next).present) {
        Slot& s = slot(m_next);
        s.present = false;
        last_absolute = m_next++;
        const bool edge = s.flags & kFlagFragmented;
        if (!m_inRun && edge) {
            m_inRun = true;
            m_runBroken = false;
            m_runCompressed = s.flags & kFlagCompressed;
            m_run.assign(s.payload.begin(), s.payload.end());
            continue;
        }
        if (m_inRun) {
            if (!m_runBroken) {
                // An oversized run frees its text but is still consumed up to its closing packet;
                // otherwise that packet would be taken for the start of a new run.
                if (m_run.size() + s.payload.size() > kMaxCommandSize) {
                    m_runBroken = true;
                    m_run.clear();
                } else {
                    m_run.append(s.payload.begin(), s.payload.end());
                }
            }
            if (!edge) continue;
            m_inRun = false;
            if (m_runBroken) return Pop::Bad;
        } else {
            m_runCompressed = s.flags & kFlagCompressed;
            m_run.assign(s.payload.begin(), s.payload.end());
        }
        if (m_runCompressed) {
            // The limit grows with the packed size: 100 bytes may inflate to 25600 at most, and
            // never past kMaxCommandSize.
            const size_t limit = std::min(kMaxCommandSize, m_run.size() * kMaxInflateRatio);
            if (!inflateBounded(reinterpret_cast<const uint8_t*>(m_run.data()), m_run.size(), limit, text))
                return Pop::Bad;
        } else {
            text.swap(m_run);
        }
        m_run.clear();
        return Pop::Command;
    }
    return Pop::None;
}

// Does nothing if the floor is already passed. A half-built run is dropped, as its remaining
// fragments may lie below the floor.
void CommandReceiver::setFloor(uint32_t absolute) {
    if (m_next < absolute) {
        m_inRun = false;
        m_run.clear();
    }
    while (m_next < absolute) {
        slot(m_next).present = false;
        ++m_next;
        // Skips numbers that can't add a new slot: going from 0 to 5000 clears slot 0, jumps to
        // 3976 and clears the last 1024, which covers the whole ring.
        if (m_next + kWindow < absolute) m_next = absolute - kWindow;
    }
}

}  // namespace cvtransport
