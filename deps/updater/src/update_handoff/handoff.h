// The hand-off of a staged patch to the patcher, at the program's start and from the page's
// "runUpdate". The patcher (the file "patcher" beside the program) is copied into the data
// folder's private update folder, the staged patch is moved there, and the copy is started with
// the fixed command line
//   <copy> --start-after-patching --log-file <log folder>/update.log <install folder> <pid> <patch>
// Nothing is handed over unless the patcher can finish the job: the program folder and the folder
// holding it must be writable and able to exchange two folders atomically, and the staged patch
// must be a regular file of this user's that is signed and fits the installation. Free functions;
// any thread, but one hand-off at a time per data folder.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "update_handoff/update_lock.h"

namespace client::updater {

// Why a step of the hand-off refused its input.
enum class Handoff_Error {
    patcher_is_link = 1,
    patcher_not_regular,
    patcher_not_executable,
    patch_missing,
    patch_is_link,
    patch_not_regular,
    patch_not_owned,
    patch_refused,
    patch_replaced,
};
const std::error_category& handoff_category();
std::error_code make_error_code(Handoff_Error error);

// The collaborators the hand-off reaches outside the process; empty members take the real ones.
struct Handoff_Seams {
    // 0 when this user may create and remove entries in the folder, otherwise an errno value.
    std::function<int(const std::filesystem::path&)> writable_error;
    // Exchanges two paths atomically (renameat2 with RENAME_EXCHANGE): 0 or an errno value.
    std::function<int(const std::filesystem::path&, const std::filesystem::path&)> exchange;
    Process_Name_Lookup process_name;
    std::function<uint32_t(std::string_view verb, const std::vector<std::string>&)> launch;
};

// The copy of install_folder/"patcher" in the update folder, executable by its owner; an empty
// path and the error when the patcher is missing, a link, not a regular file or not executable,
// or the copy fails (no partial copy stays).
std::filesystem::path copy_patcher_to_temp(const std::filesystem::path& install_folder,
                                           const std::filesystem::path& update_folder, std::error_code& error);
// Moves the data folder's "next.patch" to a new name in the update folder and returns that name;
// the error of the move when it fails.
std::filesystem::path move_staged_patch_to_temp(const std::filesystem::path& data_folder,
                                                const std::filesystem::path& update_folder, std::error_code& error);

// Why the patcher could not switch the install folder for a new one; nothing when it can. Makes
// and removes two empty folders beside the install folder.
std::optional<std::string> switch_problem(const std::filesystem::path& install_folder,
                                          const Handoff_Seams& seams = {});

// Checks the staged patch (a regular file of this user's, signed, for this system, starting at
// the installed build or a full patch, leading above it, matching the installed files). A patch
// that fails is renamed "next.patch.rejected" with a warning. The error says why it is not handed
// over (patch_missing when there is none).
void check_staged_patch(const std::filesystem::path& data_folder, const std::filesystem::path& install_folder,
                        std::error_code& error);

// Hands the staged patch to the patcher; true when the patcher was started. Every refusal is
// logged with its reason, and "next.patch" stays in the data folder unless it was rejected.
bool start_patcher(const std::filesystem::path& data_folder, const std::filesystem::path& log_folder,
                   const std::filesystem::path& install_folder, const Handoff_Seams& seams = {});

enum class Pending_Update { none, locked, handed_over };

// The start-up check, after the single-instance lock and before any window: true when this start
// must end now, because a patcher is applying an update (a living ".lock") or the staged patch
// was handed to the patcher. A stale ".lock" is removed with a warning. `outcome` (when given)
// says which.
bool check_pending_update(const std::filesystem::path& data_folder, const std::filesystem::path& log_folder,
                          const std::filesystem::path& install_folder, Pending_Update* outcome = nullptr,
                          const Handoff_Seams& seams = {});

}  // namespace client::updater

template <>
struct std::is_error_code_enum<client::updater::Handoff_Error> : std::true_type {};
