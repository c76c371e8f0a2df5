// The root key the patcher verifies patches under: the one the program trusts, which a deployment
// may set in the "Deployment" table of the data folder's "settings.db" (key "voice_root_key", 64
// hexadecimal digits); the built-in key otherwise. The file is only read, after the program ended
// (it holds the file exclusively while it runs). One thread.
#pragma once

#include <filesystem>
#include <string>

namespace client::updater::patcher {

// The data folder of the hand-off's log file (<data folder>/logs/update.log).
std::filesystem::path data_folder_of_log(const std::filesystem::path& log_file);

// Sets the process's root key record from the data folder's settings when they name one and
// leaves the built-in key otherwise, as the program does. False, with `problem` set, when the
// settings cannot be read or the row is malformed (the built-in key then stays, as in the program).
[[nodiscard]] bool load_trusted_root(const std::filesystem::path& data_folder, std::string& problem);

}  // namespace client::updater::patcher
