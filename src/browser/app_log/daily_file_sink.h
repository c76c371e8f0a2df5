// The application log's file sink: one file per day, named after the time it was opened, and a
// further file whenever the current one reaches its size bound.
//
//   <stem>_YYYY-MM-DD_hh-mm<ext>      local time, e.g. cv5client_2024-05-17_14-32.log
//   <stem>_YYYY-MM-DD_hh-mm.N<ext>    the N-th further file opened in that minute (N from 1)
//
// The file opened at start carries the start time; the first line written at or after the next
// rotation point (every day at 02:03 local time) opens a new file carrying that moment, and the
// rotation point after it becomes the next 02:03. Files are appended to, never truncated, so a
// second start within the same minute continues the same file. A line that would take the
// current file past Limits::file_bytes opens the next file first (a chatty server can write
// megabytes a minute, and a day must not make one unbounded file); the daily rotation point
// stays. A start or rotation skips a file of its minute that is full already. At each start and
// rotation the files of this base whose name's time is over kKeepDays old are deleted (a start
// makes a new file every time: without this the folder grows for ever), and then the oldest of
// the rest beyond Limits::total_bytes together; other files are left alone. When the new file
// cannot be opened at a rotation, the sink keeps writing to the current one, says so once on
// standard error, and tries again at the following rotation point.
//
// Rotation and names follow the injected clock at the moment a line is written (the logger's
// worker thread); the line's own time stamp is the message's.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include <spdlog/sinks/base_sink.h>

#include "clock/clock.h"

// The file name for `base` ("…/cv5client.log") opened at the local time `local`.
std::filesystem::path daily_log_file_name(const std::filesystem::path& base, const std::tm& local);

// The same, for the `part`-th further file of that minute (0: the first file).
std::filesystem::path daily_log_file_name(const std::filesystem::path& base, const std::tm& local, unsigned part);

// The local time in a name daily_log_file_name gave for `base`; nothing for any other name.
// `part`, when given, receives the further file's number (0 for the first file of the minute).
std::optional<std::chrono::system_clock::time_point> daily_log_file_time(const std::filesystem::path& base,
                                                                         const std::string& file_name,
                                                                         unsigned* part = nullptr);

// The first local hour:minute strictly after `now`.
std::chrono::system_clock::time_point next_daily_rotation(std::chrono::system_clock::time_point now, int hour,
                                                          int minute);

class DailyFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    static constexpr int kRotationHour = 2;
    static constexpr int kRotationMinute = 3;
    static constexpr int kKeepDays = 28;
    // Further files of one minute beyond this many are not looked for: the last is written on.
    static constexpr unsigned kMaxPartsPerMinute = 9999;

    struct Limits {
        std::uintmax_t file_bytes = 16u << 20;    // one file
        std::uintmax_t total_bytes = 512u << 20;  // all files of this base
    };

    // Opens the file for the clock's current time; throws spdlog::spdlog_ex ("Failed opening
    // file <name> for writing") when it cannot.
    DailyFileSink(std::filesystem::path base, ShellClock& clock) : DailyFileSink(std::move(base), clock, Limits{}) {}
    DailyFileSink(std::filesystem::path base, ShellClock& clock, Limits limits);
    ~DailyFileSink() override;

    std::filesystem::path current_file() {
        std::lock_guard<std::mutex> guard(mutex_);
        return current_name_;
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;

private:
    // Opens the first file for `now` that is not full, from part `first_part`; false (current
    // file unchanged) when it cannot.
    bool open_for(std::chrono::system_clock::time_point now, unsigned first_part = 0);
    // Deletes this base's files named for a time before `now` less kKeepDays, then the oldest
    // beyond the total bound.
    void remove_old_files(std::chrono::system_clock::time_point now);

    const std::filesystem::path base_;
    ShellClock& clock_;
    const Limits limits_;
    std::FILE* file_ = nullptr;
    std::filesystem::path current_name_;
    std::tm current_minute_{};
    unsigned current_part_ = 0;
    std::uintmax_t current_bytes_ = 0;
    std::chrono::system_clock::time_point next_rotation_;
    bool rotation_failure_reported_ = false;
};
