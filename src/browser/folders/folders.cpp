#include "folders/folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "cef/cef_command_line.h"

namespace fs = std::filesystem;

namespace {

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// An XDG base folder: the variable when it holds an absolute path (relative ones are invalid
// and ignored), else $HOME joined with the fallback.
fs::path xdg_base(const char* variable, const char* home_fallback) {
    const std::string value = env(variable);
    if (!value.empty() && value.front() == '/') return fs::path(value);
    const std::string home = env("HOME");
    if (home.empty() || home.front() != '/') return {};
    return fs::path(home) / home_fallback;
}

// The value of `entry` (XDG_DOWNLOAD_DIR, XDG_DOCUMENTS_DIR) in the user-dirs file: a
// double-quoted path, "$HOME" allowed at its start. Empty when the file or the entry is missing
// or malformed.
fs::path user_dirs_entry(const std::string& entry) {
    const fs::path config = xdg_base("XDG_CONFIG_HOME", ".config");
    if (config.empty()) return {};
    std::ifstream in(config / "user-dirs.dirs");
    const std::string home = env("HOME");
    std::string line;
    while (std::getline(in, line)) {
        const std::string key = entry + "=\"";
        if (line.compare(0, key.size(), key) != 0) continue;
        const auto end = line.rfind('"');
        if (end <= key.size() - 1) return {};
        std::string value = line.substr(key.size(), end - key.size());
        if (value.compare(0, 5, "$HOME") == 0) {
            if (home.empty()) return {};
            value = home + value.substr(5);
        }
        if (value.empty() || value.front() != '/') return {};
        // A folder equal to $HOME means the entry is disabled.
        if (fs::path(value).lexically_normal() == fs::path(home).lexically_normal()) return {};
        return fs::path(value);
    }
    return {};
}

}  // namespace

void create_private_directories(const fs::path& folder) {
    std::vector<fs::path> missing;
    fs::path current = folder;
    while (!current.empty()) {
        std::error_code ec;
        const auto status = fs::status(current, ec);
        if (fs::exists(status)) break;
        if (ec && ec != std::errc::no_such_file_or_directory)
            throw fs::filesystem_error("create_directories", current, ec);
        missing.push_back(current);
        if (current == current.parent_path()) break;
        current = current.parent_path();
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST)
            throw fs::filesystem_error("create_directories", *it, std::error_code(errno, std::generic_category()));
    }
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        throw fs::filesystem_error("create_directories", folder,
                                   ec ? ec : std::make_error_code(std::errc::not_a_directory));
}

fs::path get_app_data_path(const CefCommandLine& command_line) {
    const fs::path base = xdg_base("XDG_DATA_HOME", ".local/share");
    if (base.empty()) return {};
    std::string name = "CV5Client";
    const std::string cpa = command_line.GetSwitchValue("cpa").ToString();
    if (!cpa.empty()) name += "_" + cpa;
    const fs::path folder = base / name;
    // A value such as "x/../../y" must not lead out of the base folder.
    if (cpa.find('/') != std::string::npos || cpa.find('\0') != std::string::npos)
        throw fs::filesystem_error("exists", folder, std::make_error_code(std::errc::invalid_argument));
    std::error_code ec;
    const auto status = fs::status(folder, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) throw fs::filesystem_error("exists", folder, ec);
    if (!fs::exists(status)) create_private_directories(folder);
    make_data_folder_private(folder);
    return folder;
}

void make_data_folder_private(const fs::path& folder) {
    // The account record, the local key, settings.db, the messenger's account files and the logs
    // are the owner's alone. Their libraries create them with the process's umask, which stays as
    // it is (the update's patcher and the browser engine inherit it), so what an older run, an
    // older version or a person left wider is narrowed here: the folder and every folder below it
    // to 0700, every file to its owner's bits. Links are not followed; the walk is bounded.
    auto narrow = [](const fs::path& path, mode_t wanted_mask) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return;
        if (S_ISDIR(st.st_mode) && (st.st_mode & 07777) != 0700) (void)::chmod(path.c_str(), 0700);
        if (S_ISREG(st.st_mode) && (st.st_mode & wanted_mask) != 0)
            (void)::chmod(path.c_str(), st.st_mode & 0700);
    };
    narrow(folder, 077);
    constexpr int kMaxEntries = 100000;
    std::error_code ec;
    int seen = 0;
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end && seen < kMaxEntries; it.increment(ec), ++seen)
        narrow(it->path(), 07077);
}

fs::path get_logs_path(const CefCommandLine& command_line) {
    const fs::path data = get_app_data_path(command_line);
    return data.empty() ? fs::path("logs") : data / "logs";
}

fs::path get_executable_directory_w() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return exe.parent_path();
}

fs::path get_executable_directory() { return get_executable_directory_w(); }

fs::path get_downloads_folder() {
    fs::path folder = user_dirs_entry("XDG_DOWNLOAD_DIR");
    if (folder.empty()) {
        const std::string home = env("HOME");
        if (home.empty() || home.front() != '/') return {};
        folder = fs::path(home) / "Downloads";
    }
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder, ec)) return {};
    return folder;
}

fs::path get_documents_folder() {
    const std::string home = env("HOME");
    const bool has_home = !home.empty() && home.front() == '/';
    std::error_code ec;
    for (const fs::path& folder : {user_dirs_entry("XDG_DOCUMENTS_DIR"), has_home ? fs::path(home) / "Documents" : fs::path()})
        if (!folder.empty() && fs::is_directory(folder, ec)) return folder;
    return has_home ? fs::path(home) : fs::path();
}

fs::path get_browser_user_data_path() {
    const fs::path base = xdg_base("XDG_CACHE_HOME", ".cache");
    if (base.empty()) return {};
    return base / "Corvelant" / "User Data";
}
