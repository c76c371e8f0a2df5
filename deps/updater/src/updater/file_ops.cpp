/*
 * Answers whether a patch is staged or an installation locked, makes up random file names, and
 * moves a file by rename or by copy and remove. The existence tests fold a failed lookup into
 * false, while the naming and moving functions hand failures back in the caller's error code. The
 * move runs through replaceable operations, but its clean-up of a bad copy does not.
 */
#include "updater/file_ops.h"

#include <random>

namespace client::updater {

namespace fs = std::filesystem;

fs::path staged_patch_path(const fs::path& folder) { return folder / "next.patch"; }

bool has_staged_patch(const fs::path& folder) {
    std::error_code error;
    // symlink_status examines the name itself, so a link whose target is gone still counts as
    // present.
    const bool present = fs::exists(fs::symlink_status(staged_patch_path(folder), error));
    return !error && present;
}

bool is_update_locked(const fs::path& install_folder) {
    std::error_code error;
    const bool present = fs::exists(fs::symlink_status(install_folder / ".lock", error));
    return !error && present;
}

fs::path unique_temp_path(std::string_view extension, std::error_code& error) {
    error.clear();
    const fs::path folder = fs::temp_directory_path(error);
    if (error) return {};
    return unique_temp_path(folder, extension, error);
}

fs::path unique_temp_path(const fs::path& folder, std::string_view extension, std::error_code& error) {
    error.clear();
    static constexpr char HEX[] = "0123456789abcdef";
    std::random_device source;
    std::string name = "%%%%-%%%%-%%%%-%%%%";
    // Each placeholder takes the low four bits of a fresh draw, which makes 64 random bits per
    // name; a draw ending in 1011 becomes 'b'. Nothing is created on disk here.
    for (char& c : name)
        if (c == '%') c = HEX[source() & 15];
    if (!extension.empty()) {
        if (extension.front() != '.') name += '.';
        name += extension;
    }
    return folder / name;
}

Move_Operations default_move_operations() {
    Move_Operations operations;
    operations.rename = [](const fs::path& from, const fs::path& to, std::error_code& error) {
        fs::rename(from, to, error);
    };
    operations.remove = [](const fs::path& path, std::error_code& error) { return fs::remove(path, error); };
    operations.copy = [](const fs::path& from, const fs::path& to, std::error_code& error) {
        return fs::copy_file(from, to, fs::copy_options::none, error);
    };
    return operations;
}

void move_file(const fs::path& from, const fs::path& to, std::error_code& error, const Move_Operations& operations) {
    error.clear();
    operations.rename(from, to, error);
    // Success leaves here as well; only a cross-device failure goes on to the copy.
    if (!error || error != std::errc::cross_device_link) return;
    error.clear();
    if (!operations.copy(from, to, error) || error) {
        // A copy that returns false without an error would otherwise look like a finished move to
        // the caller.
        if (!error) error = std::make_error_code(std::errc::io_error);
        // Without overwriting, anything at `to` now is this copy's partial output.
        if (error != std::errc::file_exists) {
            std::error_code ignored;
            fs::remove(to, ignored);
        }
        return;
    }
    std::error_code removal;
    // The source goes last, so until the copy is complete the original is still there.
    operations.remove(from, removal);
    if (removal) {
        std::error_code ignored;
        fs::remove(to, ignored);
        error = removal;
    }
}

}  // namespace client::updater
