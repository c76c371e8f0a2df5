#include "corvelog/log.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

void writeLogEntry(const std::string& message, int level, const std::string& channel, uint64_t id) {
    static std::mutex mutex;
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::fprintf(stderr, "%d|%s|%llu|%s\n", level, channel.c_str(),
                     static_cast<unsigned long long>(id), message.c_str());
    }
    if (level == LogLevel_CRITICAL) std::exit(1);
}
