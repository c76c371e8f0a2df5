// The client's transport connection to one voice server: the protocol endpoint, the INIT1
// exchange, the crypto state and shared IV, the server's address (which may move), and the
// statistics the connection handler reads. Every member takes the connection's own lock; the
// packet handler calls the package-private part with its delivery lock held (see
// packet_handler.h for the lock order).
//
// INIT1 states: Idle -> AwaitPuzzle (step 0 sent, resent until step 1 arrives) -> Solving (the
// puzzle runs on a worker thread of its own, holding no lock; a later step 1 of lower difficulty
// replaces it) -> Solved (step 2 sent and resent; commands flow) -> Done (ended by the handler
// or by the server's first command). A time-out (also of the puzzle) or a step 1 above the
// difficulty cap ends it with "dummy_connectfailed".
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "net/source_endpoint.h"
#include "packet/bandwidth.h"
#include "packet/connection_statistics.h"
#include "packet/init1.h"
#include "packet/transport_endpoint.h"

class UdpSocket;
class OutgoingPacket;
class ParameterView;

struct TransportTiming {
    cvtransport::EndpointTiming endpoint;
    uint32_t tick_ms = 100;
    // Ticks between two "connectioninfoautoupdate" reports.
    uint32_t loss_report_ticks = 60;
    uint32_t init1_resend_ms = 1000;
    uint32_t init1_timeout_ms = 20000;
    // The hardest client puzzle this client works on; a server asking more is refused.
    uint8_t puzzle_max_difficulty = cvtransport::init1::kDefaultMaxDifficulty;
    // From the key switch ("clientek") until the connection is established by an "initserver"
    // under the agreed keys; past it the connect fails.
    uint32_t handshake_timeout_ms = 20000;
    // Server-reported values older than this read as unknown.
    uint32_t report_max_age_ms = 5000;
};

class Connection {
public:
    using Clock = std::function<uint64_t()>;  // monotonic milliseconds

    // The clock is called from the receiving, timer and puzzle threads.
    Connection(const SourceEndpoint& server, std::shared_ptr<UdpSocket> socket, const TransportTiming& timing,
               Clock clock);
    // Stops and joins a puzzle in progress.
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Statistics. Kinds: 0 speech, 1 keepalive, 2 control, 3 the sum. 1796 marks an unknown value.
    int32_t getPing() const;
    float getPingDeviation() const;
    uint64_t getConnectedTimeMs() const;
    uint64_t getPacketsSent(int kind) const;
    uint64_t getBytesSent(int kind) const;
    uint64_t getPacketsReceived(int kind) const;
    uint64_t getBytesReceived(int kind) const;
    float getServerToClientLoss(int kind) const;
    float getClientToServerLoss(int kind) const;  // -1 until reported
    float getCombinedLoss(int kind) const;        // 1796 while the other side is unknown
    uint64_t getBandwidthSent(int kind, bool lastMinute) const;
    uint64_t getBandwidthReceived(int kind, bool lastMinute) const;
    std::string getClientAddressText() const;  // "1796" when the report is stale
    uint64_t getClientPort() const;
    uint64_t getIdleTimeMs() const;
    std::string getServerAddressText() const;
    uint16_t getServerPort() const;
    SourceEndpoint getAddress() const;
    uint64_t getDrops(cvtransport::DropReason reason) const;

    // Reads the server's view of this client from the parsed "notifyconnectioninfo"; 0, or 1539
    // for an absent key and 1540 for a value that is not a number (what was read before it stays).
    uint32_t applyConnectionInfo(ParameterView& command);
    // The parameters of "setconnectioninfo"; true when written.
    bool getConnectionInfoText(std::string& out) const;
    // Every statistic above in one reading, with the raw server report and its age.
    ConnectionStatistics statistics() const;

