/*
 * Builds the property table of the "connection" set: 66 entries, each with a name, a value type,
 * flag bits and a default text. The table is made on the first call and shared from then on, and
 * the property sets built on it address their values by an entry's place in the list. The one
 * default that depends on the machine, the address text of the two ip entries, is settled first by
 * trying to open an IPv6 socket.
 */
#include "chanclients/property_tables.h"

#include <sys/socket.h>
#include <unistd.h>

namespace {

// The two address texts default to both families on a machine that can open an IPv6 socket.
bool machineHasIpv6() {
    // The socket is neither bound nor connected, so the test sends nothing. Success shows that the
    // system can create such a socket, not that the machine has an IPv6 address or route.
    const int fd = ::socket(AF_INET6, SOCK_DGRAM, 0);
    // Whatever makes the call fail counts as no IPv6, including a process that has run out of
    // descriptors.
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

}  // namespace

// Hands out the same object on each call. Property sets keep a pointer to their table, and copying
// or comparing two sets requires that the pointers match, so a second table with equal content
// would not do. Initialization of the local statics is thread-safe by the language rules.
const VariableTable& connectionVariableTable() {
    // Must stand before the entries, since entries 4 and 6 take this pointer. The socket test runs
    // once per process; a later change in the machine's IPv6 support is not noticed.
    static const char* const kAddressDefault = machineHasIpv6() ? "0.0.0.0, ::" : "0.0.0.0";
    // The trailing numbers are the indexes by which values are read and written, so inserting or
    // moving a line shifts the meaning of those after it. The flags are tested against a caller's
    // mask, one shared bit being enough: 0x482 is 0x400, 0x080 and 0x002, so each of these masks
    // selects entries 28 to 31. All entries carry 0x400. An empty default leaves a number at 0.
    static const VariableProto kEntries[] = {
        {"connection_ping", VariableType::Double, 0x402, ""},  // 0
        {"connection_ping_deviation", VariableType::Double, 0x402, ""},  // 1
        {"connection_connected_time", VariableType::UInt64, 0x400, ""},  // 2
        {"connection_idle_time", VariableType::UInt64, 0x400, ""},  // 3
        {"connection_client_ip", VariableType::String, 0x600, kAddressDefault},  // 4
        {"connection_client_port", VariableType::UInt, 0x600, ""},  // 5
        {"connection_server_ip", VariableType::String, 0x600, kAddressDefault},  // 6
        {"connection_server_port", VariableType::UInt, 0x600, ""},  // 7
        {"connection_packets_sent_speech", VariableType::UInt64, 0x402, ""},  // 8
        {"connection_packets_sent_keepalive", VariableType::UInt64, 0x402, ""},  // 9
        {"connection_packets_sent_control", VariableType::UInt64, 0x402, ""},  // 10
        {"connection_packets_sent_total", VariableType::UInt64, 0x400, ""},  // 11
        {"connection_bytes_sent_speech", VariableType::UInt64, 0x402, ""},  // 12
        {"connection_bytes_sent_keepalive", VariableType::UInt64, 0x402, ""},  // 13
        {"connection_bytes_sent_control", VariableType::UInt64, 0x402, ""},  // 14
        {"connection_bytes_sent_total", VariableType::UInt64, 0x400, ""},  // 15
        {"connection_packets_received_speech", VariableType::UInt64, 0x402, ""},  // 16
        {"connection_packets_received_keepalive", VariableType::UInt64, 0x402, ""},  // 17
        {"connection_packets_received_control", VariableType::UInt64, 0x402, ""},  // 18
        {"connection_packets_received_total", VariableType::UInt64, 0x400, ""},  // 19
        {"connection_bytes_received_speech", VariableType::UInt64, 0x402, ""},  // 20
        {"connection_bytes_received_keepalive", VariableType::UInt64, 0x402, ""},  // 21
        {"connection_bytes_received_control", VariableType::UInt64, 0x402, ""},  // 22
        {"connection_bytes_received_total", VariableType::UInt64, 0x400, ""},  // 23
        {"connection_packetloss_speech", VariableType::Double, 0x400, ""},  // 24
        {"connection_packetloss_keepalive", VariableType::Double, 0x400, ""},  // 25
        {"connection_packetloss_control", VariableType::Double, 0x400, ""},  // 26
        {"connection_packetloss_total", VariableType::Double, 0x400, ""},  // 27
        {"connection_server2client_packetloss_speech", VariableType::Double, 0x482, ""},  // 28
        {"connection_server2client_packetloss_keepalive", VariableType::Double, 0x482, ""},  // 29
        {"connection_server2client_packetloss_control", VariableType::Double, 0x482, ""},  // 30
        {"connection_server2client_packetloss_total", VariableType::Double, 0x482, ""},  // 31
        {"connection_client2server_packetloss_speech", VariableType::Double, 0x408, ""},  // 32
        {"connection_client2server_packetloss_keepalive", VariableType::Double, 0x408, ""},  // 33
        {"connection_client2server_packetloss_control", VariableType::Double, 0x408, ""},  // 34
        {"connection_client2server_packetloss_total", VariableType::Double, 0x408, ""},  // 35
        {"connection_bandwidth_sent_last_second_speech", VariableType::UInt64, 0x402, ""},  // 36
        {"connection_bandwidth_sent_last_second_keepalive", VariableType::UInt64, 0x402, ""},  // 37
        {"connection_bandwidth_sent_last_second_control", VariableType::UInt64, 0x402, ""},  // 38
        {"connection_bandwidth_sent_last_second_total", VariableType::UInt64, 0x400, ""},  // 39
        {"connection_bandwidth_sent_last_minute_speech", VariableType::UInt64, 0x402, ""},  // 40
        {"connection_bandwidth_sent_last_minute_keepalive", VariableType::UInt64, 0x402, ""},  // 41
        {"connection_bandwidth_sent_last_minute_control", VariableType::UInt64, 0x402, ""},  // 42
        {"connection_bandwidth_sent_last_minute_total", VariableType::UInt64, 0x400, ""},  // 43
        {"connection_bandwidth_received_last_second_speech", VariableType::UInt64, 0x402, ""},  // 44
        {"connection_bandwidth_received_last_second_keepalive", VariableType::UInt64, 0x402, ""},  // 45
        {"connection_bandwidth_received_last_second_control", VariableType::UInt64, 0x402, ""},  // 46
        {"connection_bandwidth_received_last_second_total", VariableType::UInt64, 0x400, ""},  // 47
        {"connection_bandwidth_received_last_minute_speech", VariableType::UInt64, 0x402, ""},  // 48
        {"connection_bandwidth_received_last_minute_keepalive", VariableType::UInt64, 0x402, ""},  // 49
        {"connection_bandwidth_received_last_minute_control", VariableType::UInt64, 0x402, ""},  // 50
        {"connection_bandwidth_received_last_minute_total", VariableType::UInt64, 0x400, ""},  // 51
        {"0", VariableType::Int, 0x400, ""},  // 52
        {"1", VariableType::Int, 0x400, ""},  // 53
        {"2", VariableType::Int, 0x400, ""},  // 54
        {"3", VariableType::Int, 0x400, ""},  // 55
        {"4", VariableType::Int, 0x400, ""},  // 56
        {"5", VariableType::Int, 0x400, ""},  // 57
        {"6", VariableType::Int, 0x400, ""},  // 58
        {"7", VariableType::Int, 0x400, ""},  // 59
        {"8", VariableType::Int, 0x400, ""},  // 60
        {"9", VariableType::Int, 0x400, ""},  // 61
        {"connection_filetransfer_bandwidth_sent", VariableType::UInt64, 0x400, ""},  // 62
        {"connection_filetransfer_bandwidth_received", VariableType::UInt64, 0x400, ""},  // 63
        {"connection_filetransfer_bytes_received_total", VariableType::UInt64, 0x400, ""},  // 64
        {"connection_filetransfer_bytes_sent_total", VariableType::UInt64, 0x400, ""},  // 65
    };
    // The quotient gives the entry count, 66, and follows the list by itself. While building, the
    // table packs the default texts together: with IPv6 each address text has 11 bytes, so entry 4
    // starts at offset 0 and entry 6 at 11.
    static const VariableTable table("connection", kEntries, sizeof kEntries / sizeof kEntries[0]);
    return table;
}
