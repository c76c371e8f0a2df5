/*
 * Reads a process id from a lock file and looks up the name of a process, reporting each failure
 * as an empty result.
 */
#include "updater/update_lock_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <fstream>

namespace client::updater {

std::optional<pid_t> read_update_lock_owner(int folder_fd, const char* name) {
    const int fd = ::openat(folder_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    char text[32];
    ssize_t length = -1;
    // The type is checked on the open descriptor, so the file tested is the file read.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) length = ::read(fd, text, sizeof text);
    ::close(fd);
    // A full buffer may hold a cut-off text, so at most 31 bytes are accepted.
    if (length <= 0 || length == static_cast<ssize_t>(sizeof text)) return std::nullopt;
    size_t end = static_cast<size_t>(length);
    if (text[end - 1] == '\n') --end;
    pid_t pid = 0;
    const auto [last, error] = std::from_chars(text, text + end, pid);
    // Parsing must reach the end: "12\n" gives 12, but "12 x" and "12\n\n" are refused.
    if (error != std::errc() || last != text + end || pid <= 0) return std::nullopt;
    return pid;
}

std::optional<std::string> running_process_name(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    if (!comm || !std::getline(comm, name)) return std::nullopt;
    return name;
}

}  // namespace client::updater
