// Reliable, ordered command streams (one per command type and direction).
//
// Sender: packets wait in a queue, at most kMaxInFlight are sent and not yet acknowledged. Each
// in-flight packet keeps its sealed datagram (a resend repeats it byte for byte, so a packet sealed
// before a key switch stays readable) and is resent when its timer runs out; the timer starts at
// the retransmission time-out (smoothed round trip + 4 x deviation, clamped; the initial value
// before any sample) and doubles with every resend up to the maximum.
// Receiver: accepts ids up to kWindow ahead of the next expected one, acknowledges every
// authentic packet (duplicates too, their ack may have been lost), and hands out whole commands
// in order, reassembling fragments and inflating compressed commands up to kMaxCommandSize.
// Memory is bounded by kWindow slots of one datagram each plus one command (its run and its
// inflated text): pop hands out one command at a time, and the owner bounds how many it takes
// at once (see TransportEndpoint::kMaxReleasedBytes).
// Not thread-safe: the owning endpoint serialises access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "packet/command_codec.h"

namespace cvtransport {

struct ResendTiming {
    uint32_t initial_ms = 500;
    uint32_t min_ms = 100;
    uint32_t max_ms = 4000;
};

class CommandSender {
public:
    static constexpr size_t kMaxInFlight = 256;
    // Payload bytes that may wait behind the window: many times what a user sends at once; a
    // queue past it means the peer provokes more than it takes.
    static constexpr size_t kMaxQueuedBytes = 16 * 1024 * 1024;

    struct Packet {
        uint32_t absolute = 0;
        uint8_t flags = 0;
        std::vector<uint8_t> payload;
        std::vector<uint8_t> datagram;  // sealed at first transmission
        uint64_t first_sent_ms = 0;
        uint64_t next_resend_ms = 0;
        uint32_t backoff_ms = 0;
        uint32_t transmissions = 0;
        bool acked = false;
        bool defaultKeyed = false;  // sealed under the default keys
    };

    explicit CommandSender(ResendTiming timing = {}) : m_timing(timing) {}
    void setTiming(ResendTiming timing) { m_timing = timing; }

    // False, queueing nothing, when the pieces would take the queue past kMaxQueuedBytes.
    [[nodiscard]] bool enqueue(std::vector<CommandPiece> pieces);
    size_t queuedBytes() const { return m_queuedBytes; }
    // Moves queued packets into flight while the window allows, then resends every due packet.
    // `seal` fills packet.datagram for a new packet; `send` transmits packet.datagram.
    template <class Seal, class Send>
    void pump(uint64_t now_ms, Seal&& seal, Send&& send) {
        // The last number is never used: the sequence stops before it would wrap.
        while (!m_queue.empty() && m_inFlight.size() < kMaxInFlight && m_next != UINT32_MAX) {
            Packet p;
            p.absolute = m_next++;
            p.flags = m_queue.front().flags;
            p.payload = std::move(m_queue.front().payload);
            m_queuedBytes -= p.payload.size();
            m_queue.pop_front();
            seal(p);
            m_inFlight.push_back(std::move(p));
            transmit(m_inFlight.back(), now_ms, send);
        }
        for (Packet& p : m_inFlight) {
            if (!p.acked && p.next_resend_ms <= now_ms) transmit(p, now_ms, send);
        }
    }
    // An acknowledgement of `id`; false when it matches no packet in flight. With
    // `onlyDefaultKeyed` it settles only a packet sealed under the default keys.
    bool acknowledge(uint16_t id, uint64_t now_ms, bool onlyDefaultKeyed = false);
    // Every packet in flight sealed under the default keys counts as delivered (no round-trip
    // sample): the peer has derived the agreed keys, so it holds them.
    void settleDefaultKeyed();
    // True once the sequence has reached its end and a packet waits that can never be sent.
    bool exhausted() const { return m_next == UINT32_MAX && !m_queue.empty(); }
    // Numbers new packets from `absolute` on (tests reach the end of the sequence with it).
    void startAt(uint32_t absolute) { m_next = absolute; }
    // Drops every packet with the given id from the resend set (INIT1-style packets use this too).
    bool empty() const { return m_queue.empty() && m_inFlight.empty(); }
    // Send time of the oldest unacknowledged packet, 0 when none is in flight.
    uint64_t oldestUnackedMs() const;
    uint32_t nextAbsolute() const { return m_next; }
    uint32_t rtoMs() const;
    uint64_t resends() const { return m_resends; }

private:
    template <class Send>
    void transmit(Packet& p, uint64_t now_ms, Send& send) {
        if (p.transmissions == 0) {
            p.first_sent_ms = now_ms;
            p.backoff_ms = rtoMs();
        } else {
            ++m_resends;
            p.backoff_ms = p.backoff_ms >= m_timing.max_ms / 2 ? m_timing.max_ms : p.backoff_ms * 2;
        }
        ++p.transmissions;
        p.next_resend_ms = now_ms + p.backoff_ms;
        send(p);
    }

    ResendTiming m_timing;
    std::deque<CommandPiece> m_queue;
    size_t m_queuedBytes = 0;
    std::deque<Packet> m_inFlight;
    uint32_t m_next = 0;
    bool m_haveRtt = false;
    double m_srtt = 0;
    double m_rttvar = 0;
    uint64_t m_resends = 0;
};

class CommandReceiver {
public:
    static constexpr uint32_t kWindow = 1024;
    // A compressed command inflating to more than this many times its size is refused (Pop::Bad):
    // command texts come nowhere near it, a packet made to cost inflating work does.
    static constexpr size_t kMaxInflateRatio = 256;
    enum class Offer { Accepted, Duplicate, OutOfWindow };
    enum class Pop { None, Command, Bad };

    // Reference for inferring the generation of a received id.
    uint32_t reference() const { return m_next; }
    // Where a packet would land, before it is authenticated.
    Offer classify(uint32_t absolute) const;
    Offer offer(uint32_t absolute, uint8_t flags, const uint8_t* payload, size_t size);
    // The next whole command in order; `last_absolute` is the number of its last packet.
    Pop pop(std::string& text, uint32_t& last_absolute);
    // Whether the next packet in order is here (pop would make progress).
    bool hasWaiting() const { return m_slots[m_next % kWindow].present; }
    // Packets below `absolute` are discarded from now on, resent copies included.
    void setFloor(uint32_t absolute);

private:
    struct Slot {
        bool present = false;
        uint8_t flags = 0;
        std::vector<uint8_t> payload;
    };
    Slot& slot(uint32_t absolute) { return m_slots[absolute % kWindow]; }

    std::vector<Slot> m_slots = std::vector<Slot>(kWindow);
    uint32_t m_next = 0;
    bool m_inRun = false;
    bool m_runBroken = false;
    bool m_runCompressed = false;
    std::string m_run;
};

}  // namespace cvtransport
