// The update-lock file both sides read: ".lock" in the install folder, written by the patcher with
// its process id in decimal (an optional final newline), and the process-name test that tells a
// running patcher from an ended one or another program. The program's start inspects it, the
// patcher takes it. Free functions; any thread.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace client::updater {

constexpr const char* LOCK_FILE_NAME = ".lock";
// The process name (/proc/<id>/comm) of a running patcher; the patcher sets it at start.
constexpr const char* PATCHER_PROCESS_NAME = "patcher";

// The id held by the lock file `name` relative to the folder `folder_fd` (AT_FDCWD for a name
// relative to the working folder or an absolute one): nothing when there is no such file, it is not
// a regular file (no link is followed, a FIFO does not block) or it holds anything but a positive id.
std::optional<pid_t> read_update_lock_owner(int folder_fd, const char* name);

// The name of a running process (/proc/<id>/comm); nothing when there is no such process.
std::optional<std::string> running_process_name(pid_t pid);

}  // namespace client::updater
