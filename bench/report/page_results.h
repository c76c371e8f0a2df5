// For the benchmark programs that drive our page: what the page reports back by key (through its
// call_method), with the time each report reached this process; the page engine's web process of
// this process; a hundredth of a sorted series.
#pragma once

#include <dirent.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace cvbench {

// What the page reported, by key, with the time it reached this process.
class PageResults {
public:
    using Clock = std::chrono::steady_clock;
    void call_method(std::string command, std::string key, std::string value) {
        const auto now = Clock::now();
        std::lock_guard<std::mutex> lock(mutex_);
        if (command == "result") results_[key] = {value, now};
        g_main_context_wakeup(nullptr);
    }
    bool has(const std::string& key) {
        std::lock_guard<std::mutex> lock(mutex_);
        return results_.count(key) > 0;
    }
    std::pair<std::string, Clock::time_point> take(const std::string& key) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = results_.find(key);
        if (it == results_.end()) return {"", {}};
        auto value = it->second;
        results_.erase(it);
        return value;
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::pair<std::string, Clock::time_point>> results_;
};

// The process id of the page engine's web process started by this process (0 when none is).
inline int webProcess() {
    DIR* proc = opendir("/proc");
    if (!proc) return 0;
    int found = 0;
    while (dirent* entry = readdir(proc)) {
        const int pid = std::atoi(entry->d_name);
        if (pid <= 0) continue;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const auto open = text.find('('), close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        const std::string name = text.substr(open + 1, close - open - 1);
        std::istringstream rest(text.substr(close + 2));
        char state_char = 0;
        int ppid = 0;
        rest >> state_char >> ppid;
        if (ppid == getpid() && name.find("WebProces") != std::string::npos) found = pid;
    }
    closedir(proc);
    return found;
}

// The value `hundredths` of the way through `sorted` (0 for an empty series).
inline double percentile(const std::vector<double>& sorted, int hundredths) {
    return sorted.empty() ? 0 : sorted[std::min(sorted.size() - 1, sorted.size() * hundredths / 100)];
}

}  // namespace cvbench
