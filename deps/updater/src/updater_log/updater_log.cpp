/*
 * Holds the one shared logger behind a mutex and hands out shared pointers, so a caller can keep
 * using a logger after it has been replaced.
 */
#include "updater_log/updater_log.h"

#include <mutex>

#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

namespace updater {
namespace {

std::mutex target_mutex;

std::shared_ptr<spdlog::logger> make_null_logger() {
    auto null_logger = std::make_shared<spdlog::logger>("null_logger", std::make_shared<spdlog::sinks::null_sink_mt>());
    // Registering a name twice throws, so a discarding logger made later stays unregistered while
    // the first is in the registry.
    if (!spdlog::get("null_logger")) spdlog::register_logger(null_logger);
    return null_logger;
}

std::shared_ptr<spdlog::logger>& target() {
    static std::shared_ptr<spdlog::logger> current = make_null_logger();
    return current;
}

// Made while the program's static objects are set up, as the updater expects.
const bool null_logger_ready = (std::lock_guard<std::mutex>(target_mutex), target() != nullptr);

}  // namespace

std::shared_ptr<spdlog::logger> logger() {
    std::lock_guard<std::mutex> guard(target_mutex);
    return target();
}

void set_logger(std::shared_ptr<spdlog::logger> new_target) {
    // Declared before the guard and so destroyed after it: the old logger is released with the
    // mutex already unlocked.
    std::shared_ptr<spdlog::logger> old;
    std::lock_guard<std::mutex> guard(target_mutex);
    old = std::move(target());
    target() = new_target ? std::move(new_target) : make_null_logger();
}

}  // namespace updater
