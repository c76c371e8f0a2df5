/*
 * Moves datagrams between the owner and the peer. Inbound, receive rebuilds the 32-bit number from
 * the 16-bit id, checks it against the window, authenticates, and only then acts by type; acting
 * on a command, ping or acknowledgement may itself send packets. Outbound, every path builds a
 * header and payload, seals them and ends in emit, which counts the datagram and calls the sink.
 * Commands differ from other types in that their sealed datagrams are kept for resending. tick
 * drives what depends on time: resends, pings and the decision that the connection is lost.
 */
#include "packet/transport_endpoint.h"

#include <cstring>

namespace cvtransport {
namespace {

// Shortest payloads of the voice types per sender: voice packet id and codec from a client;
// voice packet id, talker id and codec from a server.
size_t minVoicePayload(Role sender) { return sender == Role::Client ? 3 : 5; }

bool isCommand(PacketType t) { return t == PacketType::Command || t == PacketType::CommandLow; }

// One instance per thread, shared by the endpoints that run on it. Nothing here calls startCrypto
// on it, so it keeps the default keys even after an endpoint's own m_crypto has switched.
PacketCrypto& defaultCrypto() {
    thread_local PacketCrypto crypto;
    return crypto;
}

}  // namespace

TransportEndpoint::TransportEndpoint(Role self, size_t mtu, EndpointTiming timing, DatagramSink sink)
    : m_self(self), m_mtu(mtu), m_sink(std::move(sink)) {
    // Goes through the setter because both command senders need the resend timing as well.
    setTiming(timing);
}

void TransportEndpoint::setTiming(EndpointTiming timing) {
    m_timing = timing;
    m_senders[0].setTiming(timing.resend);
    m_senders[1].setTiming(timing.resend);
}

// Always returns false, so a caller can count, report and leave in one return statement.
bool TransportEndpoint::drop(DropReason reason, DropReason& out) {
    ++m_drops[size_t(reason)];
    out = reason;
    return false;
}

void TransportEndpoint::startCrypto(uint8_t secretType, const uint8_t sharedIv[64], const uint8_t secret[64],
                                    const uint8_t transcript[32]) {
    m_crypto.startCrypto(secretType, sharedIv, secret, transcript);
    // Taken at the switch: lower numbers had already arrived by then. If 5 is expected next, a
    // later default-keyed repeat of 4 is acknowledged again, while 5 itself is refused.
    for (size_t i = 0; i < 2; ++i) m_defaultKeyLimit[i] = m_receivers[i].reference();
}

// Tries the possible keys in turn and says which ones fitted. The last attempt reads the same
// buffer as the one before it, so it relies on a failed open leaving d unchanged.
TransportEndpoint::Keys TransportEndpoint::authenticate(uint8_t* d, size_t size, PacketType type,
                                                        uint32_t generation, bool fromElsewhere) {
    const Role sender = peerRole();
    // From another address only the agreed keys count (INIT1 has none): the default keys are
    // public, so anyone could seal a packet under them.
    const bool defaultKeysAllowed = !fromElsewhere;
    // Generation 0 and the separate default crypto match sendInit1, whatever keys m_crypto holds
    // by now.
    if (type == PacketType::Init1)
        return defaultKeysAllowed && defaultCrypto().open(sender, 0, d, size) ? Keys::Default : Keys::None;
    // Until startCrypto has run, m_crypto itself still works with the default keys.
    if (!m_crypto.hasAgreedKeys())
        return defaultKeysAllowed && m_crypto.open(sender, generation, d, size) ? Keys::Default : Keys::None;
    if (m_crypto.open(sender, generation, d, size)) {
        // Happens once: the flag is not reset, and from here on the default-key fallback below is
        // closed.
        if (!m_peerUsesAgreed) {
            m_peerUsesAgreed = true;
            for (auto& s : m_senders) s.settleDefaultKeyed();
        }
        return Keys::Agreed;
    }
    // Packets sealed before the peer switched keys stay readable until it has used the new ones;
    // the caller decides what they may still do.
    if (defaultKeysAllowed && !m_peerUsesAgreed && defaultCrypto().open(sender, generation, d, size))
        return Keys::Default;
    return Keys::None;
}

// Returns false with a reason for a dropped datagram, though a repeated command may still have
// been acknowledged. Commands are appended to out and has_init1 is not cleared, so a caller that
// reuses out finds the earlier ones still there.
bool TransportEndpoint::receive(uint8_t* d, size_t size, uint64_t now_ms, Deliveries& out, DropReason& reason,
                                bool fromElsewhere) {
    out.voice.reset();
    const Role sender = peerRole();
    const size_t hs = headerSize(sender);
    // Must come before the header is read: it keeps plen from underflowing and is why readHeader's
    // result can be ignored.
    if (size < hs) return drop(DropReason::TooShort, reason);
    if (size > kMaxDatagramSize) return drop(DropReason::TooLong, reason);
    PacketHeader h;
    (void)readHeader(sender, d, size, h);
    const uint8_t t = h.typeFlags & kTypeMask;
    // The mask lets through 0 to 15; 9 to 15 must stop here because t indexes the per-type arrays.
    if (t >= kPacketTypeCount) return drop(DropReason::UnknownType, reason);
    const PacketType type = static_cast<PacketType>(t);
    const size_t plen = size - hs;

    // Stays 0 for INIT1, which has no sequence of its own.
    uint32_t absolute = 0;
    CommandReceiver::Offer verdict = CommandReceiver::Offer::Accepted;
    if (type == PacketType::Init1) {
        if (!(h.typeFlags & kFlagUnencrypted)) return drop(DropReason::BadPayload, reason);
    } else if (isCommand(type)) {
        CommandReceiver& rx = m_receivers[type == PacketType::CommandLow];
        // With a reference of 65534, id 3 is 5 ahead modulo 65536, so it becomes 65539: generation
        // 1, id 3.
        absolute = inferAbsolute(rx.reference(), h.packetId);
        verdict = rx.classify(absolute);
        if (verdict == CommandReceiver::Offer::OutOfWindow) return drop(DropReason::OutOfWindow, reason);
    } else {
        // Only looks at the window; accept comes after authentication, so a packet that fails
        // there cannot push the window forward. With 1000 as the highest number, 745 is still
        // checked against its bit and 744 is too old.
        absolute = inferAbsolute(m_replay[t].reference(), h.packetId);
        switch (m_replay[t].check(absolute)) {
        case ReplayWindow::Verdict::TooOld: return drop(DropReason::OutOfWindow, reason);
        case ReplayWindow::Verdict::Replayed: return drop(DropReason::Replayed, reason);
        case ReplayWindow::Verdict::Fresh: break;
        }
    }

    const Keys keys = authenticate(d, size, type, generationOf(absolute), fromElsewhere);
    if (keys == Keys::None) return drop(fromElsewhere ? DropReason::UnknownSender : DropReason::NotAuthentic, reason);
    // The default keys are public: once this side has agreed keys they carry nothing that
    // counts (see the header).
    const bool publicKeys = keys == Keys::Default && m_crypto.hasAgreedKeys() && type != PacketType::Init1;
    out.agreed_keys = keys == Keys::Agreed;
    const uint8_t* payload = d + hs;
    if (publicKeys) {
        switch (type) {
        case PacketType::Command:
        case PacketType::CommandLow: {
            // A repeat of a command sent before the switch earns its acknowledgement again (the
            // first one may have been lost), nothing more.
            const bool low = type == PacketType::CommandLow;
            if (verdict != CommandReceiver::Offer::Duplicate || absolute >= m_defaultKeyLimit[low])
                return drop(DropReason::NotAuthentic, reason);
            sendAck(low ? PacketType::AckLow : PacketType::Ack, h.packetId);
            return drop(DropReason::Replayed, reason);
        }
        case PacketType::Ack:
        case PacketType::AckLow:
            if (plen != 2) return drop(DropReason::BadPayload, reason);
            // Under the default keys an acknowledgement may settle only a command that was itself
            // sealed under them.
            if (!m_senders[type == PacketType::AckLow].acknowledge(getU16(payload), now_ms, /*onlyDefaultKeyed=*/true))
                return drop(DropReason::NotAuthentic, reason);
            m_replay[t].accept(absolute);
            pumpCommands(now_ms);
            // Leaves before the common tail, so this acknowledgement does not enter the loss and
            // traffic figures or refresh m_lastReceivedMs.
            return true;
        case PacketType::Pong: break;
        default: return drop(DropReason::NotAuthentic, reason);
        }
    }

    switch (type) {
    case PacketType::Command:
    case PacketType::CommandLow: {
        const bool low = type == PacketType::CommandLow;
        sendAck(low ? PacketType::AckLow : PacketType::Ack, h.packetId);
        if (verdict == CommandReceiver::Offer::Duplicate) {
            // A repeat still shows that the peer is alive, so the silence timer restarts, but it
            // is not counted as received traffic.
            m_lastReceivedMs = now_ms;
            return drop(DropReason::Replayed, reason);
        }
        (void)m_receivers[low].offer(absolute, h.flags(), payload, plen);
        (void)releaseCommands(out, now_ms);
        break;
    }
    case PacketType::Ack:
    case PacketType::AckLow:
        if (plen != 2) return drop(DropReason::BadPayload, reason);
        (void)m_senders[type == PacketType::AckLow].acknowledge(getU16(payload), now_ms);
        // The acknowledgement may have made room in the window, so queued commands go out now
        // instead of at the next tick.
        pumpCommands(now_ms);
        break;
    case PacketType::Ping: {
        if (plen != 0) return drop(DropReason::BadPayload, reason);
        uint8_t id[2];
        // The pong's payload names the ping it answers; its own packet id comes from the pong
        // counter.
        putU16(id, h.packetId);
        sendUnreliable(PacketType::Pong, 0, id, 2);
        break;
    }
    case PacketType::Pong: {
        if (plen != 2) return drop(DropReason::BadPayload, reason);
        // The last ping sent is the reference for widening the echoed id, or 0 if none has been
        // sent.
        const uint32_t next = m_sendCounter[size_t(PacketType::Ping)];
        const uint32_t ping_abs = inferAbsolute(next ? next - 1 : 0, getU16(payload));
        auto& slot = m_pingsSent[ping_abs % m_pingsSent.size()];
        // Slots store the number plus one, so 0 means empty. After ping 20, slot 4 holds 21; a
        // late pong for ping 4 looks for 5 there and is ignored, as is a second pong for the same
        // ping.
        if (slot.first == ping_abs + 1) {
            m_ping.add(double(now_ms - slot.second));
            slot.first = 0;
        }
        break;
    }
    case PacketType::Voice:
    case PacketType::VoiceWhisper:
        if (plen < minVoicePayload(sender)) return drop(DropReason::BadPayload, reason);
        out.voice = Deliveries::Voice{d, size, generationOf(absolute)};
        break;
    case PacketType::Init1:
        out.init1.assign(payload, payload + plen);
        out.has_init1 = true;
        break;
    }

    if (type != PacketType::Init1) {
        // Command repeats are tracked by the receivers instead. INIT1 is left out altogether: it
        // is sent with id 0 each time, so a replay window would refuse all but the first.
        if (!isCommand(type)) m_replay[t].accept(absolute);
        m_loss[t].received(absolute);
    }
    const int kind = trafficKindOf(type);
    for (int k : {kind, int(KindTotal)}) {
        ++m_counters.packets_received[k];
        m_counters.bytes_received[k] += size;
    }
    m_lastReceivedMs = now_ms;
    return true;
}

bool TransportEndpoint::releaseCommands(Deliveries& out, uint64_t now_ms) {
    // The budget belongs to a whole second of the clock, not a sliding one: it is full again as
    // soon as now_ms / 1000 changes.
    if (now_ms / 1000 != m_releaseSecond) {
        m_releaseSecond = now_ms / 1000;
        m_releasedInSecond = 0;
    }
    size_t released = 0;
    // Text already in out counts too, so repeated calls on the same out share one limit.
    for (const auto& c : out.commands) released += c.text.size();
    bool waiting = false;
    // The normal stream is drained first, so low commands get only what it leaves of the budget.
    for (int low = 0; low < 2; ++low) {
        CommandReceiver& rx = m_receivers[low];
        std::string text;
        uint32_t last = 0;
        for (;;) {
            // Commands past the budget stay in their slots for the next call: a window of
            // compressed packets may inflate to a thousand times its size.
            if (released >= kMaxReleasedBytes || m_releasedInSecond >= kMaxReleasedBytesPerSecond) {
                waiting = waiting || rx.hasWaiting();
                break;
            }
            const auto popped = rx.pop(text, last);
            if (popped == CommandReceiver::Pop::None) break;
            // Counted as a drop, yet the loop goes on, so one unreadable command does not hold up
            // those behind it.
            if (popped == CommandReceiver::Pop::Bad) {
                ++m_drops[size_t(DropReason::BadPayload)];
                continue;
            }
            released += text.size();
            m_releasedInSecond += text.size();
            out.commands.push_back({std::move(text), idOf(last), generationOf(last), low == 1});
            // A moved-from string has unspecified contents; this makes it empty before it is used
            // again.
            text.clear();
        }
    }
    return waiting;
}

// Leaves the tag bytes zero; callers seal the result before sending it.
std::vector<uint8_t> TransportEndpoint::build(PacketType type, uint8_t flags, uint16_t packet_id,
                                              const uint8_t* payload, size_t size) {
    const size_t hs = headerSize(m_self);
    std::vector<uint8_t> d(hs + size);
    writeHeader(m_self, {packet_id, m_clientId, static_cast<uint8_t>(uint8_t(type) | flags)}, d.data());
    // A ping passes a null payload, which memcpy must not be given even for zero bytes.
    if (size) std::memcpy(d.data() + hs, payload, size);
    return d;
}

// Resent commands pass through here as well and are counted each time. The buffer belongs to the
// caller and may be freed once the sink returns, so a sink that needs it longer has to copy.
void TransportEndpoint::emit(uint8_t* d, size_t size, PacketType type) {
    const int kind = trafficKindOf(type);
    for (int k : {kind, int(KindTotal)}) {
        ++m_counters.packets_sent[k];
        m_counters.bytes_sent[k] += size;
    }
    m_sink(d, size);
}

void TransportEndpoint::sendUnreliable(PacketType type, uint8_t flags, const uint8_t* payload, size_t size) {
    // A wrapped counter would repeat a key and nonce: the last number is never used.
    if (m_sendCounter[size_t(type)] == UINT32_MAX) {
        // The packet is not sent and the caller is not told; the flag makes the next tick return
        // false.
        m_counterExhausted = true;
        return;
    }
    // The number is used up before sealing, so no two packets of a type share a generation and id.
    const uint32_t absolute = m_sendCounter[size_t(type)]++;
    auto d = build(type, flags, idOf(absolute), payload, size);
    m_crypto.seal(m_self, generationOf(absolute), d.data(), d.size());
    emit(d.data(), d.size(), type);
}

void TransportEndpoint::sendInit1(const std::vector<uint8_t>& payload) {
    auto d = build(PacketType::Init1, kFlagUnencrypted, 0, payload.data(), payload.size());
    defaultCrypto().seal(m_self, 0, d.data(), d.size());
    emit(d.data(), d.size(), PacketType::Init1);
}

// Acknowledgements are not resent. If one is lost, the peer repeats the command and receive
// answers again.
void TransportEndpoint::sendAck(PacketType ack_type, uint16_t id) {
    uint8_t payload[2];
    putU16(payload, id);
    sendUnreliable(ack_type, 0, payload, 2);
}

void TransportEndpoint::pumpCommands(uint64_t now_ms) {
    if (!m_commandsEnabled) return;
    for (int low = 0; low < 2; ++low) {
        const PacketType type = low ? PacketType::CommandLow : PacketType::Command;
        m_senders[low].pump(
            now_ms,
            [&](CommandSender::Packet& p) {
                // Sealing consumes the payload, so a resend has to reuse the stored datagram with
                // the same number, keys and bytes.
                p.datagram = build(type, p.flags, idOf(p.absolute), p.payload.data(), p.payload.size());
                m_crypto.seal(m_self, generationOf(p.absolute), p.datagram.data(), p.datagram.size());
                // Lets later acknowledgements and the peer's key switch pick out the commands
                // sealed before the agreed keys.
                p.defaultKeyed = !m_crypto.hasAgreedKeys();
                p.payload.clear();
                p.payload.shrink_to_fit();
            },
            [&](CommandSender::Packet& p) { emit(p.datagram.data(), p.datagram.size(), type); });
    }
}

// True means queued, not delivered or even sent: the window may be full or commands held back. An
// IPv4 client has 500 - 13 = 487 bytes for each packet's payload.
bool TransportEndpoint::sendCommand(std::string_view text, bool low, uint64_t now_ms) {
    if (text.size() > kMaxCommandSize) return false;
    if (!m_senders[low].enqueue(splitCommand(text, m_mtu - headerSize(m_self), m_compress))) {
        m_queueOverflowed = true;
        return false;
    }
    pumpCommands(now_ms);
    return true;
}

void TransportEndpoint::setCommandsEnabled(bool on, uint64_t now_ms) {
    m_commandsEnabled = on;
    pumpCommands(now_ms);
}

bool TransportEndpoint::tick(uint64_t now_ms) {
    if (m_startedMs == UINT64_MAX) {
        m_startedMs = now_ms;
        // Silence is measured from the first tick if nothing has arrived yet; measured from 0, a
        // large clock value would look like a lost connection at once.
        if (m_lastReceivedMs == 0) m_lastReceivedMs = now_ms;
    }
    pumpCommands(now_ms);
    if (m_pingEnabled && now_ms >= m_nextPingMs) {
        const uint32_t absolute = m_sendCounter[size_t(PacketType::Ping)];
        // Noted before sending, because sendUnreliable takes this same number and advances the
        // counter.
        m_pingsSent[absolute % m_pingsSent.size()] = {absolute + 1, now_ms};
        sendUnreliable(PacketType::Ping, 0, nullptr, 0);
        m_nextPingMs = now_ms + m_timing.ping_interval_ms;
    }
    // Checked after the pump and the ping, since either may have just used up a counter.
    if (exhausted()) return false;
    if (now_ms - m_lastReceivedMs > m_timing.connection_lost_ms) return false;
    // While commands are held back, their age says nothing about the peer.
    if (!m_commandsEnabled) return true;
    for (const auto& s : m_senders) {
        const uint64_t oldest = s.oldestUnackedMs();
        // 0 means nothing is unacknowledged. With the default 30000 ms, a command from 5000 is
        // still tolerated at 35000 and ends the connection at 35001.
        if (oldest != 0 && now_ms - oldest > m_timing.connection_lost_ms) return false;
    }
    return true;
}

bool TransportEndpoint::exhausted() const {
    return m_counterExhausted || m_senders[0].exhausted() || m_senders[1].exhausted();
}

// Belongs before the first send: moving a counter back would reuse numbers under the same keys.
void TransportEndpoint::startSendCountersAt(uint32_t absolute) {
    m_sendCounter.fill(absolute);
    for (auto& s : m_senders) s.startAt(absolute);
}

float TransportEndpoint::receivedLoss(int kind) const {
    // Speech and keepalive have two types each; the rest of their rows is padding, which the
    // distinct count below keeps from being added twice.
    static constexpr PacketType kTypes[4][4] = {
        {PacketType::Voice, PacketType::VoiceWhisper, PacketType::Voice, PacketType::Voice},
        {PacketType::Ping, PacketType::Pong, PacketType::Ping, PacketType::Ping},
        {PacketType::Command, PacketType::CommandLow, PacketType::Ack, PacketType::AckLow},
        {},
    };
    uint64_t settled = 0, lost = 0;
    auto add = [&](PacketType t) {
        settled += m_loss[size_t(t)].settled();
        lost += m_loss[size_t(t)].lost();
    };
    if (kind == KindTotal) {
        for (uint8_t t = 0; t < uint8_t(PacketType::Init1); ++t) add(PacketType(t));
    } else if (kind >= 0 && kind < 3) {
        const size_t distinct = kind == KindControl ? 4 : 2;
        for (size_t i = 0; i < distinct; ++i) add(kTypes[kind][i]);
    }
    // Pools the packets rather than averaging the types: 5 lost of 200 settled gives 0.025. With
    // nothing settled, or an unknown kind, the result is 0.
    return settled ? float(lost) / float(settled) : 0.0f;
}

}  // namespace cvtransport
