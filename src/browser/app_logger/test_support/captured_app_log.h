// For tests: an application logger that keeps every line ("[<level>] <message>") while it lives.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "app_logger/app_logger.h"

class CapturedAppLog {
public:
    // The ring holds the newest 10000 lines; a longer run pushes out the oldest ones.
    CapturedAppLog()
        : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(10000)),
          logger_(std::make_shared<spdlog::logger>("captured", sink_)) {
        logger_->set_formatter(std::make_unique<spdlog::pattern_formatter>("[%l] %v", spdlog::pattern_time_type::local, ""));
        // A new spdlog logger starts at info, which would drop trace and debug lines before they
        // reach the sink.
        logger_->set_level(spdlog::level::trace);
        set_application_logger(logger_);
    }
    // Empties the slot without restoring an earlier logger, so two captures must not overlap.
    ~CapturedAppLog() { set_application_logger(nullptr); }
    CapturedAppLog(const CapturedAppLog&) = delete;
    CapturedAppLog& operator=(const CapturedAppLog&) = delete;

    std::vector<std::string> lines() const { return sink_->last_formatted(); }
    std::string text() const {
        std::string all;
        for (const auto& line : lines()) all += line + "\n";
        return all;
    }
    // Searches the joined text, so `part` may span two lines with "\n" between them.
    bool contains(std::string_view part) const { return text().find(part) != std::string::npos; }

private:
    // Must stay declared before `logger_`, whose initializer uses it.
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
    std::shared_ptr<spdlog::logger> logger_;
};
