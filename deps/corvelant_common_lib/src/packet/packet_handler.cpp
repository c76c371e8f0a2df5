#include "packet/packet_handler.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>

using namespace cvtransport;

struct PacketHandler::TimerState {
    explicit TimerState(boost::asio::io_context& ctx) : timer(ctx) {}
    std::mutex lock;
    PacketHandler* owner = nullptr;  // null once detached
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
    if (m_client) {
        m_timer = std::make_shared<TimerState>(m_client->context());
        m_timer->owner = this;
        armTimer();
    }
}

PacketHandler::~PacketHandler() { detach(); }

void PacketHandler::armTimer() {
    auto state = m_timer;
    state->timer.expires_after(std::chrono::milliseconds(m_timing.tick_ms));
    state->timer.async_wait([state](const boost::system::error_code& ec) {
        if (ec) return;
        std::lock_guard lock(state->lock);
        if (!state->owner) return;
        state->owner->tick();
        state->owner->armTimer();
    });
}

void PacketHandler::detach() {
    if (m_timer) {
        std::lock_guard lock(m_timer->lock);  // waits for a tick in progress
        m_timer->owner = nullptr;
        boost::system::error_code ec;
        m_timer->timer.cancel();
    }
    std::shared_ptr<UdpSocket> socket;
    {
        std::lock_guard lock(m_connectionLock);
        socket = m_socket;
    }
    if (socket) socket->detach(this);
}

void PacketHandler::createConnection(const SourceEndpoint& server, std::shared_ptr<UdpSocket> socket) {
    auto connection = std::make_shared<Connection>(server, socket, m_timing, m_clock);
    std::shared_ptr<UdpSocket> previous;
    {
        std::lock_guard lock(m_connectionLock);
        if (m_connection) m_connection->close();
        m_connection = std::move(connection);
        previous = std::exchange(m_socket, socket);
    }
    if (previous && previous != socket) previous->detach(this);
    if (socket) socket->setReceiver(this);
}

std::shared_ptr<Connection> PacketHandler::findConnection(const SourceEndpoint& server) const {
    std::lock_guard lock(m_connectionLock);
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
    if (!c) return kErrorConnectionLost;
    return c->establish(ownClientId, option1, option2) ? 0 : kErrorConnectFailed;
}

void PacketHandler::onDatagram(UdpSocket&, const SourceEndpoint& from, const uint8_t* data, size_t size) {
    std::lock_guard delivery(m_deliveryLock);
    auto c = getConnection();
    if (!c) return;
    Connection::Events events;
    c->receive(from, data, size, events);
    deliver(events, c->getAddress());
}

void PacketHandler::tick() {
    std::lock_guard delivery(m_deliveryLock);
    ++m_tickCount;
    Connection::Events events;
    SourceEndpoint source;
    if (auto c = getConnection()) {
        c->tick(m_tickCount, events);
        source = c->getAddress();
        if (events.connectionLost) {
            std::lock_guard lock(m_connectionLock);
            if (m_connection == c) m_connection.reset();
        }
    }
    deliver(events, source);
    deliverInternal("dummy_timerevent", source);
}

void PacketHandler::deliverInternal(const std::string& text, const SourceEndpoint& source) {
    std::vector<uint8_t> bytes(kServerHeaderSize + text.size());
    writeHeader(Role::Server, {0, 0, uint8_t(PacketType::Command)}, bytes.data());
    std::copy(text.begin(), text.end(), bytes.begin() + kServerHeaderSize);
    m_body->onCommandPacket(std::make_unique<IncomingPacket>(std::move(bytes), source, 0));
}

void PacketHandler::deliver(Connection::Events& events, const SourceEndpoint& source) {
    if (events.connectFailed) deliverInternal("dummy_connectfailed status=" + std::to_string(kErrorConnectFailed), source);
    if (events.newIp) deliverInternal("dummy_newip", source);
    for (auto& p : events.packets) {
        switch (p->getPacketType()) {
        case uint8_t(PacketType::Voice): m_body->onVoicePacket(std::move(p)); break;
        case uint8_t(PacketType::VoiceWhisper): m_body->onWhisperPacket(std::move(p)); break;
        default: m_body->onCommandPacket(std::move(p)); break;
        }
    }
    if (events.connectionLost) deliverInternal("dummy_connectionlost", source);
}
