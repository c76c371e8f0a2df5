// One line of the library's diagnostics: a text stream whose prefix names the severity and the
// calling source line, handed to the process's Boost.Log core as one record when it is destroyed.
// A Log_Source is one per logging object (channel = usually the class name); a Log_Line belongs to
// the thread that made it. Records carry severity attribute 0; the visible level is the prefix.
#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <string_view>

namespace com::corvelant::messenger::lib {

enum Log_Severity : int {
    LOG_VERBOSE = 0,
    LOG_INFO = 1,
    LOG_WARNING = 3,
    LOG_ERROR = 4,
};

class Log_Source {
public:
    explicit Log_Source(std::string channel);
    ~Log_Source();
    Log_Source(const Log_Source&) = delete;
    Log_Source& operator=(const Log_Source&) = delete;

    const std::string& channel() const { return channel_; }

private:
    friend class Log_Line;
    struct Impl;
    std::string channel_;
    std::unique_ptr<Impl> impl_;
};

// "[NAME][file:line] " for a severity and the caller's source path (either separator).
std::string log_line_prefix(int severity, std::string_view source_path, int line);

class Log_Line {
public:
    Log_Line(Log_Source& source, std::string_view source_path, int line, int severity);
    ~Log_Line();
    Log_Line(const Log_Line&) = delete;
    Log_Line& operator=(const Log_Line&) = delete;

    template <typename T>
    Log_Line& operator<<(const T& value) {
        stream_ << value;
        return *this;
    }

private:
    Log_Source& source_;
    std::ostringstream stream_;
};

}  // namespace com::corvelant::messenger::lib
