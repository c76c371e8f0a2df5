// One consistent copy of what a transport connection knows about itself, taken under the
// connection's lock: ping, counters, loss, bandwidth and the server's last report about this
// client. Kinds are 0 speech, 1 keepalive, 2 control; loss arrays add 3, the total.
#pragma once

#include <array>
#include <cstdint>
#include <string>

struct ConnectionStatistics {
    bool havePing = false;        // more than 5 ping answers measured
    int32_t pingMs = 0;           // the average round trip, whole milliseconds
    float pingDeviationMs = 0;
    uint64_t connectedTimeMs = 0;
    std::array<uint64_t, 3> packetsSent{};
    std::array<uint64_t, 3> bytesSent{};
    std::array<uint64_t, 3> packetsReceived{};
    std::array<uint64_t, 3> bytesReceived{};
    std::array<float, 4> serverToClientLoss{};                 // measured here, 0 to 1
    std::array<float, 4> clientToServerLoss{-1, -1, -1, -1};   // as the server reported; -1 unknown
    // Bytes per second over the last second or minute, cut to whole numbers.
    std::array<uint64_t, 3> sentLastSecond{};
    std::array<uint64_t, 3> sentLastMinute{};
    std::array<uint64_t, 3> receivedLastSecond{};
    std::array<uint64_t, 3> receivedLastMinute{};
    // The server's view of this client, with how long ago it arrived (meaningless without one).
    bool haveReport = false;
    uint64_t reportAgeMs = 0;
    std::string clientAddress;
    uint32_t clientPort = 0;
    uint64_t idleTimeMs = 0;
    std::string serverAddress;  // dotted IPv4 or IPv6 text, without brackets
    uint16_t serverPort = 0;
};

// The parameters of "setconnectioninfo" from a reading: key=value pairs separated by single
// blanks, unescaped, ping and deviation first and only with ping data, losses and ping with four
// decimals.
std::string connectionInfoText(const ConnectionStatistics& statistics);
