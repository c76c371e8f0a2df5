/*
 * Checks the command line in two stages. A loop takes the options off the front and gathers the
 * remaining words, which are then counted, converted and checked. The first failure ends parsing
 * with its reason in `problem`.
 */
#include "patcher/arguments.h"

#include <charconv>

namespace client::updater::patcher {

std::optional<Patcher_Arguments> parse_arguments(const std::vector<std::string>& arguments, std::string& problem) {
    Patcher_Arguments result;
    std::vector<std::string> positional;
    bool log_file_given = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        // An option is recognised only before the first positional argument; later it counts as a
        // positional itself and so breaks the count of three.
        if (a == "--start-after-patching" && positional.empty()) {
            result.start_after_patching = true;
        } else if (a == "--log-file" && positional.empty()) {
            if (log_file_given || i + 1 >= arguments.size() || arguments[i + 1].empty()) {
                problem = "--log-file needs one file";
                return std::nullopt;
            }
            log_file_given = true;
            result.log_file = arguments[++i];
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() != 3) {
        problem = "expected an install folder, a process id and a patch";
        return std::nullopt;
    }
    result.install_folder = positional[0];
    result.patch = positional[2];
    const std::string& id = positional[1];
    // from_chars accepts no leading space or plus sign and stops at the first non-digit, so "12x"
    // is caught by comparing `end`, and a number too large for pid_t by `error`.
    const auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), result.program_pid);
    if (id.empty() || error != std::errc() || end != id.data() + id.size() || result.program_pid <= 0) {
        problem = "the process id is not a positive number: " + id;
        return std::nullopt;
    }
    if (!result.install_folder.is_absolute() || !result.patch.is_absolute() ||
        (log_file_given && !result.log_file.is_absolute())) {
        problem = "the paths must be absolute";
        return std::nullopt;
    }
    return result;
}

}  // namespace client::updater::patcher
