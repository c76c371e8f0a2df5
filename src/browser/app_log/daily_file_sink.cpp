/*
 * Appends formatted lines to a file named after the local minute it was opened in, and moves on to
 * another at a daily time or a size bound. The names are parsed back from the folder to find a
 * minute's newest file and to judge age, so the function that builds them and the one that reads
 * them must change together. The constructor and sink_it_ both call open_for and then
 * remove_old_files, which relies on the current name and byte count that open_for has set. The
 * base class holds its mutex around sink_it_ and flush_, so these members take no lock of their
 * own.
 */
#include "app_log/daily_file_sink.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include <spdlog/common.h>

namespace fs = std::filesystem;
using std::chrono::system_clock;

namespace {

std::tm local_time(system_clock::time_point t) {
    const std::time_t seconds = system_clock::to_time_t(t);
    std::tm out{};
    ::localtime_r(&seconds, &out);
    return out;
}

// Seconds are left out because names carry none: 14:32:10 and 14:32:50 share a file.
bool same_minute(const std::tm& a, const std::tm& b) {
    return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday && a.tm_hour == b.tm_hour &&
           a.tm_min == b.tm_min;
}

}  // namespace

fs::path daily_log_file_name(const fs::path& base, const std::tm& local) { return daily_log_file_name(base, local, 0); }

fs::path daily_log_file_name(const fs::path& base, const std::tm& local, unsigned part) {
    char stamp[96];  // room for any int the fields may hold
    std::snprintf(stamp, sizeof stamp, "_%04d-%02d-%02d_%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min);
    // Part 3 of cv5client.log gives "cv5client_2024-05-17_14-32.3.log"; part 0 adds no number.
    std::string name = base.stem().string() + stamp;
    if (part > 0) name += "." + std::to_string(part);
    return base.parent_path() / (name + base.extension().string());
}

std::optional<system_clock::time_point> daily_log_file_time(const fs::path& base, const std::string& file_name,
                                                            unsigned* part) {
    const std::string stem = base.stem().string() + "_", extension = base.extension().string();
    constexpr std::size_t kStampSize = 16;  // YYYY-MM-DD_hh-mm
    // The length test comes first: it keeps the unsigned subtractions and substr offsets below
    // from running out of range.
    if (file_name.size() < stem.size() + kStampSize + extension.size() || file_name.rfind(stem, 0) != 0 ||
        file_name.compare(file_name.size() - extension.size(), extension.size(), extension) != 0)
        return std::nullopt;
    const std::string stamp = file_name.substr(stem.size(), kStampSize);
    static constexpr char kShape[] = "dddd-dd-dd_dd-dd";
    // Once the shape holds, the stoi calls below see digits only and cannot throw.
    for (std::size_t i = 0; i < kStampSize; ++i) {
        const bool digit = stamp[i] >= '0' && stamp[i] <= '9';
        if (kShape[i] == 'd' ? !digit : stamp[i] != kShape[i]) return std::nullopt;
    }
    // Between the stamp and the extension: nothing, or "." and the further file's number (1 to 4
    // digits, no leading zero).
    const std::string rest =
        file_name.substr(stem.size() + kStampSize, file_name.size() - stem.size() - kStampSize - extension.size());
    unsigned number = 0;
    if (!rest.empty()) {
        // ".12" gives 12; "." alone, ".01" and ".123456" are refused. Five characters at most also
        // keep the number from overflowing.
        if (rest.size() < 2 || rest.size() > 5 || rest[0] != '.' || rest[1] == '0') return std::nullopt;
        for (std::size_t i = 1; i < rest.size(); ++i) {
            if (rest[i] < '0' || rest[i] > '9') return std::nullopt;
            number = number * 10 + static_cast<unsigned>(rest[i] - '0');
        }
    }
    std::tm local{};
    local.tm_year = std::stoi(stamp.substr(0, 4)) - 1900;
    local.tm_mon = std::stoi(stamp.substr(5, 2)) - 1;
    local.tm_mday = std::stoi(stamp.substr(8, 2));
    local.tm_hour = std::stoi(stamp.substr(11, 2));
    local.tm_min = std::stoi(stamp.substr(14, 2));
    local.tm_isdst = -1;
    const std::time_t seconds = std::mktime(&local);
    if (seconds == static_cast<std::time_t>(-1)) return std::nullopt;
    // Written on success only; a refused name leaves the caller's value as it was.
    if (part) *part = number;
    return system_clock::from_time_t(seconds);
}

system_clock::time_point next_daily_rotation(system_clock::time_point now, int hour, int minute) {
    std::tm day = local_time(now);
    // Tries today, then the following days. At 02:03:00 exactly, today's point equals now and is
    // passed over for tomorrow's; were it returned, sink_it_ would find every line due for
    // rotation.
    for (int days_ahead = 0; days_ahead < 3; ++days_ahead) {
        std::tm candidate = day;
        candidate.tm_mday += days_ahead;  // mktime normalises the overflow into the next month
        candidate.tm_hour = hour;
        candidate.tm_min = minute;
        candidate.tm_sec = 0;
        candidate.tm_isdst = -1;  // whatever daylight saving time says on that day
        const auto point = system_clock::from_time_t(std::mktime(&candidate));
        if (point > now) return point;
    }
    // Reached only when no candidate lay after now, as when mktime fails and gives -1.
    return now + std::chrono::hours(24);
}

DailyFileSink::DailyFileSink(fs::path base, ShellClock& clock, Limits limits)
    : base_(std::move(base)), clock_(clock), limits_(limits) {
    const auto now = clock_.wall_now();
    if (!open_for(now))
        throw spdlog::spdlog_ex("Failed opening file " + daily_log_file_name(base_, local_time(now)).string() +
                                " for writing");
    next_rotation_ = next_daily_rotation(now, kRotationHour, kRotationMinute);
    remove_old_files(now);
}

DailyFileSink::~DailyFileSink() {
    if (file_) std::fclose(file_);
}

// The new file is opened before the old one is closed, so a failure returns with the handle, name
// and counters untouched and logging can go on.
bool DailyFileSink::open_for(system_clock::time_point now, unsigned first_part) {
    const std::tm minute = local_time(now);
    // The newest file of this minute is continued unless it is full (an earlier start's, or the
    // current one); older ones of the minute may have gone to the total bound already.
    unsigned part = first_part;
    {
        std::optional<unsigned> newest;
        std::error_code error;
        fs::directory_iterator it(base_.parent_path(), error), end;
        for (; !error && it != end; it.increment(error)) {
            unsigned found = 0;
            const auto named = daily_log_file_time(base_, it->path().filename().string(), &found);
            if (named && same_minute(local_time(*named), minute) && (!newest || found > *newest)) newest = found;
        }
        // A newest file below first_part is ignored: when part 1 is full, the caller asks for 2,
        // the scan finds 1, and 2 is opened.
        if (newest && *newest >= part) {
            std::error_code ignored;
            const std::uintmax_t size = fs::file_size(daily_log_file_name(base_, minute, *newest), ignored);
            // A file whose size cannot be read counts as having room and is continued.
            part = !ignored && size >= limits_.file_bytes ? *newest + 1 : *newest;
        }
        part = std::min(part, kMaxPartsPerMinute);
    }
    const fs::path name = daily_log_file_name(base_, minute, part);
    std::FILE* file = std::fopen(name.c_str(), "ab");
    if (!file) return false;
    if (file_) std::fclose(file_);
    file_ = file;
    current_name_ = name;
    current_minute_ = minute;
    current_part_ = part;
    const long at = std::ftell(file);  // "ab" opens at the end
    // Bytes from an earlier start count too, so the size bound holds for the file and not just for
    // this run.
    current_bytes_ = at > 0 ? static_cast<std::uintmax_t>(at) : 0;
    return true;
}

// Works in two passes: files past the age limit go during the scan, and the rest are collected for
// the total bound. The current file is never removed, but its bytes are counted.
void DailyFileSink::remove_old_files(system_clock::time_point now) {
    const auto oldest = now - std::chrono::hours(24 * kKeepDays);
    struct Kept {
        system_clock::time_point time;
        unsigned part;
        std::uintmax_t size;
        fs::path path;
    };
    std::vector<Kept> kept;
    std::error_code error;
    fs::directory_iterator it(base_.parent_path(), error), end;
    for (; !error && it != end; it.increment(error)) {
        unsigned part = 0;
        const auto time = daily_log_file_time(base_, it->path().filename().string(), &part);
        std::error_code ignored;
        // Skips names this sink did not form, the file being written, and anything that is not a
        // regular file, such as a directory with a matching name.
        if (!time || it->path() == current_name_ || !it->is_regular_file(ignored)) continue;
        if (*time < oldest) {
            fs::remove(it->path(), ignored);
            continue;
        }
        const std::uintmax_t size = it->file_size(ignored);
        kept.push_back({*time, part, ignored ? 0 : size, it->path()});
    }
    // Newest first: the current file's bytes count first, and the oldest go once the rest is over.
    std::sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) {
        return a.time != b.time ? a.time > b.time : a.part > b.part;
    });
    std::uintmax_t total = current_bytes_;
    for (const Kept& file : kept) {
        // A removed file's size stays in the total, so once the bound is passed every older file
        // goes as well. With a bound of 200, an empty current file and three of 90 bytes, the sums
        // are 90, 180 and 270, and only the oldest is removed.
        total += file.size;
        std::error_code ignored;
        if (total > limits_.total_bytes) fs::remove(file.path, ignored);
    }
}

