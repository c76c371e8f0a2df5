#include "packet/connection.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "chanclients/parameter_parser.h"
#include "corvelog/log.h"
#include "net/udp_client.h"
#include "packet/incoming_packet.h"
#include "packet/init1.h"
#include "packet/outgoing_packet.h"

using namespace cvtransport;

namespace {

constexpr uint32_t kUnknown = cverr::currently_not_possible;  // 1796 marks a value not known yet

Byte_History::Clock::time_point timePoint(uint64_t ms) {
    return Byte_History::Clock::time_point(std::chrono::milliseconds(ms));
}

std::string fixed4(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.4f", v);
    return buf;
}

}  // namespace

Connection::Connection(const SourceEndpoint& server, std::shared_ptr<UdpSocket> socket, const TransportTiming& timing,
                       Clock clock)
    : m_clock(std::move(clock)),
      m_timing(timing),
      m_address(server),
      m_socket(std::move(socket)),
      m_endpoint(Role::Client, server.family == SourceEndpoint::Family::IPv6 ? kMtuIpv6 : kMtuIpv4, timing.endpoint,
                 [this](const uint8_t* d, size_t n) { sendDatagram(d, n); }) {
    m_createdMs = m_clock();
    for (auto& h : m_history) h = Byte_History(timePoint(m_createdMs));
    m_endpoint.setCommandsEnabled(false, m_createdMs);
    m_endpoint.setPingEnabled(false);
}

Connection::~Connection() {
    std::vector<std::thread> solvers;
    {
        std::lock_guard lock(m_lock);
        cancelSolveLocked();
        solvers.swap(m_solvers);
    }
    // Without the lock: a worker that has just finished takes it to report.
    for (auto& t : solvers) t.join();
}

void Connection::sendDatagram(const uint8_t* data, size_t size) {
    historyAdd(data, size, true, Role::Client);
    if (m_socket) (void)m_socket->sendTo(m_address, data, size);
}

void Connection::historyAdd(const uint8_t* data, size_t size, bool sent, Role sender) {
    PacketHeader h;
    if (!readHeader(sender, data, size, h)) return;
    const uint8_t t = h.typeFlags & kTypeMask;
    if (t >= kPacketTypeCount) return;
    m_history[trafficKindOf(PacketType(t))].add(timePoint(m_clock()), sent ? size : 0, sent ? 0 : size);
}

// At most one entry a second, naming the latest reason and how many were dropped since.
void Connection::logDrop(DropReason reason, const SourceEndpoint& from, uint64_t now) {
    ++m_dropsSinceLog;
    if (m_lastDropLogMs != 0 && now - m_lastDropLogMs < 1000) return;
    writeLogEntry("dropped " + std::to_string(m_dropsSinceLog) + " datagram(s), latest from " + from.toString() +
                      ": " + dropReasonName(reason),
                  LogLevel_DEBUG, "Transport", 0);
    m_lastDropLogMs = now ? now : 1;
    m_dropsSinceLog = 0;
}

// ---- called by the packet handler ----

void Connection::receive(const SourceEndpoint& from, const uint8_t* data, size_t size, Events& events) {
    std::lock_guard lock(m_lock);
    if (m_closed) return;
    const uint64_t now = m_clock();
    // From another address the endpoint takes only what verifies under the agreed keys (see
    // TransportEndpoint::receive); such a fresh packet means the server has moved.
    const bool foreign = !(from == m_address);
    uint8_t buffer[UDPClient::kReceiveBufferSize + 1];
    const size_t n = std::min(size, sizeof buffer);
    std::memcpy(buffer, data, n);
    Deliveries out;
    DropReason why{};
    if (!m_endpoint.receive(buffer, n, now, out, why, foreign)) {
        if (foreign && why != DropReason::UnknownSender) {
            m_endpoint.countDrop(DropReason::UnknownSender);
            why = DropReason::UnknownSender;
        }
        logDrop(why, from, now);
        return;
    }
    historyAdd(buffer, n, false, Role::Server);
    if (foreign) {
        m_address = from;
        events.newIp = true;
    }
    if (out.has_init1) handleInit1(out.init1, events);
    takeCommands(out, from, events);
    if (out.voice) {
        events.packets.push_back(std::make_unique<IncomingPacket>(
            std::vector<uint8_t>(out.voice->data, out.voice->data + out.voice->size), from, out.voice->generation));
    }
}

