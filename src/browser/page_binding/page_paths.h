// Which file paths the page may hand to functions that open files: one the user chose in the file
// dialog during this run, or one inside a folder of the program's own. Anything else the page
// names (a script injected into it included) is refused, so the page cannot reach the user's
// other files through them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace com::corvelant::client::ui {

// True when `path` is exactly one of the paths the file dialog handed back (never for "").
bool chosen_in_file_dialog(const std::vector<std::string>& chosen, const std::string& path);

// True when `path` is absolute and, with "." and ".." and symbolic links resolved, lies strictly
// inside `folder` (resolved the same way). The file need not exist.
bool inside_folder(const std::filesystem::path& folder, const std::string& path);

}  // namespace com::corvelant::client::ui
