/*
 * Passes datagrams and timer ticks through the current connection and hands the resulting events
 * to the body, one delivery at a time. onDatagram and tick only try m_deliveryLock: the thread
 * that gets it works at once, another leaves its datagram or tick behind, and serveWaiting picks
 * up what was left. The handshake calls go straight to the connection, looked up by server address
 * where one is given. The timer lives in a shared TimerState so that a callback can outlast the
 * handler, and detach cuts timer and socket loose before the handler goes.
 */
#include "packet/packet_handler.h"
#include "corvelant_common_lib/src/errors/error_codes.h"
#include "corvelog/log.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <condition_variable>
#include <thread>

using namespace cvtransport;

// Shared by the handler and the pending wait, so a callback that runs after the handler is gone
// still finds a valid lock and sees owner null.
struct PacketHandler::TimerState {
    explicit TimerState(boost::asio::io_context& ctx) : timer(ctx) {}
    std::mutex lock;  // guards everything here, the timer object included; not held during a tick
    std::condition_variable tickEnded;
    PacketHandler* owner = nullptr;  // null once detached
    std::weak_ptr<PacketHandler> ownerRef;
    bool counted = false;
    bool ticking = false;
    std::thread::id tickingThread;
    boost::asio::steady_timer timer;
};

PacketHandler::PacketHandler(UDPClient* client, SCBody* body, TransportTiming timing, Connection::Clock clock)
    : m_client(client), m_body(body), m_timing(timing), m_clock(std::move(clock)) {
    if (!m_clock) {
        m_clock = [] {
            return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now().time_since_epoch())
                                             .count());
        };
    }
}

PacketHandler::PacketHandler(UDPClient* client, std::weak_ptr<SCBody> body, TransportTiming timing,
                             Connection::Clock clock)
    : PacketHandler(client, static_cast<SCBody*>(nullptr), timing, std::move(clock)) {
    m_countedBody = std::move(body);
    m_bodyCounted = true;
}

PacketHandler::~PacketHandler() { detach(); }

SCBody* PacketHandler::acquireBody(std::shared_ptr<SCBody>& keep) const {
    if (!m_bodyCounted) return m_body;
    keep = m_countedBody.lock();
    return keep.get();
}

void PacketHandler::startTimer() {
    if (!m_client || m_timer) return;
    m_timer = std::make_shared<TimerState>(m_client->context());
    std::lock_guard lock(m_timer->lock);
    m_timer->owner = this;
    // Empty unless a shared_ptr owns the handler; that decides whether a tick holds a reference or
    // detach has to wait for it.
    m_timer->ownerRef = weak_from_this();
    m_timer->counted = !m_timer->ownerRef.expired();
    armTimer(m_timer, m_timing.tick_ms);
}

// Call with state->lock held, as both callers do. The next wait starts only after a tick has
// returned, so ticks of one timer never overlap and the period counts from the end: with 100 ms
// and a tick of 20 ms, ticks start about 120 ms apart.
void PacketHandler::armTimer(const std::shared_ptr<TimerState>& state, uint32_t period_ms) {
    state->timer.expires_after(std::chrono::milliseconds(period_ms));
    state->timer.async_wait([state, period_ms](const boost::system::error_code& ec) {
        if (ec) return;
        std::shared_ptr<PacketHandler> keep;  // a counted owner lives until the tick returns
        PacketHandler* owner;
        {
            std::lock_guard lock(state->lock);
            owner = state->owner;
            if (owner && state->counted) {
                keep = state->ownerRef.lock();
                if (!keep) owner = nullptr;
            }
            // Cancelling cannot recall a callback already queued with success, so a detach that
            // came first is noticed here.
            if (!owner) return;
            state->ticking = true;
            state->tickingThread = std::this_thread::get_id();
        }
        // Runs without state->lock, so that detach can take it meanwhile, even from this thread.
        owner->tick();
        {
            std::lock_guard lock(state->lock);
            state->ticking = false;
            state->tickingThread = std::thread::id();
            if (state->owner) armTimer(state, period_ms);
        }
        state->tickEnded.notify_all();
    });
}

void PacketHandler::detach() {
    if (m_timer) {
        std::unique_lock lock(m_timer->lock);
        const bool counted = m_timer->counted;
        m_timer->owner = nullptr;
        m_timer->ownerRef.reset();
        m_timer->timer.cancel();
        // A plain owner may be freed after this returns, so a tick in progress elsewhere must end
        // first; a counted one holds its own reference.
        if (!counted)
            m_timer->tickEnded.wait(lock, [&] {
                // A detach from inside the tick would otherwise wait for itself.
                return !m_timer->ticking || m_timer->tickingThread == std::this_thread::get_id();
            });
    }
    std::shared_ptr<UdpSocket> socket;
    {
        // Only the copy is made under the lock; the socket's detach runs without it, since a
        // datagram still under way needs it in getConnection.
        std::lock_guard lock(m_connectionLock);
        socket = m_socket;
    }
    if (socket) socket->detach(this);
    // A plain body may be freed once this returns: wait for a delivery in progress.
    if (!m_bodyCounted) {
        std::lock_guard delivery(m_deliveryLock);
    }
}

