/*
 * Keeps one shared logger pointer behind a mutex and hands out copies of it.
 */
#include "app_logger/app_logger.h"

#include <mutex>

namespace {
std::mutex slot_mutex;
std::shared_ptr<spdlog::logger>& slot() {
    static std::shared_ptr<spdlog::logger> logger;
    return logger;
}
}  // namespace

std::shared_ptr<spdlog::logger> get_application_logger() {
    std::lock_guard<std::mutex> guard(slot_mutex);
    return slot();
}

void set_application_logger(std::shared_ptr<spdlog::logger> logger) {
    // Declared before the guard, so the previous logger is released only after the mutex is
    // unlocked.
    std::shared_ptr<spdlog::logger> old;
    std::lock_guard<std::mutex> guard(slot_mutex);
    old = std::move(slot());
    slot() = std::move(logger);
}
