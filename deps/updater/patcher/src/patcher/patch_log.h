// The patcher's log: appended to the file the hand-off names, created with mode 0600 (an
// existing file is set to 0600 too) and never through a link. One writer at a time.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <spdlog/logger.h>

namespace client::updater::patcher {

// A logger appending to `file` (its folder is made, mode 0700, when missing); null with `problem`
// set when the file cannot be opened.
std::shared_ptr<spdlog::logger> open_patcher_log(const std::filesystem::path& file, std::string& problem);

}  // namespace client::updater::patcher
