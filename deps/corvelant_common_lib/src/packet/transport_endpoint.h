// One side of a voice-transport connection, the same code for the client and the server: the
// datagram gate, sealing, the reliable command streams with their acknowledgements, ping and
// pong, loss measurement and the traffic counters. INIT1 and addresses belong to the owner.
//
// The gate checks a received datagram in this order, dropping and counting by reason at the
// first failure: size (TooShort, TooLong), type (UnknownType), window (OutOfWindow for ids
// outside the receive window, Replayed for an unreliable id already seen), authentication
// (NotAuthentic), payload (BadPayload). A repeated command packet is acknowledged again and
// counted as Replayed.
//
// Keys: before this side starts crypto every packet uses the default keys. After it, the agreed
// keys; the default keys only for what carries no content and only until the peer has used the
// agreed keys: acknowledgements (of packets this side sealed under the default keys) and pongs,
// and a repeated command below the number this side expected next when it started crypto, which
// earns its acknowledgement again and nothing else (it does not count as a sign of life). The
// peer's first packet under the agreed keys settles every command this side sealed under the
// default keys: the peer could derive the keys only after receiving them. Each delivery says
// under which keys it verified. From an address other than the peer's only the agreed keys
// count (see receive).
//
// Send counters are 32-bit (generation and id) and never wrap: once a type's counter reaches its
// end the endpoint is exhausted and tick reports the connection lost.
//
// Not thread-safe: the owner holds one lock around every call; the datagram sink is called
// under it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "packet/command_stream.h"
#include "packet/link_stats.h"
#include "packet/packet_crypto.h"
#include "packet/packet_header.h"
#include "packet/packet_sequence.h"

namespace cvtransport {

struct EndpointTiming {
    ResendTiming resend;
    uint32_t ping_interval_ms = 1000;
    // Silence from the peer, or an unacknowledged command, this long ends the connection.
    uint32_t connection_lost_ms = 30000;
};

struct TrafficCounters {
    std::array<uint64_t, 4> packets_sent{};
    std::array<uint64_t, 4> bytes_sent{};
    std::array<uint64_t, 4> packets_received{};
    std::array<uint64_t, 4> bytes_received{};
};

// What one accepted datagram yields for the owner.
struct Deliveries {
    struct Command {
        std::string text;
        uint16_t packet_id = 0;   // of its last packet
        uint32_t generation = 0;
        bool low = false;
    };
    std::vector<Command> commands;
    // A voice or whisper datagram (one datagram holds at most one), decrypted, header included:
    // a view into the buffer given to receive(), which decrypts in place, so voice costs no copy
    // and no allocation here. Valid while that buffer is; each call to receive() resets it.
    struct Voice {
        const uint8_t* data = nullptr;
        size_t size = 0;
        uint32_t generation = 0;
    };
    std::optional<Voice> voice;
    // INIT1 payload (type 8), for the owner's exchange.
    std::vector<uint8_t> init1;
    bool has_init1 = false;
    // The datagram verified under the agreed keys (not the default ones).
    bool agreed_keys = false;
};

class TransportEndpoint {
public:
    // The command bytes one receive (or releaseCommands) hands out: less than this plus one
    // command of kMaxCommandSize.
    static constexpr size_t kMaxReleasedBytes = kMaxCommandSize;
    // The command bytes released in one second of the clock (inflating is most of their cost):
    // past it commands wait for the next second, and the peer's further packets for room in the
    // window. Far above what a server's lists need at connect.
    static constexpr size_t kMaxReleasedBytesPerSecond = 16 * kMaxCommandSize;

    using DatagramSink = std::function<void(const uint8_t* data, size_t size)>;

    TransportEndpoint(Role self, size_t mtu, EndpointTiming timing, DatagramSink sink);

    Role role() const { return m_self; }
    Role peerRole() const { return m_self == Role::Client ? Role::Server : Role::Client; }
    void setTiming(EndpointTiming timing);
    void setClientId(uint16_t id) { m_clientId = id; }
    void setCompressCommands(bool on) { m_compress = on; }
    PacketCrypto& crypto() { return m_crypto; }
    const PacketCrypto& crypto() const { return m_crypto; }
    // Switches to the agreed keys (PacketCrypto::startCrypto) and remembers which received
    // command numbers the peer may still have sealed under the default keys.
    void startCrypto(uint8_t secretType, const uint8_t sharedIv[64], const uint8_t secret[64],
                     const uint8_t transcript[32]);
    // The peer has sent a packet that verified under the agreed keys.
    bool peerUsesAgreedKeys() const { return m_peerUsesAgreed; }

