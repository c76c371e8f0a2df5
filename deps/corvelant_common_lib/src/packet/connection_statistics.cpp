#include "packet/connection_statistics.h"

#include <cstdio>

namespace {
std::string fixed4(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.4f", v);
    return buf;
}
}  // namespace

std::string connectionInfoText(const ConnectionStatistics& s) {
    static const char* const kKinds[] = {"speech", "keepalive", "control", "total"};
    std::string t;
    auto add = [&](const char* prefix, const char* kind, const std::string& value) {
        if (!t.empty()) t += ' ';
        t += prefix;
        t += kind;
        t += '=';
        t += value;
    };
    if (s.havePing) {
        add("connection_ping", "", fixed4(float(s.pingMs)));
        add("connection_ping_deviation", "", fixed4(s.pingDeviationMs));
    }
    auto counters = [&](const char* prefix, const std::array<uint64_t, 3>& values) {
        for (int k = 0; k < 3; ++k) add(prefix, kKinds[k], std::to_string(values[k]));
    };
    counters("connection_packets_sent_", s.packetsSent);
    counters("connection_bytes_sent_", s.bytesSent);
    counters("connection_packets_received_", s.packetsReceived);
    counters("connection_bytes_received_", s.bytesReceived);
    for (int k = 0; k < 4; ++k) add("connection_server2client_packetloss_", kKinds[k], fixed4(s.serverToClientLoss[k]));
    counters("connection_bandwidth_sent_last_second_", s.sentLastSecond);
    counters("connection_bandwidth_sent_last_minute_", s.sentLastMinute);
    counters("connection_bandwidth_received_last_second_", s.receivedLastSecond);
    counters("connection_bandwidth_received_last_minute_", s.receivedLastMinute);
    return t;
}