void Connection::takeCommands(Deliveries& out, const SourceEndpoint& from, Events& events) {
    if (!out.commands.empty() && m_init1 == Init1State::Solved) finishInit1Locked();
    for (auto& c : out.commands) {
        std::vector<uint8_t> bytes(kServerHeaderSize + c.text.size());
        writeHeader(Role::Server, {c.packet_id, 0, uint8_t(c.low ? PacketType::CommandLow : PacketType::Command)},
                    bytes.data());
        std::memcpy(bytes.data() + kServerHeaderSize, c.text.data(), c.text.size());
        // The text goes at once: one command at a time lives twice, not the whole release.
        std::string().swap(c.text);
        events.packets.push_back(std::make_unique<IncomingPacket>(std::move(bytes), from, c.generation));
    }
}

void Connection::handleInit1(const std::vector<uint8_t>& payload, Events& events) {
    if (m_init1 != Init1State::AwaitPuzzle && m_init1 != Init1State::Solving && m_init1 != Init1State::Solved)
        return;
    init1::Step1 step;
    if (!init1::decode(payload.data(), payload.size(), step) || step.random != m_init1Random) {
        m_endpoint.countDrop(DropReason::BadPayload);
        return;
    }
    if (m_init1 == Init1State::Solved) {
        sendInit1Step();  // our step 2 was lost: repeat it
        return;
    }
    if (m_init1 == Init1State::Solving) {
        // The first answer need not be the server's: an easier one replaces it, nothing else.
        if (step.difficulty >= m_solvingDifficulty) return;
        startSolveLocked(step);
        return;
    }
    if (step.difficulty > m_timing.puzzle_max_difficulty) {
        m_init1 = Init1State::Done;
        events.connectFailed = true;
        return;
    }
    startSolveLocked(step);
}

void Connection::startSolveLocked(const init1::Step1& step) {
    cancelSolveLocked();
    m_init1 = Init1State::Solving;
    m_solvingDifficulty = step.difficulty;
    const uint64_t id = ++m_solveId;
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    m_solveCancel = cancel;
    // The worker keeps the real clock: it ends the search by the INIT1 time-out at the latest
    // (the tick reports the failure).
    const uint64_t elapsed = m_clock() - m_init1StartedMs;
    const uint64_t left_ms = elapsed < m_timing.init1_timeout_ms ? m_timing.init1_timeout_ms - elapsed : 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(left_ms);
    m_solvers.emplace_back([this, id, step, cancel, deadline] {
        const auto solution = init1::solveUntil(step.challenge, step.difficulty, *cancel, deadline);
        if (solution) solved(id, step, *solution);
    });
}

void Connection::cancelSolveLocked() {
    if (m_solveCancel) m_solveCancel->store(true);
    m_solveCancel.reset();
}

// On the puzzle's worker thread.
void Connection::solved(uint64_t solveId, const init1::Step1& step, uint64_t solution) {
    std::lock_guard lock(m_lock);
    if (m_closed || m_init1 != Init1State::Solving || solveId != m_solveId) return;
    m_solveCancel.reset();
    init1::Step2 answer;
    answer.random = m_init1Random;
    answer.difficulty = step.difficulty;
    answer.challenge = step.challenge;
    answer.server_time = step.server_time;
    answer.solution = solution;
    answer.command = m_init1Command;
    m_init1Payload = init1::encode(answer);
    m_init1 = Init1State::Solved;
    sendInit1Step();
    const uint64_t now = m_clock();
    m_connectedSinceMs = now;
    m_endpoint.setPingEnabled(true);
    m_endpoint.setCommandsEnabled(true, now);
}

void Connection::sendInit1Step() {
    m_endpoint.sendInit1(m_init1Payload);
    m_init1NextResendMs = m_clock() + m_timing.init1_resend_ms;
}