    // 16-byte key and nonce of a packet; false without agreed keys.
    bool getPacketKeyNonce(uint8_t selector, uint16_t packetId, uint8_t type, uint32_t generation, uint8_t key[16],
                           uint8_t nonce[16]);
    // Command packets below (generation, packet id) are discarded from now on.
    void setCommandFloor(uint16_t packetId, uint32_t generation);
    std::string getServerPublicKey() const;

private:
    friend class PacketHandler;
    enum class Init1State { Idle, AwaitPuzzle, Solving, Solved, Done };

    struct Events {
        std::vector<std::unique_ptr<class IncomingPacket>> packets;  // in delivery order
        bool newIp = false;
        bool connectFailed = false;
        bool connectionLost = false;
        bool sendQueueFull = false;  // the commands waiting to be sent passed their cap
    };

    void receive(const SourceEndpoint& from, const uint8_t* data, size_t size, Events& events);
    void tick(uint64_t tickCount, Events& events);
    void send(std::unique_ptr<OutgoingPacket> packet);
    void startInit1(std::string command, uint32_t random);
    void endInit1();
    bool copyToSharedIv(const uint8_t* bytes, size_t offset, size_t length);
    void setSharedSecretType(uint8_t type);
    void startCrypto(const uint8_t secret[64], std::string serverPublicKey, const uint8_t transcript[32]);
    // False (nothing changes) until the server has sent a packet under the agreed keys: only a
    // server that derived them may establish the connection.
    [[nodiscard]] bool establish(uint16_t ownClientId, bool keepQualityByte, bool compressCommands);
    void close();
    bool closed() const;

    void sendDatagram(const uint8_t* data, size_t size);
    void handleInit1(const std::vector<uint8_t>& payload, Events& events);
    // Turns released commands into packets for the handler.
    void takeCommands(cvtransport::Deliveries& out, const SourceEndpoint& from, Events& events);
    void sendInit1Step();
    void finishInit1Locked();
    void startSolveLocked(const cvtransport::init1::Step1& step);
    void cancelSolveLocked();
    void solved(uint64_t solveId, const cvtransport::init1::Step1& step, uint64_t solution);
    void historyAdd(const uint8_t* data, size_t size, bool sent, cvtransport::Role sender);
    uint64_t bandwidth(int kind, bool lastMinute, bool sent) const;
    void logDrop(cvtransport::DropReason reason, const SourceEndpoint& from, uint64_t now);

    mutable std::mutex m_lock;
    Clock m_clock;
    TransportTiming m_timing;
    SourceEndpoint m_address;
    std::shared_ptr<UdpSocket> m_socket;
    cvtransport::TransportEndpoint m_endpoint;
    bool m_closed = false;

    std::array<uint8_t, 64> m_sharedIv{};
    uint8_t m_sharedSecretType = 0;
    std::string m_serverPublicKey;

    Init1State m_init1 = Init1State::Idle;
    std::string m_init1Command;
    uint32_t m_init1Random = 0;
    std::vector<uint8_t> m_init1Payload;
    uint64_t m_init1StartedMs = 0;
    uint64_t m_init1NextResendMs = 0;
    // The puzzle being solved: its difficulty, its number (a finished solve counts only when it
    // is still the latest) and its stop flag. Workers are joined by the destructor.
    uint8_t m_solvingDifficulty = 0;
    uint64_t m_solveId = 0;
    std::shared_ptr<std::atomic<bool>> m_solveCancel;
    std::vector<std::thread> m_solvers;

    bool m_keepQualityByte = true;
    // Set by the key switch, cleared when established; 0 when no handshake is pending.
    uint64_t m_handshakeDeadlineMs = 0;
    uint64_t m_createdMs = 0;
    uint64_t m_connectedSinceMs = 0;

    // Server's view of this client.
    std::string m_clientIp;
    uint64_t m_clientPort = 0;
    uint64_t m_idleTimeMs = 0;
    std::array<float, 4> m_c2sLoss{-1, -1, -1, -1};
    uint64_t m_reportMs = 0;
    bool m_haveReport = false;

    mutable std::array<Byte_History, 3> m_history;
    uint64_t m_lastDropLogMs = 0;
    uint64_t m_dropsSinceLog = 0;
};
