#include "app_log/daily_file_sink.h"

#include <cstdio>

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

}  // namespace

fs::path daily_log_file_name(const fs::path& base, const std::tm& local) {
    char stamp[80];  // room for any int the fields may hold
    std::snprintf(stamp, sizeof stamp, "_%04d-%02d-%02d_%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min);
    return base.parent_path() / (base.stem().string() + stamp + base.extension().string());
}

std::optional<system_clock::time_point> daily_log_file_time(const fs::path& base, const std::string& file_name) {
    const std::string stem = base.stem().string() + "_", extension = base.extension().string();
    constexpr std::size_t kStampSize = 16;  // YYYY-MM-DD_hh-mm
    if (file_name.size() != stem.size() + kStampSize + extension.size() || file_name.rfind(stem, 0) != 0 ||
        file_name.compare(file_name.size() - extension.size(), extension.size(), extension) != 0)
        return std::nullopt;
    const std::string stamp = file_name.substr(stem.size(), kStampSize);
    static constexpr char kShape[] = "dddd-dd-dd_dd-dd";
    for (std::size_t i = 0; i < kStampSize; ++i) {
        const bool digit = stamp[i] >= '0' && stamp[i] <= '9';
        if (kShape[i] == 'd' ? !digit : stamp[i] != kShape[i]) return std::nullopt;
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
    return system_clock::from_time_t(seconds);
}

system_clock::time_point next_daily_rotation(system_clock::time_point now, int hour, int minute) {
    std::tm day = local_time(now);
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
    return now + std::chrono::hours(24);
}

DailyFileSink::DailyFileSink(fs::path base, ShellClock& clock) : base_(std::move(base)), clock_(clock) {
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

bool DailyFileSink::open_for(system_clock::time_point now) {
    const fs::path name = daily_log_file_name(base_, local_time(now));
    std::FILE* file = std::fopen(name.c_str(), "ab");
    if (!file) return false;
    if (file_) std::fclose(file_);
    file_ = file;
    current_name_ = name;
    return true;
}

void DailyFileSink::remove_old_files(system_clock::time_point now) {
    const auto oldest = now - std::chrono::hours(24 * kKeepDays);
    std::error_code error;
    fs::directory_iterator it(base_.parent_path(), error), end;
    for (; !error && it != end; it.increment(error)) {
        const auto time = daily_log_file_time(base_, it->path().filename().string());
        std::error_code ignored;
        if (time && *time < oldest && it->path() != current_name_ && it->is_regular_file(ignored))
            fs::remove(it->path(), ignored);
    }
}

void DailyFileSink::sink_it_(const spdlog::details::log_msg& msg) {
    const auto now = clock_.wall_now();
    if (now >= next_rotation_) {
        if (open_for(now)) {
            rotation_failure_reported_ = false;
            remove_old_files(now);
        } else if (!rotation_failure_reported_) {
            rotation_failure_reported_ = true;
            std::fprintf(stderr, "Cannot open the log file %s; logging goes on in %s\n",
                         daily_log_file_name(base_, local_time(now)).c_str(), current_name_.c_str());
        }
        next_rotation_ = next_daily_rotation(now, kRotationHour, kRotationMinute);
    }
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    std::fwrite(formatted.data(), 1, formatted.size(), file_);
}

void DailyFileSink::flush_() { std::fflush(file_); }
