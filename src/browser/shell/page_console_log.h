// PageConsoleLog: the page's console warnings and errors as lines of the program's log, one line
// each ("Page: <text> (<source>:<line>)", control characters as spaces, the text cut to
// kMaxTextBytes), at most kLinesPerMinute in each minute (a minute starts with the first line
// after the last one ended). The lines left out are counted; the count is logged before the
// next line that is written, and when the log goes.
//
// One per browser client; UI thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "clock/clock.h"

namespace com::corvelant::client::ui {

class PageConsoleLog {
public:
    static constexpr size_t kLinesPerMinute = 20;
    static constexpr size_t kMaxTextBytes = 1024;
    static constexpr size_t kMaxSourceBytes = 256;

    explicit PageConsoleLog(const ShellClock& clock) : clock_(clock) {}
    ~PageConsoleLog();
    PageConsoleLog(const PageConsoleLog&) = delete;
    PageConsoleLog& operator=(const PageConsoleLog&) = delete;

    // `level` is the browser layer's severity (warnings and errors; anything else is logged as
    // a warning).
    void Write(int level, const std::string& text, const std::string& source, int line);

private:
    void TellLeftOut();

    const ShellClock& clock_;
    ShellClock::steady_time minute_start_{};
    size_t written_ = 0;
    uint64_t left_out_ = 0;
};

}  // namespace com::corvelant::client::ui
