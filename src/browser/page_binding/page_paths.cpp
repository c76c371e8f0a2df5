/*
 * Two yes-or-no checks on a path text: an exact match in the dialog's list, and containment worked
 * out from resolved path components.
 */
#include "page_binding/page_paths.h"

#include <algorithm>
#include <system_error>

namespace com::corvelant::client::ui {

bool chosen_in_file_dialog(const std::vector<std::string>& chosen, const std::string& path) {
    return !path.empty() && std::find(chosen.begin(), chosen.end(), path) != chosen.end();
}

bool inside_folder(const std::filesystem::path& folder, const std::string& path) {
    namespace fs = std::filesystem;
    // A NUL is refused because C file calls stop at it and would open a shorter path than the one
    // checked.
    if (path.empty() || path.find('\0') != std::string::npos) return false;
    const fs::path given(path);
    if (!given.is_absolute()) return false;
    std::error_code error;
    const fs::path file = fs::weakly_canonical(given, error);
    if (error) return false;
    // Made absolute first: a relative path none of whose parts exists stays relative.
    const fs::path absolute_folder = fs::absolute(folder, error);
    if (error) return false;
    const fs::path root = fs::weakly_canonical(absolute_folder, error);
    if (error || root.empty()) return false;
    // Compared by component, not by text: for the folder /a/b, /a/bc/x gives ../bc/x and is
    // refused, where a text prefix test would accept it.
    const fs::path relative = file.lexically_relative(root);
    if (relative.empty() || relative == ".") return false;
    return *relative.begin() != "..";
}

}  // namespace com::corvelant::client::ui
