// From a custom-scheme URL's path to a file under a base folder. The path is percent-decoded,
// its leading slashes dropped, and the result must name a file below the base folder once every
// "..", absolute name and symbolic link is resolved; otherwise there is no file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace com::corvelant::client::ui {

// Percent-decoding; nothing for a malformed escape or an encoded NUL.
std::optional<std::string> percent_decode(std::string_view text);

// The canonical path of `url_path` below `base_folder`, or nothing when it would leave it (or
// the base folder does not exist). The file itself need not exist.
std::optional<std::filesystem::path> confine_to_folder(const std::filesystem::path& base_folder,
                                                       std::string_view url_path);

// True when `host` or `path` holds "../" or "..\" (checked before anything is decoded).
bool has_traversal(std::string_view host, std::string_view path);

// The file a "cvic" URL names: below `cache_folder` / host, where the host must be one plain name
// ([A-Za-z0-9_-]+, so never "..", a path or an escape); nothing otherwise.
std::optional<std::filesystem::path> cvic_file_path(const std::filesystem::path& cache_folder, std::string_view host,
                                                    std::string_view url_path);

}  // namespace com::corvelant::client::ui
