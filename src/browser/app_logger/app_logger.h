// The process-wide slot of the application logger. Its owner (the main context, or a test)
// fills it; everything else only reads it. Any thread may call these.
#pragma once

#include <memory>

#include <spdlog/logger.h>

// The logger in the slot, or null before an owner filled it.
std::shared_ptr<spdlog::logger> get_application_logger();
// Puts `logger` (may be null) into the slot.
void set_application_logger(std::shared_ptr<spdlog::logger> logger);
