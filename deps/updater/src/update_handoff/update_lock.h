// The installation's update lock as the program's start sees it: ".lock" in the install folder,
// written by the patcher with its process id in decimal. It is held while that id names a running
// patcher (a process whose name is "patcher", the name the patcher gives itself whatever its
// copy's file is called). Anything else at that name (a folder, a link, no readable id, an id of
// an ended process or of another program) is stale: no update is being applied. Any thread.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

#include "updater/update_lock_file.h"

namespace client::updater {

// The name of a running process; nothing when there is no such process.
using Process_Name_Lookup = std::function<std::optional<std::string>(pid_t)>;

enum class Lock_Kind { none, held, stale };

struct Update_Lock {
    Lock_Kind kind = Lock_Kind::none;
    pid_t owner = 0;     // held: the patcher's id
    std::string reason;  // stale: why it is stale
};

// What is at install_folder/".lock". A failed existence test counts as no lock.
Update_Lock inspect_update_lock(const std::filesystem::path& install_folder,
                                const Process_Name_Lookup& process_name = running_process_name);

// Removes a stale lock (a folder with its content; a link itself, never its target).
void remove_update_lock(const std::filesystem::path& install_folder, std::error_code& error);

}  // namespace client::updater