void Connection::tick(uint64_t tickCount, Events& events) {
    std::lock_guard lock(m_lock);
    if (m_closed) return;
    const uint64_t now = m_clock();
    if (m_init1 == Init1State::AwaitPuzzle || m_init1 == Init1State::Solving || m_init1 == Init1State::Solved) {
        if (now - m_init1StartedMs > m_timing.init1_timeout_ms) {
            cancelSolveLocked();
            m_init1 = Init1State::Done;
            events.connectFailed = true;
            return;
        }
        // While solving, the challenge is in hand: step 0 is not repeated.
        if (m_init1 != Init1State::Solving && now >= m_init1NextResendMs) sendInit1Step();
    }
    if (m_handshakeDeadlineMs != 0 && now > m_handshakeDeadlineMs) {
        // The server never used the keys it must have derived: whoever answered cannot read us.
        m_handshakeDeadlineMs = 0;
        events.connectFailed = true;
        return;
    }
    if (m_endpoint.queueOverflowed()) {
        writeLogEntry("The commands waiting to be sent exceed " + std::to_string(CommandSender::kMaxQueuedBytes) +
                          " bytes; the connection ends",
                      LogLevel_ERROR, "Transport", 0);
        events.sendQueueFull = true;
        m_closed = true;
        return;
    }
    if (m_init1 == Init1State::Solved || m_init1 == Init1State::Done) {
        if (!m_endpoint.tick(now)) {
            events.connectionLost = true;
            m_closed = true;
            return;
        }
        // Commands a burst left waiting (see TransportEndpoint::releaseCommands).
        Deliveries out;
        (void)m_endpoint.releaseCommands(out, now);
        takeCommands(out, m_address, events);
    }
    if (m_endpoint.crypto().hasAgreedKeys() && m_timing.loss_report_ticks &&
        tickCount % m_timing.loss_report_ticks == 0) {
        std::string text = "connectioninfoautoupdate";
        static const char* kKinds[] = {"speech", "keepalive", "control", "total"};
        for (int k = 0; k < 4; ++k)
            text += std::string(" connection_server2client_packetloss_") + kKinds[k] + "=" +
                    fixed4(m_endpoint.receivedLoss(k));
        (void)m_endpoint.sendCommand(text, false, now);
    }
}

void Connection::send(std::unique_ptr<OutgoingPacket> packet) {
    std::lock_guard lock(m_lock);
    if (m_closed || !packet) return;
    const uint64_t now = m_clock();
    const PacketType type = packet->getType();
    m_endpoint.setClientId(packet->getClientId());
    if (type == PacketType::Command || type == PacketType::CommandLow) {
        const auto& p = packet->getPayload();
        (void)m_endpoint.sendCommand(std::string_view(reinterpret_cast<const char*>(p.data()), p.size()),
                                     type == PacketType::CommandLow, now);
        return;
    }
    if (type != PacketType::Voice && type != PacketType::VoiceWhisper) return;
    // Voice before the server has taken the client is pointless.
    if (m_init1 != Init1State::Solved && m_init1 != Init1State::Done) return;
    if (!m_keepQualityByte) packet->dropQualityByte();
    const auto& p = packet->getPayload();
    m_endpoint.sendUnreliable(type, packet->getFlags(), p.data(), p.size());
}

void Connection::startInit1(std::string command, uint32_t random) {
    std::lock_guard lock(m_lock);
    m_init1Command = std::move(command);
    m_init1Random = random;
    init1::Step0 step;
    step.time = static_cast<uint32_t>(std::time(nullptr));
    step.random = random;
    m_init1Payload = init1::encode(step);
    m_init1 = Init1State::AwaitPuzzle;
    m_init1StartedMs = m_clock();
    sendInit1Step();
}

void Connection::finishInit1Locked() {
    if (m_init1 == Init1State::Idle) return;
    m_init1 = Init1State::Done;
    m_init1Payload.clear();
}

void Connection::endInit1() {
    std::lock_guard lock(m_lock);
    if (m_init1 == Init1State::Solved) finishInit1Locked();
}

bool Connection::copyToSharedIv(const uint8_t* bytes, size_t offset, size_t length) {
    std::lock_guard lock(m_lock);
    if (offset > m_sharedIv.size() || length > m_sharedIv.size() - offset) return false;
    if (length) std::memcpy(m_sharedIv.data() + offset, bytes, length);
    return true;
}

void Connection::setSharedSecretType(uint8_t type) {
    std::lock_guard lock(m_lock);
    m_sharedSecretType = type;
}

void Connection::startCrypto(const uint8_t secret[64], std::string serverPublicKey, const uint8_t transcript[32]) {
    std::lock_guard lock(m_lock);
    m_endpoint.startCrypto(m_sharedSecretType, m_sharedIv.data(), secret, transcript);
    m_handshakeDeadlineMs = m_clock() + m_timing.handshake_timeout_ms;
    m_serverPublicKey = std::move(serverPublicKey);
}

