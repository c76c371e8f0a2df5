// The central log call of the voice libraries and the native layers.
// Thread-safe: any thread may log; one entry is written whole by every sink.
#pragma once

#include <cstdint>
#include <string>

enum LogLevel : int {
    LogLevel_CRITICAL = 0,  // written by every sink, then the process ends with exit code 1
    LogLevel_ERROR = 1,
    LogLevel_WARNING = 2,
    LogLevel_DEBUG = 3,
    LogLevel_INFO = 4,
    LogLevel_DEVELOP = 5,
};

// Hands one entry to every registered sink when the global threshold admits its level.
// A CRITICAL entry always passes and does not return.
void writeLogEntry(const std::string& message, int level, const std::string& channel, uint64_t id);
