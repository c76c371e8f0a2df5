// The process-wide slot of the application logger. Its owner (the main context, or a test)
// fills it; everything else only reads it. Any thread may call these.
#pragma once

#include <memory>
#include <utility>

#include <spdlog/logger.h>

// The logger in the slot, or null before an owner filled it.
std::shared_ptr<spdlog::logger> get_application_logger();
// Puts `logger` (may be null) into the slot.
void set_application_logger(std::shared_ptr<spdlog::logger> logger);

// Logs to the logger in the slot, when there is one.
template <typename... Args>
void app_log(spdlog::level::level_enum level, spdlog::format_string_t<Args...> format, Args&&... args) {
    if (auto logger = get_application_logger()) logger->log(level, format, std::forward<Args>(args)...);
}
