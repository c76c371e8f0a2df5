// What one connection's file transfers moved, as the connection statistics read it.
#pragma once

#include <cstdint>

struct TransferStatistics {
    // Bytes per second over the last 5 seconds (the average since the first transfer while the
    // history is younger).
    double sentBytesPerSecond = 0;
    double receivedBytesPerSecond = 0;
    uint64_t bytesSentTotal = 0;
    uint64_t bytesReceivedTotal = 0;
};

// Who keeps the transfer statistics per connection handler. Any thread.
class TransferStatisticsSource {
public:
    virtual ~TransferStatisticsSource() = default;
    // 0 and the figures, or 1799 and zeroes for a handler id without statistics.
    virtual uint32_t transferStatistics(uint64_t handlerId, TransferStatistics& out) = 0;
};
