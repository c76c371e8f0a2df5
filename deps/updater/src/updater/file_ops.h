// Where the staged patch lives, unique names in the temporary folder, and a move that also works
// across volumes. Free functions; any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>
#include <system_error>

namespace client::updater {

// The folder joined with "next.patch".
std::filesystem::path staged_patch_path(const std::filesystem::path& folder);
// Something of any file type exists at staged_patch_path(folder); a failed test counts as absent.
bool has_staged_patch(const std::filesystem::path& folder);
// Something of any file type exists at folder/".lock" (an update is being applied to that
// installation); a failed test counts as absent.
bool is_update_locked(const std::filesystem::path& install_folder);

// The temporary folder joined with a name of the form xxxx-xxxx-xxxx-xxxx (random lower-case hex
// digits) and the extension; "exe" and ".exe" both give ".exe", "" gives none. An empty path and
// the error when the temporary folder cannot be found.
std::filesystem::path unique_temp_path(std::string_view extension, std::error_code& error);
// The same name in `folder` (the updater's private folder) instead of the temporary folder.
std::filesystem::path unique_temp_path(const std::filesystem::path& folder, std::string_view extension,
                                       std::error_code& error);

// The steps of move_file; tests replace them to drive the cross-volume and failure branches.
struct Move_Operations {
    std::function<void(const std::filesystem::path&, const std::filesystem::path&, std::error_code&)> rename;
    std::function<bool(const std::filesystem::path&, std::error_code&)> remove;
    // Copies without overwriting; a false result or an error is a failed copy.
    std::function<bool(const std::filesystem::path&, const std::filesystem::path&, std::error_code&)> copy;
};
Move_Operations default_move_operations();

// Renames `from` to `to`. When the rename fails as a cross-device link, copies (never
// overwriting `to`) and removes the source; when that removal fails the copy is removed again
// and the removal's error is reported, so there are never two copies. Other rename errors are
// reported unchanged. A copy that fails part-way leaves no partial file at `to` (a file that was
// there before is never touched).
void move_file(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& error,
               const Move_Operations& operations = default_move_operations());

}  // namespace client::updater