bool Connection::establish(uint16_t ownClientId, bool keepQualityByte, bool compressCommands) {
    std::lock_guard lock(m_lock);
    if (!m_endpoint.peerUsesAgreedKeys()) return false;
    m_handshakeDeadlineMs = 0;
    m_endpoint.setClientId(ownClientId);
    m_keepQualityByte = keepQualityByte;
    m_endpoint.setCompressCommands(compressCommands);
    return true;
}

void Connection::close() {
    std::lock_guard lock(m_lock);
    m_closed = true;
    cancelSolveLocked();
}

bool Connection::closed() const {
    std::lock_guard lock(m_lock);
    return m_closed;
}

// ---- public queries ----

int32_t Connection::getPing() const {
    std::lock_guard lock(m_lock);
    const auto& p = m_endpoint.ping();
    return p.known() ? static_cast<int32_t>(std::lround(p.averageMs())) : int32_t(kUnknown);
}

float Connection::getPingDeviation() const {
    std::lock_guard lock(m_lock);
    const auto& p = m_endpoint.ping();
    return p.known() ? float(p.deviationMs()) : float(kUnknown);
}

uint64_t Connection::getConnectedTimeMs() const {
    std::lock_guard lock(m_lock);
    return m_connectedSinceMs ? m_clock() - m_connectedSinceMs : 0;
}

uint64_t Connection::getPacketsSent(int kind) const {
    std::lock_guard lock(m_lock);
    return kind >= 0 && kind < 4 ? m_endpoint.counters().packets_sent[kind] : 0;
}
uint64_t Connection::getBytesSent(int kind) const {
    std::lock_guard lock(m_lock);
    return kind >= 0 && kind < 4 ? m_endpoint.counters().bytes_sent[kind] : 0;
}
uint64_t Connection::getPacketsReceived(int kind) const {
    std::lock_guard lock(m_lock);
    return kind >= 0 && kind < 4 ? m_endpoint.counters().packets_received[kind] : 0;
}
uint64_t Connection::getBytesReceived(int kind) const {
    std::lock_guard lock(m_lock);
    return kind >= 0 && kind < 4 ? m_endpoint.counters().bytes_received[kind] : 0;
}

float Connection::getServerToClientLoss(int kind) const {
    std::lock_guard lock(m_lock);
    return m_endpoint.receivedLoss(kind);
}

float Connection::getClientToServerLoss(int kind) const {
    std::lock_guard lock(m_lock);
    return kind >= 0 && kind < 4 ? m_c2sLoss[kind] : -1;
}

float Connection::getCombinedLoss(int kind) const {
    const float s = getServerToClientLoss(kind);
    const float c = getClientToServerLoss(kind);
    if (c < 0) return float(kUnknown);
    return s + c - s * c;
}

uint64_t Connection::bandwidth(int kind, bool lastMinute, bool sent) const {
    std::lock_guard lock(m_lock);
    const auto now = timePoint(m_clock());
    double sum = 0;
    for (int k = 0; k < 3; ++k) {
        if (k != kind && kind != KindTotal) continue;
        sum += sent ? m_history[k].sentRate(now, lastMinute ? 60 : 1) : m_history[k].receivedRate(now, lastMinute ? 60 : 1);
    }
    return static_cast<uint64_t>(sum);
}

uint64_t Connection::getBandwidthSent(int kind, bool lastMinute) const { return bandwidth(kind, lastMinute, true); }
uint64_t Connection::getBandwidthReceived(int kind, bool lastMinute) const { return bandwidth(kind, lastMinute, false); }

std::string Connection::getClientAddressText() const {
    std::lock_guard lock(m_lock);
    if (!m_haveReport || m_clock() - m_reportMs > m_timing.report_max_age_ms) return std::to_string(kUnknown);
    return m_clientIp;
}

uint64_t Connection::getClientPort() const {
    std::lock_guard lock(m_lock);
    if (!m_haveReport || m_clock() - m_reportMs > m_timing.report_max_age_ms) return kUnknown;
    return m_clientPort;
}

uint64_t Connection::getIdleTimeMs() const {
    std::lock_guard lock(m_lock);
    if (!m_haveReport || m_clock() - m_reportMs > m_timing.report_max_age_ms) return kUnknown;
    return m_idleTimeMs;
}

