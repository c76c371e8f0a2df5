#include "update_handoff/update_lock.h"

#include <fcntl.h>
#include <unistd.h>

namespace client::updater {

namespace fs = std::filesystem;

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
    } else if (const auto owner = read_update_lock_owner(AT_FDCWD, lock.c_str()); !owner) {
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
