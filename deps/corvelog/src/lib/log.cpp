#include "corvelog/log.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "corvelant_common_lib/src/time/time_text.h"

namespace {

// Sinks and the lock every write happens under. Recursive: a user callback may log.
struct Registry {
    std::recursive_mutex mutex;
    std::vector<LogBase*> sinks;
};

Registry& registry() {
    static Registry* r = new Registry;  // never destroyed: threads may log during exit
    return *r;
}

std::atomic<int> gThreshold{LogLevel_DEVELOP};

// Writes the line and its newline in one call (whole even against other writers of an O_APPEND
// file), finishing a short write if one happens.
void writeLine(int fd, std::string_view line) {
    char newline = '\n';
    iovec parts[2] = {{const_cast<char*>(line.data()), line.size()}, {&newline, 1}};
    int first = 0;
    while (first < 2) {
        const ssize_t n = ::writev(fd, parts + first, 2 - first);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // nothing sensible to do when the log itself cannot be written
        }
        std::size_t done = static_cast<std::size_t>(n);
        while (first < 2 && done >= parts[first].iov_len) done -= parts[first++].iov_len;
        if (first < 2) {
            parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + done;
            parts[first].iov_len -= done;
        }
    }
}

}  // namespace

void setLogThreshold(int level) { gThreshold.store(level, std::memory_order_relaxed); }
int getLogThreshold() { return gThreshold.load(std::memory_order_relaxed); }

std::string logLevelName(int level) {
    static const char* const kNames[] = {"CRITICAL", "ERROR", "WARNING", "DEBUG", "INFO", "DEVELOP"};
    if (level >= 0 && level <= LogLevel_DEVELOP) return kNames[level];
    return std::to_string(level);
}

std::string formatLogLine(std::string_view time_text, int level, std::string_view channel, uint64_t id,
                          std::string_view message) {
    const std::string levelText = logLevelName(level);
    const std::string idText = std::to_string(id);
    std::string line;
    line.reserve(64 + message.size());
    const auto padded = [&line](std::string_view text, std::size_t width) {
        line += text;
        if (text.size() < width) line.append(width - text.size(), ' ');
        line += '|';
    };
    line += time_text;
    line += '|';
    padded(levelText, 8);
    padded(channel, 14);
    padded(idText, 3);
    const std::size_t indent = line.size();

    // Further lines of the message start under the message column; a final newline adds nothing.
    if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
    std::size_t start = 0;
    while (true) {
        const std::size_t end = message.find('\n', start);
        std::string_view piece = message.substr(start, end == std::string_view::npos ? end : end - start);
        if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
        if (start != 0) {
            line += '\n';
            line.append(indent, ' ');
        }
        line += piece;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return line;
}

void writeLogEntry(const std::string& message, int level, const std::string& channel, uint64_t id) {
    const bool critical = level == LogLevel_CRITICAL;
    if (!critical && level > gThreshold.load(std::memory_order_relaxed)) return;

    const std::string time = localTimeText();
    const std::string line = formatLogLine(time, level, channel, id, message);
    const LogEntry entry{message, level, channel, id, time, line};

    thread_local bool inSink = false;
    if (inSink && !critical) return;

    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (!inSink) {
        inSink = true;
        // A callback may add or remove sinks; index-based iteration survives that.
        for (std::size_t i = 0; i < r.sinks.size(); ++i) r.sinks[i]->write(entry);
        inSink = false;
    } else {
        writeLine(STDERR_FILENO, line);  // a CRITICAL entry from inside a sink: keep it visible
    }
    if (critical) {
        for (std::size_t i = 0; i < r.sinks.size(); ++i) r.sinks[i]->flush();
        std::fflush(nullptr);
        // No static destructors: other threads are still running and may use them.
        std::_Exit(1);
    }
}

std::string assertionText(std::string_view expression, std::string_view file, int line,
                          std::string_view detail) {
    std::string text = "Assertion \"";
    text += expression;
    text += "\" failed at ";
    text += file;
    text += ':';
    text += std::to_string(line);
    text += "; ";
    text += detail;
    return text;
}

void logAssertionFailure(std::string_view expression, std::string_view file, int line, std::string_view detail,
                         const std::string& channel, uint64_t id) {
    writeLogEntry(assertionText(expression, file, line, detail), LogLevel_CRITICAL, channel, id);
    std::_Exit(1);  // not reached: CRITICAL entries end the process
}

LogBase::~LogBase() { unregisterSink(); }

void LogBase::registerSink() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (registered_) return;
    r.sinks.push_back(this);
    registered_ = true;
}

void LogBase::unregisterSink() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (!registered_) return;
    r.sinks.erase(std::remove(r.sinks.begin(), r.sinks.end(), this), r.sinks.end());
    registered_ = false;
}

LogConsole::LogConsole() { registerSink(); }
LogConsole::~LogConsole() { unregisterSink(); }

void LogConsole::write(const LogEntry& entry) { writeLine(STDOUT_FILENO, entry.line); }

void LogConsole::flush() {}  // unbuffered

LogFile::LogFile() { registerSink(); }

LogFile::~LogFile() {
    unregisterSink();
    if (fd_ >= 0) ::close(fd_);
}

bool LogFile::open(const std::string& file_name) {
    const int fd = ::open(file_name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
    return true;
}

void LogFile::write(const LogEntry& entry) {
    if (fd_ >= 0) writeLine(fd_, entry.line);
}

void LogFile::flush() {
    if (fd_ >= 0) ::fdatasync(fd_);
}

LogUser::LogUser(Callback callback) : callback_(std::move(callback)) { registerSink(); }
LogUser::~LogUser() { unregisterSink(); }

void LogUser::write(const LogEntry& entry) {
    if (!callback_) return;
    const std::string message(entry.message);
    const std::string channel(entry.channel);
    const std::string time(entry.time);
    const std::string line(entry.line);
    callback_(message.c_str(), entry.level, channel.c_str(), entry.id, time.c_str(), line.c_str());
}