    // The gate, see above. Decrypts in place. Returns true when accepted. A datagram from an
    // address other than the peer's (`fromElsewhere`) is taken only under the agreed keys, never
    // the default ones nor as INIT1; otherwise it is dropped as UnknownSender.
    bool receive(uint8_t* datagram, size_t size, uint64_t now_ms, Deliveries& out, DropReason& reason,
                 bool fromElsewhere = false);

    // Moves received commands that are complete and in order into `out` until the commands there
    // hold kMaxReleasedBytes, or this second's share is used (receive does this too); true when
    // more wait for a later call. The owner calls it on its ticks, so a burst released by one
    // datagram drains without a new one.
    bool releaseCommands(Deliveries& out, uint64_t now_ms);

    // Queues a command (fragmented, and compressed when enabled) and sends what the window allows.
    // False when the text is larger than the command limit, or when the queue behind the window
    // is full (CommandSender::kMaxQueuedBytes): then queueOverflowed() holds from now on.
    bool sendCommand(std::string_view text, bool low, uint64_t now_ms);
    bool queueOverflowed() const { return m_queueOverflowed; }
    // Voice, whisper, or INIT1 (packet id 0, always flag 0x80 under the default keys).
    void sendUnreliable(PacketType type, uint8_t flags, const uint8_t* payload, size_t size);
    void sendInit1(const std::vector<uint8_t>& payload);
    // Holds command packets back until the owner allows them (the client during INIT1).
    void setCommandsEnabled(bool on, uint64_t now_ms);

    // Resends, pings. Returns false once the connection counts as lost (silence, an
    // unacknowledged command, or a send counter at its end).
    bool tick(uint64_t now_ms);
    bool exhausted() const;
    // Starts every send counter at `absolute` (tests reach the end of the sequence with it).
    void startSendCountersAt(uint32_t absolute);
    void setPingEnabled(bool on) { m_pingEnabled = on; }

    void setCommandFloor(uint32_t absolute) { m_receivers[0].setFloor(absolute); }

    const TrafficCounters& counters() const { return m_counters; }
    const std::array<uint64_t, size_t(DropReason::Count)>& drops() const { return m_drops; }
    const PingStats& ping() const { return m_ping; }
    // Measured loss of received packets of a kind (0 speech, 1 keepalive, 2 control, 3 total).
    float receivedLoss(int kind) const;
    uint64_t lastReceivedMs() const { return m_lastReceivedMs; }
    uint64_t commandResends() const { return m_senders[0].resends() + m_senders[1].resends(); }
    bool commandsIdle() const { return m_senders[0].empty() && m_senders[1].empty(); }
    void countDrop(DropReason reason) { ++m_drops[size_t(reason)]; }

private:
    void emit(uint8_t* datagram, size_t size, PacketType type);
    std::vector<uint8_t> build(PacketType type, uint8_t flags, uint16_t packet_id, const uint8_t* payload,
                               size_t size);
    void sendAck(PacketType ack_type, uint16_t id);
    void pumpCommands(uint64_t now_ms);
    enum class Keys { None, Default, Agreed };
    Keys authenticate(uint8_t* datagram, size_t size, PacketType type, uint32_t generation, bool fromElsewhere);
    bool drop(DropReason reason, DropReason& out);

    Role m_self;
    size_t m_mtu;
    EndpointTiming m_timing;
    DatagramSink m_sink;
    PacketCrypto m_crypto;
    bool m_peerUsesAgreed = false;
    // Per command type: the next expected number when this side started crypto.
    std::array<uint32_t, 2> m_defaultKeyLimit{};
    bool m_counterExhausted = false;
    bool m_queueOverflowed = false;
    uint64_t m_releaseSecond = 0;    // the clock's second of m_releasedInSecond
    size_t m_releasedInSecond = 0;
    uint16_t m_clientId = 0;
    bool m_compress = false;
    bool m_commandsEnabled = true;
    bool m_pingEnabled = true;

    std::array<uint32_t, kPacketTypeCount> m_sendCounter{};
    std::array<ReplayWindow, kPacketTypeCount> m_replay{};
    std::array<LossMeter, kPacketTypeCount> m_loss{};
    CommandSender m_senders[2];
    CommandReceiver m_receivers[2];

    PingStats m_ping;
    std::array<std::pair<uint32_t, uint64_t>, 16> m_pingsSent{};  // (absolute + 1, sent at)
    uint64_t m_nextPingMs = 0;
    uint64_t m_lastReceivedMs = 0;
    uint64_t m_startedMs = UINT64_MAX;

    TrafficCounters m_counters;
    std::array<uint64_t, size_t(DropReason::Count)> m_drops{};
};

}  // namespace cvtransport
