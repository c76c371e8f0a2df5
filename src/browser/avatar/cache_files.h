// Small file helpers of the image caches.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace com::corvelant::client::ui {

// The lower-case hex SHA-256 of `text`: a file name that cannot leave its folder.
std::string hex_digest(const std::string& text);

// Writes through a synced temporary file in the same folder, then renames over `path` and syncs
// the folder, so the name never shows a half-written file, not even after a power cut; false (and
// no temporary left) when any step fails.
bool write_file_replacing(const std::filesystem::path& path, const std::string& bytes);

// Whether the cached file at `path` can be served: a regular file of 1 to `max_bytes` bytes that
// `check` accepts (any bytes, when it is empty). One that cannot (empty after a power cut,
// damaged) is removed, so that it is fetched again, and gives false like a missing one.
bool usable_cached_file(const std::filesystem::path& path, std::uintmax_t max_bytes,
                        const std::function<bool(const std::string&)>& check = {});
// Keeps the files of `folder` within `budget_bytes`: the entries whose newest file was written
// longest ago go first, never `keep`'s. `entry_of` maps a file name to its entry, so the files
// of one entry (an avatar and its first frame) go together; a file it maps to "" (a temporary
// being written) is left alone and not counted. Files that vanish meanwhile (another
// thread trimming) are no error.
void trim_folder_to_budget(const std::filesystem::path& folder, std::uintmax_t budget_bytes,
                           const std::function<std::string(const std::string&)>& entry_of, const std::string& keep);
// Marks a cached file as just asked for, so trimming takes it last.
void renew_cached_file(const std::filesystem::path& path);
// Removes the temporaries of write_file_replacing that a process ended before renaming.
void remove_stale_temporaries(const std::filesystem::path& folder);

}  // namespace com::corvelant::client::ui
