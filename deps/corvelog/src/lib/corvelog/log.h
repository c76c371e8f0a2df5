// The central log call of the voice libraries and the native layers, and its sinks.
//
// An entry that passes the global threshold is formatted once into a line
//   "<local time>|<level>|<channel>|<id>|<message>"  (header "%s|%-8s|%-14s|%-3s|")
// whose further message lines are indented to the header's width, and handed to every registered
// sink under one process-wide lock, so lines of different threads never interleave. A CRITICAL
// entry always passes, is written and flushed by every sink (the user sink's callback included),
// and then the process ends with exit code 1.
//
// Sinks register themselves on construction and unregister on destruction. Their callbacks run
// on the logging thread while the log lock is held, so they must not wait for another thread
// that logs. An entry logged from inside a sink is dropped (no recursion), unless it is CRITICAL.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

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

// Entries with a level above the threshold are dropped. Default: LogLevel_DEVELOP (all).
void setLogThreshold(int level);
int getLogThreshold();

// "CRITICAL", "ERROR", "WARNING", "DEBUG", "INFO", "DEVELOP"; the number as text otherwise.
std::string logLevelName(int level);

// The complete line of an entry (no trailing newline).
std::string formatLogLine(std::string_view time_text, int level, std::string_view channel, uint64_t id,
                          std::string_view message);

// `Assertion "<expr>" failed at <file>:<line>; <detail>` ("; " is always written).
std::string assertionText(std::string_view expression, std::string_view file, int line,
                          std::string_view detail = {});

// Logs the assertion text at CRITICAL; does not return.
[[noreturn]] void logAssertionFailure(std::string_view expression, std::string_view file, int line,
                                      std::string_view detail = {}, const std::string& channel = {},
                                      uint64_t id = 0);

// Checks a broken internal invariant; the failure ends the process.
#define CVLOG_ASSERT(cond)                                                       \
    do {                                                                         \
        if (!(cond)) ::logAssertionFailure(#cond, __FILE__, __LINE__);           \
    } while (0)
#define CVLOG_ASSERT_CH(cond, detail, channel, id)                                   \
    do {                                                                             \
        if (!(cond)) ::logAssertionFailure(#cond, __FILE__, __LINE__, detail, channel, id); \
    } while (0)

struct LogEntry {
    std::string_view message;
    int level;
    std::string_view channel;
    uint64_t id;
    std::string_view time;  // local time text of the entry
    std::string_view line;  // the complete formatted line
};

// A log sink. Derived classes call registerSink() at the end of their constructor and
// unregisterSink() at the start of their destructor, so no entry reaches a half-built object.
class LogBase {
public:
    LogBase() = default;
    LogBase(const LogBase&) = delete;
    LogBase& operator=(const LogBase&) = delete;
    virtual ~LogBase();

    virtual void write(const LogEntry& entry) = 0;
    virtual void flush() {}

protected:
    void registerSink();
    void unregisterSink();

private:
    bool registered_ = false;
};

// Writes each line to standard output.
class LogConsole final : public LogBase {
public:
    LogConsole();
    ~LogConsole() override;
    void write(const LogEntry& entry) override;
    void flush() override;
};

// Appends each line to a file named after construction; lines before open() are not kept.
class LogFile final : public LogBase {
public:
    LogFile();
    ~LogFile() override;
    // Opens (creating) the file for appending; false when it cannot be opened.
    bool open(const std::string& file_name);
    void write(const LogEntry& entry) override;
    void flush() override;

private:
    int fd_ = -1;
};

// Forwards every entry to the user's logging callback.
class LogUser final : public LogBase {
public:
    using Callback = std::function<void(const char* message, int level, const char* channel, uint64_t id,
                                        const char* time, const char* complete_line)>;
    explicit LogUser(Callback callback);
    ~LogUser() override;
    void write(const LogEntry& entry) override;

private:
    Callback callback_;
};
