// The application log: the asynchronous spdlog logger "default" (queue of 8192 messages, one
// worker, callers wait when the queue is full) over a DailyFileSink in the logs folder, lines
// "[%Y-%m-%d %H:%M:%S.%e] [%l] %v" in local time ending "\r\n", flushed every second and after
// each warning or worse. Levels are spdlog's: 0 trace ... 6 off.
//
// Set up once, on the main thread, before other threads log; the logger itself may be used from
// any thread.
#pragma once

#include <filesystem>
#include <memory>

#include <spdlog/logger.h>

#include "clock/clock.h"

class CefCommandLine;
class SettingsDatabase;

// Creates the logs folder (mode 0700), the logger on logs_folder/"cv5client.log", and hands the
// logger to the application logger's slot and to the updater. When the folder or its file cannot
// be made (a read-only or full disk), the log goes to standard error instead, which says why in
// its first line: the program still starts.
std::shared_ptr<spdlog::logger> setup_application_log(const std::filesystem::path& logs_folder,
                                                      ShellClock& clock = system_shell_clock());

// The same on the logs folder of the data folder that the command line selects ("cpa").
std::shared_ptr<spdlog::logger> setup_application_log(const CefCommandLine& command_line,
                                                      ShellClock& clock = system_shell_clock());

// Applies the level stored as ("General", "log_level"): a decimal number (leading blanks and a
// sign allowed, trailing characters ignored), "2" when absent. A value without digits, out of
// range or outside 0 to 6 leaves the level unchanged. Returns the level applied, or -1.
int apply_stored_log_level(SettingsDatabase& database);

// Drops every logger from spdlog's registry, stops the periodic flush and the worker (after it
// has written what is queued) and empties the slots. The updater's target returns to discarding.
void shutdown_application_log();