void PacketHandler::createConnection(const SourceEndpoint& server, std::shared_ptr<UdpSocket> socket) {
    auto connection = std::make_shared<Connection>(server, socket, m_timing, m_clock);
    std::shared_ptr<UdpSocket> previous;
    std::shared_ptr<Connection> retired;  // may join its puzzle worker: let go after the lock
    {
        std::lock_guard lock(m_connectionLock);
        if (m_connection) m_connection->close();
        retired = std::exchange(m_connection, std::move(connection));
        previous = std::exchange(m_socket, socket);
    }
    retired.reset();
    if (previous && previous != socket) previous->detach(this);
    if (socket) {
        std::weak_ptr<PacketHandler> self = weak_from_this();
        if (self.expired())
            socket->setReceiver(this);
        else
            socket->setReceiver(std::weak_ptr<DatagramReceiver>(std::move(self)));
    }
    startTimer();
}

std::shared_ptr<Connection> PacketHandler::findConnection(const SourceEndpoint& server) const {
    std::lock_guard lock(m_connectionLock);
    // The address check keeps handshake steps meant for an earlier server from reaching its
    // replacement: they find null and report failure.
    if (m_connection && m_connection->getAddress() == server) return m_connection;
    return nullptr;
}

std::shared_ptr<Connection> PacketHandler::getConnection() const {
    std::lock_guard lock(m_connectionLock);
    return m_connection;
}

std::string PacketHandler::getPeerAddressText() const {
    auto c = getConnection();
    return c ? c->getServerAddressText() : std::string();
}

void PacketHandler::send(std::unique_ptr<OutgoingPacket> packet, int) {
    if (auto c = getConnection()) c->send(std::move(packet));
}

void PacketHandler::close(int) {
    std::shared_ptr<Connection> c;
    {
        std::lock_guard lock(m_connectionLock);
        // Moving leaves m_connection empty, so later sends and datagrams find none; m_socket stays
        // set for detach to release.
        c = std::move(m_connection);
    }
    if (c) c->close();
}

void PacketHandler::startInit1(std::string clientinitiv, uint32_t random) {
    if (auto c = getConnection()) c->startInit1(std::move(clientinitiv), random);
}

void PacketHandler::endInit1() {
    if (auto c = getConnection()) c->endInit1();
}

bool PacketHandler::copyToSharedIv(const SourceEndpoint& server, const uint8_t* bytes, size_t offset, size_t length) {
    auto c = findConnection(server);
    return c && c->copyToSharedIv(bytes, offset, length);
}

bool PacketHandler::setSharedSecretType(const SourceEndpoint& server, uint8_t type) {
    auto c = findConnection(server);
    if (c) c->setSharedSecretType(type);
    // True means only that the connection to this server was found. startCrypto answers the same
    // way, while copyToSharedIv also passes on the connection's own result.
    return c != nullptr;
}

bool PacketHandler::startCrypto(const SourceEndpoint& server, const uint8_t secret[64], std::string serverPublicKey,
                                const uint8_t transcript[32]) {
    auto c = findConnection(server);
    if (c) c->startCrypto(secret, std::move(serverPublicKey), transcript);
    return c != nullptr;
}

uint32_t PacketHandler::connectionEstablished(const SourceEndpoint& server, uint16_t ownClientId, bool option1,
                                              bool option2) {
    auto c = findConnection(server);
    if (!c) return cverr::connection_lost;
    return c->establish(ownClientId, option1, option2) ? 0 : cverr::failed_connection_initialization;
}

void PacketHandler::onDatagram(UdpSocket&, const SourceEndpoint& from, const uint8_t* data, size_t size) {
    std::shared_ptr<SCBody> keep;  // released after the delivery lock: the body may go with it
    SCBody* body = acquireBody(keep);
    if (!body) return;
    std::unique_lock delivery(m_deliveryLock, std::try_to_lock);
    if (delivery.owns_lock()) {
        receiveWith(body, from, data, size);
    } else {
        std::lock_guard lock(m_waitingLock);
        // At 1024 entries the new datagram is dropped and the older ones stay. The counter is
        // tested before it rises, so drops 1, 1025, 2049 and so on are logged.
        if (m_waiting.size() >= kMaxWaitingDatagrams) {
            // The kernel's queue would have dropped it as well; logged at a limited rate.
            if (m_waitingDropped++ % kMaxWaitingDatagrams == 0)
                writeLogEntry("dropped " + std::to_string(m_waitingDropped) +
                                  " datagram(s) so far: too many wait for a busy connection",
                              LogLevel_WARNING, "Transport", 0);
            return;
        }
        // Copied, since another thread may serve it after this call has returned.
        m_waiting.push_back({from, std::vector<uint8_t>(data, data + size)});
    }
    serveWaiting(body, delivery);
}

