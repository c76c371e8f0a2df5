/*
 * Decides who owns an installation's lock file and takes it for this process. Exclusive creation
 * settles races between patchers; when the file already exists, the id in it is read and checked
 * against the running processes. A lock without a running patcher behind it is removed and
 * creation tried once more.
 */
#include "patcher/update_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>

namespace client::updater::patcher {

std::optional<pid_t> read_lock_owner(int install_folder) { return read_update_lock_owner(install_folder, LOCK_FILE_NAME); }

bool is_running_patcher(pid_t pid) { return running_process_name(pid) == PATCHER_PROCESS_NAME; }

bool is_lock_held(const std::filesystem::path& install_folder) {
    Unique_Fd folder(::open(install_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return false;
    const auto owner = read_lock_owner(folder.get());
    // This process's own lock does not count as held.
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
            // Only EEXIST in the first round leads on to the owner check; another error, or a lock
            // that reappears after the removal, ends the attempt as failed.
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
        // remove_tree, because a stale lock may also be a folder.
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
