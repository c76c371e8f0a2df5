// Clock readings and their texts: the local time with microseconds, the calendar time in
// seconds, and the monotonic millisecond clock (replaceable so tests control time).
// All functions are thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

// "2024-03-05 14:07:09.123456": 26 characters, local time.
std::string localTimeText();
std::string localTimeText(std::chrono::system_clock::time_point when);

// "2024-03-05__14_07_09.123456": the same instant in a form usable in file names.
std::string localTimeFileNameText();
std::string localTimeFileNameText(std::chrono::system_clock::time_point when);

// Whole seconds since 1970-01-01 UTC.
int64_t unixTime();

// Milliseconds of the monotonic clock (arbitrary origin, never goes back).
uint64_t get_monotonic_milliseconds();

// Replaces the monotonic clock process-wide (tests); an empty function restores the real one.
void setMonotonicClockForTesting(std::function<uint64_t()> clock);