void DailyFileSink::sink_it_(const spdlog::details::log_msg& msg) {
    const auto now = clock_.wall_now();
    spdlog::memory_buf_t formatted;
    // Formatted before the checks, since the size test needs the length with time stamp and line
    // ending.
    formatter_->format(msg, formatted);
    const bool daily = now >= next_rotation_;
    // An empty file is never full, so a line longer than the bound is written whole instead of
    // asking for yet another file. With a bound of 100, a file of 90 bytes is full for a line of
    // 30.
    const bool full = current_bytes_ > 0 && current_bytes_ + formatted.size() > limits_.file_bytes;
    if (daily || full) {
        // A further file of the current minute continues from the current one's number.
        const std::tm minute = local_time(now);
        // Full in the same minute asks for the next number, and a new minute starts again at 0. A
        // daily rotation that falls in the current file's own minute keeps its number.
        const unsigned first_part = same_minute(minute, current_minute_) ? current_part_ + (full ? 1 : 0) : 0;
        if (open_for(now, first_part)) {
            rotation_failure_reported_ = false;
            remove_old_files(now);
        } else if (!rotation_failure_reported_) {
            rotation_failure_reported_ = true;
            std::fprintf(stderr, "Cannot open the log file %s; logging goes on in %s\n",
                         daily_log_file_name(base_, minute, first_part).c_str(), current_name_.c_str());
        }
        // Moves on even when the open failed; otherwise each later line would count as due again.
        // A rotation by size alone leaves the daily point where it is.
        if (daily) next_rotation_ = next_daily_rotation(now, kRotationHour, kRotationMinute);
    }
    std::fwrite(formatted.data(), 1, formatted.size(), file_);
    current_bytes_ += formatted.size();
}

// Hands the C library's buffer to the system; it does not wait for the disk.
void DailyFileSink::flush_() { std::fflush(file_); }
