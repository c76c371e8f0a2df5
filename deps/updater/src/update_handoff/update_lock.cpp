#include "update_handoff/update_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>

namespace client::updater {

namespace fs = std::filesystem;

namespace {

constexpr const char* LOCK_FILE_NAME = ".lock";

// The id in the lock file: decimal digits, an optional final newline, nothing else.
std::optional<pid_t> read_lock_owner(const fs::path& lock) {
    // No link is followed, and a FIFO placed there does not block the start.
    const int fd = ::open(lock.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    char text[32];
    ssize_t length = -1;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) length = ::read(fd, text, sizeof text);
    ::close(fd);
    if (length <= 0 || length == static_cast<ssize_t>(sizeof text)) return std::nullopt;
    size_t end = static_cast<size_t>(length);
    if (text[end - 1] == '\n') --end;
    pid_t pid = 0;
    const auto [last, error] = std::from_chars(text, text + end, pid);
    if (error != std::errc() || last != text + end || pid <= 0) return std::nullopt;
    return pid;
}

}  // namespace

std::optional<std::string> running_process_name(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    if (!comm || !std::getline(comm, name)) return std::nullopt;
    return name;
}

Update_Lock inspect_update_lock(const fs::path& install_folder, const Process_Name_Lookup& process_name) {
    const fs::path lock = install_folder / LOCK_FILE_NAME;
    std::error_code error;
    const fs::file_status status = fs::symlink_status(lock, error);
    if (error || !fs::exists(status)) return {};
    Update_Lock result;
    result.kind = Lock_Kind::stale;
    if (fs::is_directory(status)) {
        result.reason = "it is a folder";
    } else if (fs::is_symlink(status)) {
        result.reason = "it is a symbolic link";
    } else if (const auto owner = read_lock_owner(lock); !owner) {
        result.reason = "it holds no process id";
    } else if (*owner == ::getpid()) {
        result.reason = "it names this process";
    } else {
        const auto name = process_name ? process_name(*owner) : std::nullopt;
        if (!name) {
            result.reason = "process " + std::to_string(*owner) + " has ended";
        } else if (*name != PATCHER_PROCESS_NAME) {
            result.reason = "process " + std::to_string(*owner) + " is \"" + *name + "\", not the patcher";
        } else {
            result.kind = Lock_Kind::held;
            result.owner = *owner;
        }
    }
    return result;
}

void remove_update_lock(const fs::path& install_folder, std::error_code& error) {
    error.clear();
    // remove_all removes a link itself and does not follow links inside a folder.
    fs::remove_all(install_folder / LOCK_FILE_NAME, error);
}

}  // namespace client::updater