std::string Connection::getServerAddressText() const {
    std::lock_guard lock(m_lock);
    return m_address.addressText();
}

uint16_t Connection::getServerPort() const {
    std::lock_guard lock(m_lock);
    return m_address.port;
}

SourceEndpoint Connection::getAddress() const {
    std::lock_guard lock(m_lock);
    return m_address;
}

uint64_t Connection::getDrops(DropReason reason) const {
    std::lock_guard lock(m_lock);
    return m_endpoint.drops()[size_t(reason)];
}

std::string Connection::getServerPublicKey() const {
    std::lock_guard lock(m_lock);
    return m_serverPublicKey;
}

uint32_t Connection::applyConnectionInfo(ParameterView& command) {
    std::lock_guard lock(m_lock);
    // Read in this order; the first absent or unreadable key ends the reading with its code and
    // what was stored before it stays.
    m_clientIp = command.getString("connection_client_ip");
    if (command.error()) return command.error();
    const uint32_t port = command.getUInt32("connection_client_port");
    if (command.error()) return command.error();
    m_clientPort = port;
    static const char* kKinds[] = {"speech", "keepalive", "control", "total"};
    std::array<float, 4> loss{};
    for (int k = 0; k < 4; ++k) {
        loss[k] = float(command.getDouble(std::string("connection_client2server_packetloss_") + kKinds[k]));
        if (command.error()) return command.error();
    }
    m_c2sLoss = loss;
    const uint64_t idle = command.getUInt64("connection_idle_time");
    if (command.error()) return command.error();
    m_idleTimeMs = idle;
    m_reportMs = m_clock();
    m_haveReport = true;
    return 0;
}

bool Connection::getConnectionInfoText(std::string& out) const {
    out = connectionInfoText(statistics());
    return true;
}

bool Connection::getPacketKeyNonce(uint8_t selector, uint16_t packetId, uint8_t type, uint32_t generation,
                                   uint8_t key[16], uint8_t nonce[16]) {
    std::lock_guard lock(m_lock);
    if (!m_endpoint.crypto().hasAgreedKeys()) return false;
    m_endpoint.crypto().keyNonce(selector, packetId, type, generation, key, nonce);
    return true;
}

void Connection::setCommandFloor(uint16_t packetId, uint32_t generation) {
    std::lock_guard lock(m_lock);
    m_endpoint.setCommandFloor((generation << 16 | packetId));
}

ConnectionStatistics Connection::statistics() const {
    std::lock_guard lock(m_lock);
    ConnectionStatistics s;
    const uint64_t nowMs = m_clock();
    const auto& ping = m_endpoint.ping();
    s.havePing = ping.known();
    if (s.havePing) {
        s.pingMs = static_cast<int32_t>(std::lround(ping.averageMs()));
        s.pingDeviationMs = float(ping.deviationMs());
    }
    s.connectedTimeMs = m_connectedSinceMs ? nowMs - m_connectedSinceMs : 0;
    const auto& c = m_endpoint.counters();
    const auto now = timePoint(nowMs);
    for (int k = 0; k < 3; ++k) {
        s.packetsSent[k] = c.packets_sent[k];
        s.bytesSent[k] = c.bytes_sent[k];
        s.packetsReceived[k] = c.packets_received[k];
        s.bytesReceived[k] = c.bytes_received[k];
        s.sentLastSecond[k] = static_cast<uint64_t>(m_history[k].sentRate(now, 1));
        s.sentLastMinute[k] = static_cast<uint64_t>(m_history[k].sentRate(now, 60));
        s.receivedLastSecond[k] = static_cast<uint64_t>(m_history[k].receivedRate(now, 1));
        s.receivedLastMinute[k] = static_cast<uint64_t>(m_history[k].receivedRate(now, 60));
    }
    for (int k = 0; k < 4; ++k) s.serverToClientLoss[k] = m_endpoint.receivedLoss(k);
    s.clientToServerLoss = m_c2sLoss;
    s.haveReport = m_haveReport;
    s.reportAgeMs = m_haveReport && nowMs >= m_reportMs ? nowMs - m_reportMs : 0;
    s.clientAddress = m_clientIp;
    s.clientPort = static_cast<uint32_t>(m_clientPort);
    s.idleTimeMs = m_idleTimeMs;
    s.serverAddress = m_address.addressText();
    s.serverPort = m_address.port;
    return s;
}
