// The client's packet handler: owns the transport connection of one connection handler, takes
// the datagrams of its sockets, runs the periodic tick, and delivers received packets and the
// internal commands to the handler through SCBody.
//
// Threads and locks: datagrams arrive on the UDP client's threads, ticks on its I/O context,
// API calls on any thread. Lock order: m_deliveryLock (serialises receiving, ticking and every
// call into SCBody, so commands reach the handler in order) -> m_connectionLock (the
// connection pointer) -> the connection's own lock. SCBody is called with only m_deliveryLock
// held; it may call every operation here except detach and the destructor. The threads are
// shared by every connection, so none waits for this lock: a datagram or tick that finds it
// held is left (up to kMaxWaitingDatagrams) for the thread holding it, which serves them in
// arrival order before it lets go.
//
// Lifetimes: a packet handler held by shared_ptr is given to its sockets and its timer counted,
// and a body given as weak_ptr is locked for each delivery; so the body may release its transport
// (and itself) from inside a delivery, and both go when the delivery returns. With a plain body
// pointer the owner keeps the body alive and detach waits for a delivery in progress.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/udp_client.h"
#include "packet/connection.h"
#include "packet/incoming_packet.h"
#include "packet/outgoing_packet.h"

// What the transport delivers to a connection handler: whisper, voice and command packets, whose
// ownership passes to the callee. The interface keeps its eight entries in their order; the
// reserved ones carry nothing, no transport calls them, and a handler does nothing in them (the
// query answers false).
class SCBody {
public:
    virtual ~SCBody() = default;
    virtual void onWhisperPacket(std::unique_ptr<IncomingPacket> packet) = 0;  // slot 1
    virtual void onVoicePacket(std::unique_ptr<IncomingPacket> packet) = 0;    // slot 2
    virtual void reservedSlot3() = 0;
    virtual void onCommandPacket(std::unique_ptr<IncomingPacket> packet) = 0;  // slot 4
    virtual bool reservedQuerySlot5() = 0;
    virtual void reservedSlot6() = 0;
    virtual void reservedSlot7() = 0;
    // The transport's own events ("dummy_connectfailed", "dummy_connectionlost", "dummy_newip",
    // "dummy_timerevent"), made by the transport and never received. A body that must tell them
    // apart from the server's commands overrides this; by default they arrive like commands.
    virtual void onTransportEvent(std::unique_ptr<IncomingPacket> packet) { onCommandPacket(std::move(packet)); }
};

class PacketHandler : public DatagramReceiver, public std::enable_shared_from_this<PacketHandler> {
public:
    // Datagrams left for the thread holding the delivery lock: a window's worth.
    static constexpr size_t kMaxWaitingDatagrams = 1024;
    // `client` may be null (no timer, tests drive tick themselves); the clock defaults to the
    // steady clock in milliseconds. The timer starts with the first connection.
    PacketHandler(UDPClient* client, SCBody* body, TransportTiming timing = {}, Connection::Clock clock = {});
    PacketHandler(UDPClient* client, std::weak_ptr<SCBody> body, TransportTiming timing = {},
                  Connection::Clock clock = {});
    ~PacketHandler() override;
    PacketHandler(const PacketHandler&) = delete;
    PacketHandler& operator=(const PacketHandler&) = delete;

    // Stops the timer and the sockets' calls into this handler; waits for a call in progress.
    void detach();

    // Registers the connection to `server` on `socket` (replacing an earlier one); the socket's
    // datagrams now come here.
    void createConnection(const SourceEndpoint& server, std::shared_ptr<UdpSocket> socket);
    std::shared_ptr<Connection> findConnection(const SourceEndpoint& server) const;
    // The voice server connection of this handler, whatever its address.
    std::shared_ptr<Connection> getConnection() const;
    // Its peer address as text without port; empty without a connection.
    std::string getPeerAddressText() const;

    // Takes the packet and queues it on the connection; dropped without one.
    virtual void send(std::unique_ptr<OutgoingPacket> packet, int unused = 0);
    // Closes the connection: sending and receiving for that server stop.
    virtual void close(int how = 1);

    void startInit1(std::string clientinitiv, uint32_t random);
    void endInit1();
    bool copyToSharedIv(const SourceEndpoint& server, const uint8_t* bytes, size_t offset, size_t length);
    bool setSharedSecretType(const SourceEndpoint& server, uint8_t type);
    // `transcript`: the 32-byte digest of the handshake (packet/handshake_transcript.h).
    bool startCrypto(const SourceEndpoint& server, const uint8_t secret[64], std::string serverPublicKey,
                     const uint8_t transcript[32]);
    // 1793 without a connection to `server`, 1797 while the server has sent nothing under the
    // agreed keys, else 0. Option 1 keeps the quality byte of voice packets, option 2 compresses
    // commands larger than a packet.
    uint32_t connectionEstablished(const SourceEndpoint& server, uint16_t ownClientId, bool option1, bool option2);

    // One timer period: resends, pings, time-outs, the loss report and "dummy_timerevent".
    void tick();

    void onDatagram(UdpSocket& socket, const SourceEndpoint& from, const uint8_t* data, size_t size) override;

private:
    struct TimerState;
    static void armTimer(const std::shared_ptr<TimerState>& state, uint32_t period_ms);
    void startTimer();
    // The body for one delivery: null when a counted body is gone; `keep` holds it meanwhile.
    SCBody* acquireBody(std::shared_ptr<SCBody>& keep) const;
    // Both with m_deliveryLock held.
    void tickWith(SCBody* body);
    void receiveWith(SCBody* body, const SourceEndpoint& from, const uint8_t* data, size_t size);
    // Serves the waiting datagrams and tick, taking m_deliveryLock when it is free; returns
    // without it.
    void serveWaiting(SCBody* body, std::unique_lock<std::mutex>& delivery);
    void deliver(SCBody* body, Connection::Events& events, const SourceEndpoint& source);
    void deliverInternal(SCBody* body, const std::string& text, const SourceEndpoint& source);

    UDPClient* m_client;
    SCBody* m_body;
    std::weak_ptr<SCBody> m_countedBody;
    bool m_bodyCounted = false;
    TransportTiming m_timing;
    Connection::Clock m_clock;

    std::mutex m_deliveryLock;
    struct Waiting {
        SourceEndpoint from;
        std::vector<uint8_t> data;
    };
    std::mutex m_waitingLock;  // guards the four below; never held while serving
    std::deque<Waiting> m_waiting;
    bool m_tickWaiting = false;
    uint64_t m_waitingDropped = 0;
    mutable std::mutex m_connectionLock;
    std::shared_ptr<Connection> m_connection;
    std::shared_ptr<UdpSocket> m_socket;
    uint64_t m_tickCount = 0;

    std::shared_ptr<TimerState> m_timer;
};
