/*
 * Builds the process's logger over a daily file, or over standard error when the folder or file
 * cannot be made, and hands that one object to spdlog's registry, the application logger's slot
 * and the updater. The global level, flush level and pattern are set before the logger exists,
 * because registering it copies them onto it. A stored level can then replace the default through
 * the registry, and shutdown empties what setup filled.
 */
#include "app_log/application_log.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "app_log/daily_file_sink.h"
#include "app_logger/app_logger.h"
#include "folders/folders.h"
#include "settings_db/settings_database.h"
#include "updater_log/updater_log.h"

namespace {

constexpr std::size_t kQueueSize = 8192;

// strtol-like: leading blanks and a sign, then digits; trailing text ignored.
std::optional<long> parse_level(const std::string& text) {
    // strtol sets errno on overflow but never clears it, so a stale ERANGE would refuse a good
    // number.
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // An unmoved end means no digits: "abc" and "" give nothing, while "1x" gives 1.
    if (end == text.c_str() || errno == ERANGE || value < INT_MIN || value > INT_MAX) return std::nullopt;
    return value;
}

}  // namespace

std::shared_ptr<spdlog::logger> setup_application_log(const std::filesystem::path& logs_folder, ShellClock& clock) {
    const auto file = logs_folder / "cv5client.log";
    spdlog::set_level(spdlog::level::info);
    spdlog::flush_on(spdlog::level::warn);
    spdlog::set_formatter(std::make_unique<spdlog::pattern_formatter>(
        "[%Y-%m-%d %H:%M:%S.%e] [%l] %v", spdlog::pattern_time_type::local, "\r\n"));
    spdlog::flush_every(std::chrono::seconds(1));
    spdlog::sink_ptr sink;
    try {
        // Both steps sit in the try, so a folder or a file that cannot be made leads to the same
        // fallback.
        create_private_directories(logs_folder);
        sink = std::make_shared<DailyFileSink>(file, clock);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cvclient: the log cannot be written to %s (%s); it goes to standard error\n",
                     logs_folder.c_str(), e.what());
        sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    }
    // An existing pool is kept: async loggers hold it only weakly, so replacing it would cut off
    // those already using it.
    if (!spdlog::thread_pool()) spdlog::init_thread_pool(kQueueSize, 1);
    auto logger = std::make_shared<spdlog::async_logger>("default", std::move(sink), spdlog::thread_pool(),
                                                         spdlog::async_overflow_policy::block);
    spdlog::initialize_logger(logger);  // registers it with the registry's pattern and levels
    set_application_logger(logger);
    updater::set_logger(logger);
    return logger;
}

std::shared_ptr<spdlog::logger> setup_application_log(const CefCommandLine& command_line, ShellClock& clock) {
    return setup_application_log(get_logs_path(command_line), clock);
}

int apply_stored_log_level(SettingsDatabase& database) {
    const std::string text = database.get_value("General", "log_level").value_or("2");
    const auto level = parse_level(text);
    // Outside spdlog's scale a level would index its tables out of range.
    if (!level || *level < spdlog::level::trace || *level > spdlog::level::off) return -1;
    // Reaches the loggers already registered and sets the level for later ones.
    spdlog::set_level(static_cast<spdlog::level::level_enum>(*level));
    return static_cast<int>(*level);
}

void shutdown_application_log() {
    // Emptied before the worker stops, so that code asking the slot no longer gets a logger whose
    // thread pool is gone.
    set_application_logger(nullptr);
    spdlog::shutdown();
    updater::set_logger(nullptr);
}
