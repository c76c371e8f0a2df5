#include "shell/page_console_log.h"

#include "app_logger/app_logger.h"
#include "cef/cef_app.h"

namespace com::corvelant::client::ui {

namespace {

// At most `max_bytes` bytes of `text`, never cut inside a UTF-8 sequence, with control characters
// as spaces so that one message stays one line of the log.
std::string OneLine(const std::string& text, size_t max_bytes) {
    size_t end = text.size();
    if (end > max_bytes) {
        end = max_bytes;
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    }
    std::string out = text.substr(0, end);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return out;
}

}  // namespace

PageConsoleLog::~PageConsoleLog() { TellLeftOut(); }

void PageConsoleLog::TellLeftOut() {
    if (left_out_ == 0) return;
    app_log(spdlog::level::warn, "Page: {} more console messages were left out", left_out_);
    left_out_ = 0;
}

void PageConsoleLog::Write(int level, const std::string& text, const std::string& source, int line) {
    const auto now = clock_.steady_now();
    if (written_ == 0 || now - minute_start_ >= std::chrono::minutes(1)) {
        minute_start_ = now;
        written_ = 0;
        TellLeftOut();
    }
    if (written_ >= kLinesPerMinute) {
        ++left_out_;
        return;
    }
    ++written_;
    app_log(level == LOGSEVERITY_ERROR ? spdlog::level::err : spdlog::level::warn, "Page: {} ({}:{})",
            OneLine(text, kMaxTextBytes), OneLine(source, kMaxSourceBytes), line);
}

}  // namespace com::corvelant::client::ui
