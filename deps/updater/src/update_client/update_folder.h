// The data folder's private "update" folder, which holds downloads in progress and the release
// floors, and the floors themselves: per channel, the highest manifest version accepted so far,
// so that an older (validly signed) manifest is refused afterwards. Any thread; the floors file is
// replaced atomically, so a reader never sees half of it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace client::updater {

// data_folder/"update", created with mode 0700 when missing. Refused (an empty path and the
// error) when it is a symbolic link, not a folder or not owned by this user; an existing folder of
// ours with a wider mode is narrowed to 0700.
std::filesystem::path open_update_folder(const std::filesystem::path& data_folder, std::error_code& error);

// The floor of `channel` in folder/"floors.json"; 0 when the file, the channel or a usable number
// is missing.
uint64_t read_release_floor(const std::filesystem::path& update_folder, std::string_view channel);
// Raises the channel's floor to `version` (never lowers it), writing a new file and renaming it
// over the old one.
void raise_release_floor(const std::filesystem::path& update_folder, std::string_view channel, uint64_t version,
                         std::error_code& error);

}  // namespace client::updater
