#include "patcher/update_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>

namespace client::updater::patcher {

std::optional<pid_t> read_lock_owner(int install_folder) {
    Unique_Fd fd(::openat(install_folder, LOCK_FILE_NAME, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    char text[32];
    const ssize_t n = ::read(fd.get(), text, sizeof text);
    if (n <= 0 || n == sizeof text) return std::nullopt;
    size_t end = static_cast<size_t>(n);
    if (text[end - 1] == '\n') --end;
    pid_t pid = 0;
    const auto [last, error] = std::from_chars(text, text + end, pid);
    if (error != std::errc() || last != text + end || pid <= 0) return std::nullopt;
    return pid;
}

bool is_running_patcher(pid_t pid) {
    if (pid <= 0) return false;
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    return comm && std::getline(comm, name) && name == PATCHER_PROCESS_NAME;
}

bool is_lock_held(const std::filesystem::path& install_folder) {
    Unique_Fd folder(::open(install_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return false;
    const auto owner = read_lock_owner(folder.get());
    return owner && *owner != ::getpid() && is_running_patcher(*owner);
}

Lock_Attempt take_update_lock(int install_folder, Tree_Ops& ops) {
    Lock_Attempt attempt;
    const std::string text = std::to_string(::getpid()) + "\n";
    for (int round = 0; round < 2; ++round) {
        try {
            ops.create_small_file(install_folder, LOCK_FILE_NAME, text, 0644);
            attempt.result = Lock_Result::taken;
            return attempt;
        } catch (const Tree_Error& e) {
            if (e.error() != EEXIST || round > 0) {
                attempt.problem = e.what();
                return attempt;
            }
        }
        const auto owner = read_lock_owner(install_folder);
        if (owner && *owner != ::getpid() && is_running_patcher(*owner)) {
            attempt.result = Lock_Result::held;
            attempt.owner = *owner;
            return attempt;
        }
        std::string problem;
        if (!Tree_Ops::remove_tree(install_folder, LOCK_FILE_NAME, problem)) {
            attempt.problem = "cannot remove a stale lock: " + problem;
            return attempt;
        }
        attempt.removed_stale = true;
    }
    attempt.problem = "the lock came back";
    return attempt;
}

}  // namespace client::updater::patcher
