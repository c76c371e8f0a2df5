// Small file helpers of the image caches.
#pragma once

#include <filesystem>
#include <string>

namespace com::corvelant::client::ui {

// The lower-case hex SHA-256 of `text`: a file name that cannot leave its folder.
std::string hex_digest(const std::string& text);

// Writes through a temporary file in the same folder, then renames over `path`, so the name never
// shows a half-written file; false (and no temporary left) when any step fails.
bool write_file_replacing(const std::filesystem::path& path, const std::string& bytes);

}  // namespace com::corvelant::client::ui
