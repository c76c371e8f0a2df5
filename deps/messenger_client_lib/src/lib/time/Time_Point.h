// The library's one duration and time-point type: 100-nanosecond ticks of the system clock, the
// tick the stored and exchanged times are counted in. The system clock itself ticks in 1 ns here,
// so code converts through these types and never stores a raw count() of another duration.
#pragma once

#include <chrono>
#include <cstdint>
#include <ratio>

namespace com::corvelant::messenger::lib {

using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10'000'000>>;
using Time_Point = std::chrono::time_point<std::chrono::system_clock, Ticks>;

inline Time_Point now_in_ticks() {
    return std::chrono::time_point_cast<Ticks>(std::chrono::system_clock::now());
}

// Whole seconds since 1970-01-01 UTC, truncated toward zero (the stored form).
inline int64_t to_unix_seconds(Time_Point t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

inline Time_Point from_unix_seconds(int64_t seconds) {
    return Time_Point(std::chrono::duration_cast<Ticks>(std::chrono::seconds(seconds)));
}

}  // namespace com::corvelant::messenger::lib
