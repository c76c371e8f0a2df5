// The monotonic millisecond clock of the decoding side, injectable so that tests control time.
#pragma once

#include <cstdint>
#include <functional>

#include "corvelant_common_lib/src/time/time_text.h"

using MonotonicMsClock = std::function<uint64_t()>;

inline uint64_t monotonicMilliseconds() { return get_monotonic_milliseconds(); }
