// The installation's update lock: ".lock" in the install folder, created exclusively by the
// patcher and holding its process id in decimal. A lock is held while that process is a running
// patcher (a process named "patcher", the name the patcher gives itself whatever its copy's file
// is called); any other lock (a folder, a link, no readable id, an id of a process that is gone or
// is something else) is stale and may be removed. Free functions; any thread.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "patcher/tree_ops.h"
#include "updater/update_lock_file.h"

namespace client::updater::patcher {

// The process id held by the lock in `install_folder`, nothing when there is no lock or it is not
// a regular file holding an id.
std::optional<pid_t> read_lock_owner(int install_folder);
// True when `pid` names a running process called "patcher".
bool is_running_patcher(pid_t pid);
// True when the install folder holds a lock whose owner is a running patcher other than this
// process.
bool is_lock_held(const std::filesystem::path& install_folder);

enum class Lock_Result { taken, held, failed };
struct Lock_Attempt {
    Lock_Result result = Lock_Result::failed;
    pid_t owner = 0;      // held: the running patcher that holds it
    std::string problem;  // failed: why
    bool removed_stale = false;
};

// Creates the lock exclusively with this process's id (synced). A stale lock is removed first;
// a held one is left alone.
Lock_Attempt take_update_lock(int install_folder, Tree_Ops& ops);

}  // namespace client::updater::patcher