void PacketHandler::receiveWith(SCBody* body, const SourceEndpoint& from, const uint8_t* data, size_t size) {
    // Fetched for each datagram: one that waited while the connection was closed or replaced goes
    // to the current connection, or nowhere.
    auto c = getConnection();
    if (!c) return;
    Connection::Events events;
    c->receive(from, data, size, events);
    deliver(body, events, c->getAddress());
}

void PacketHandler::serveWaiting(SCBody* body, std::unique_lock<std::mutex>& delivery) {
    // Whoever holds the delivery lock serves what the others left; after letting go it looks
    // once more, since a datagram may have been left just before.
    for (;;) {
        // A failed try loses nothing: the entry was queued before it, so the holder finds it when
        // it looks again after unlocking.
        if (!delivery.owns_lock() && !delivery.try_lock()) return;
        for (;;) {
            Waiting next;
            bool tickNow = false;
            {
                std::lock_guard lock(m_waitingLock);
                if (!m_waiting.empty()) {
                    next = std::move(m_waiting.front());
                    m_waiting.pop_front();
                } else if (m_tickWaiting) {
                    m_tickWaiting = false;
                    tickNow = true;
                } else {
                    break;
                }
            }
            if (tickNow)
                tickWith(body);
            else
                receiveWith(body, next.from, next.data.data(), next.data.size());
        }
        delivery.unlock();
        std::lock_guard lock(m_waitingLock);
        if (m_waiting.empty() && !m_tickWaiting) return;
    }
}

void PacketHandler::tick() {
    std::shared_ptr<SCBody> keep;
    SCBody* body = acquireBody(keep);
    if (!body) return;
    std::unique_lock delivery(m_deliveryLock, std::try_to_lock);
    if (delivery.owns_lock()) {
        tickWith(body);
    } else {
        std::lock_guard lock(m_waitingLock);
        // A flag, not a count: three ticks missed during one long delivery run as one, and
        // m_tickCount rises by one.
        m_tickWaiting = true;
    }
    serveWaiting(body, delivery);
}

void PacketHandler::tickWith(SCBody* body) {
    ++m_tickCount;
    Connection::Events events;
    SourceEndpoint source;
    if (auto c = getConnection()) {
        c->tick(m_tickCount, events);
        source = c->getAddress();
        if (events.connectionLost || events.sendQueueFull) {
            std::lock_guard lock(m_connectionLock);
            // Let go before the report goes out, so the body finds no connection and may create a
            // new one from inside the delivery. The comparison spares a connection that another
            // thread has put in since c was fetched.
            if (m_connection == c) m_connection.reset();
        }
    }
    deliver(body, events, source);
    // Goes out last on every tick, even without a connection; source is then default-constructed.
    deliverInternal(body, "dummy_timerevent", source);
}

// Dresses the text as a server command with packet id 0 and no flags, payload right after the
// header. The vector starts zeroed and nothing seals it, so the tag bytes stay zero.
void PacketHandler::deliverInternal(SCBody* body, const std::string& text, const SourceEndpoint& source) {
    std::vector<uint8_t> bytes(kServerHeaderSize + text.size());
    writeHeader(Role::Server, {0, 0, uint8_t(PacketType::Command)}, bytes.data());
    std::copy(text.begin(), text.end(), bytes.begin() + kServerHeaderSize);
    body->onTransportEvent(std::make_unique<IncomingPacket>(std::move(bytes), source, 0));
}

// Packets gathered in the same round go out before a loss or a full send queue is reported. A
// failed connect and a full queue both arrive as dummy_connectfailed and differ only in the
// status.
void PacketHandler::deliver(SCBody* body, Connection::Events& events, const SourceEndpoint& source) {
    if (events.connectFailed)
        deliverInternal(body, "dummy_connectfailed status=" + std::to_string(cverr::failed_connection_initialization), source);
    if (events.newIp) deliverInternal(body, "dummy_newip", source);
    for (auto& p : events.packets) {
        switch (p->getPacketType()) {
        case uint8_t(PacketType::Voice): body->onVoicePacket(std::move(p)); break;
        case uint8_t(PacketType::VoiceWhisper): body->onWhisperPacket(std::move(p)); break;
        default: body->onCommandPacket(std::move(p)); break;
        }
    }
    if (events.connectionLost) deliverInternal(body, "dummy_connectionlost", source);
    if (events.sendQueueFull)
        deliverInternal(body, "dummy_connectfailed status=" + std::to_string(cverr::client_flooding), source);
}
