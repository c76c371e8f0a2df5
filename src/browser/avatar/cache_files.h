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
// Removes the temporaries of write_file_replacing that a process ended before renaming.
void remove_stale_temporaries(const std::filesystem::path& folder);

}  // namespace com::corvelant::client::ui
