// The monotonic millisecond clock of the decoding side, injectable so that tests control time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

using MonotonicMsClock = std::function<uint64_t()>;

inline uint64_t monotonicMilliseconds() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}
