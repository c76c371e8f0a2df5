// The patcher's command line, as the hand-off builds it:
//   patcher [--start-after-patching] --log-file <log file> <install folder> <process id> <patch>
// The two options may come in any order before the three positional arguments; paths must be
// absolute. Pure function; any thread.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace client::updater::patcher {

struct Patcher_Arguments {
    bool start_after_patching = false;
    std::filesystem::path log_file;  // empty: log to standard error
    std::filesystem::path install_folder;
    pid_t program_pid = 0;
    std::filesystem::path patch;
};

// The arguments after the program's own name; nothing, with `problem` set, when they are not of
// the form above.
std::optional<Patcher_Arguments> parse_arguments(const std::vector<std::string>& arguments, std::string& problem);

}  // namespace client::updater::patcher
