/*
 * Turns clock readings into local-time text and serves the monotonic millisecond clock. Both text
 * forms go through format(), which splits a time into seconds and microseconds and takes the
 * calendar fields from a per-thread cache. The monotonic clock checks an atomic flag first and
 * takes the shared lock only while a replacement clock is set.
 */
#include "corvelant_common_lib/src/time/time_text.h"

#include <atomic>
#include <ctime>
#include <cstdio>
#include <mutex>
#include <shared_mutex>

namespace {

// Formats the seconds part once per second per thread: localtime_r takes a process-wide lock.
struct SecondsCache {
    // A value no real reading has, so the first call on a thread fills the cache.
    int64_t seconds = INT64_MIN;
    std::tm parts{};
};

const std::tm& localParts(int64_t seconds) {
    thread_local SecondsCache cache;
    if (cache.seconds != seconds) {
        const std::time_t t = static_cast<std::time_t>(seconds);
        localtime_r(&t, &cache.parts);
        cache.seconds = seconds;
    }
    return cache.parts;
}

std::string format(std::chrono::system_clock::time_point when, const char* pattern) {
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()).count();
    int64_t seconds = micros / 1000000;
    int64_t fraction = micros % 1000000;
    if (fraction < 0) {  // before 1970: floor, so the fraction stays in 0..999999
        // -1 microsecond splits into 0 and -1, which becomes second -1 and fraction 999999.
        fraction += 1000000;
        --seconds;
    }
    const std::tm& tm = localParts(seconds);
    char buffer[64];
    const int n = std::snprintf(buffer, sizeof buffer, pattern, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long>(fraction));
    return std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
}

std::shared_mutex gClockMutex;
std::function<uint64_t()> gClockOverride;
std::atomic<bool> gHasClockOverride{false};  // keeps the lock off the normal path

uint64_t realMonotonicMilliseconds() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

}  // namespace

std::string localTimeText(std::chrono::system_clock::time_point when) {
    return format(when, "%04d-%02d-%02d %02d:%02d:%02d.%06ld");
}

std::string localTimeText() { return localTimeText(std::chrono::system_clock::now()); }

std::string localTimeFileNameText(std::chrono::system_clock::time_point when) {
    return format(when, "%04d-%02d-%02d__%02d_%02d_%02d.%06ld");
}

std::string localTimeFileNameText() { return localTimeFileNameText(std::chrono::system_clock::now()); }

int64_t unixTime() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

uint64_t get_monotonic_milliseconds() {
    if (gHasClockOverride.load(std::memory_order_acquire)) {
        std::shared_lock lock(gClockMutex);
        // The flag was read before the lock, so the override may have been removed since; then the
        // real clock answers. The override runs under the shared lock, so it must not call
        // setMonotonicClockForTesting(), which waits for the exclusive one.
        if (gClockOverride) return gClockOverride();
    }
    return realMonotonicMilliseconds();
}

void setMonotonicClockForTesting(std::function<uint64_t()> clock) {
    std::unique_lock lock(gClockMutex);
    gClockOverride = std::move(clock);
    gHasClockOverride.store(static_cast<bool>(gClockOverride), std::memory_order_release);
}
