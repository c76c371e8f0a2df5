/*
 * Finds and removes set-aside database files by their names alone. parse_kept_file_name is the
 * gate for both operations: listing skips a directory entry that fails it, and removal refuses
 * such a name before any file is deleted. Sizes and removals also cover the companion files, whose
 * names are the kept file's full name plus a suffix.
 */
#include "app/Kept_Files.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "asyncfile/file_ops.h"
#include "client_errors.pb.h"

namespace messenger::web {
namespace {

namespace client_errors = com::corvelant::messenger::client_errors;

constexpr const char* kCompanionSuffixes[] = {"-wal", "-journal", "-shm"};

// Digits only, not empty.
bool digits(std::string_view text, int64_t* value = nullptr) {
    // Eighteen digits fit an int64_t, whose largest value has nineteen, so a longer number is
    // refused before it is parsed.
    if (text.empty() || text.size() > 18) return false;
    int64_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end != text.data() + text.size()) return false;
    if (value) *value = number;
    return true;
}

}  // namespace

bool parse_kept_file_name(const std::string& name, bool& damaged, int64_t& kept_at) {
    // "<base>.db.<why>-<seconds>[-<n>]": the base is the library's name hash (letters, digits,
    // '_' and '-'), and nothing follows the numbers (a companion's suffix would).
    for (const auto& [why, is_damaged] : {std::pair{".db.replaced-", false}, std::pair{".db.damaged-", true}}) {
        const size_t at = name.find(why);
        if (at == std::string::npos || at == 0) continue;
        const std::string_view base(name.data(), at);
        // Neither '/' nor '.' is allowed in the base, so a name that passes cannot point to
        // another folder when it is joined to the data folder's path.
        if (!std::all_of(base.begin(), base.end(), [](char c) {
                return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
            }))
            return false;
        std::string_view rest = std::string_view(name).substr(at + std::string_view(why).size());
        // For "ab.db.damaged-1700000000-2" the rest is "1700000000-2": kept_at becomes 1700000000,
        // and the 2 is checked but not returned. "ab.db.damaged-1700000000-wal" fails at "wal",
        // after kept_at was written, so the outputs count only when the result is true.
        const size_t dash = rest.find('-');
        if (!digits(rest.substr(0, dash), &kept_at)) return false;
        if (dash != std::string_view::npos && !digits(rest.substr(dash + 1))) return false;
        damaged = is_damaged;
        return true;
    }
    return false;
}

std::vector<Kept_File> list_kept_files(const std::filesystem::path& folder) {
    std::vector<Kept_File> files;
    if (folder.empty()) return files;  // no data folder: not the working directory
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error) return files;
    for (const auto& entry : entries) {
        Kept_File file;
        file.name = entry.path().filename().string();
        if (!parse_kept_file_name(file.name, file.damaged, file.kept_at)) continue;
        std::error_code status_error;
        // symlink_status looks at the entry itself, so a symbolic link with a fitting name is not
        // listed, even when it leads to a regular file.
        if (!std::filesystem::is_regular_file(entry.symlink_status(status_error))) continue;
        const auto size = std::filesystem::file_size(entry.path(), status_error);
        // A file whose size cannot be read is still listed, counted as 0 bytes plus its
        // companions.
        file.size_bytes = status_error ? 0 : size;
        for (const char* suffix : kCompanionSuffixes) {
            std::error_code companion_error;
            const auto companion = std::filesystem::file_size(entry.path().string() + suffix, companion_error);
            if (!companion_error) file.size_bytes += companion;
        }
        files.push_back(std::move(file));
    }
    // Directory order is unspecified. Sorting before the cut makes the names decide which files
    // stay in a list that is too long.
    std::sort(files.begin(), files.end(), [](const Kept_File& a, const Kept_File& b) { return a.name < b.name; });
    if (files.size() > kMaxKeptFilesListed) files.resize(kMaxKeptFilesListed);
    return files;
}

int remove_kept_file(const std::filesystem::path& folder, const std::string& name) {
    bool damaged = false;
    int64_t kept_at = 0;
    if (folder.empty()) return client_errors::NOT_FOUND;
    const std::filesystem::path path = folder / name;
    std::error_code error;
    if (!parse_kept_file_name(name, damaged, kept_at) || !std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error)))
        return client_errors::NOT_FOUND;
    // The companions first: a log left without its file could be read into a file of that name.
    for (const char* suffix : kCompanionSuffixes) {
        const std::string companion = path.string() + suffix;
        if (!std::filesystem::exists(std::filesystem::symlink_status(companion, error))) continue;
        // Stopping here leaves the kept file in place, so it is still listed and its removal can
        // be asked for again.
        if (cvplatform::removeFile(companion) != 0) return client_errors::ILLEGAL_STATE;
    }
    if (cvplatform::removeFile(path.string()) != 0) return client_errors::ILLEGAL_STATE;
    (void)cvplatform::syncFolder(folder.string());
    // The result of the folder sync is ignored: 0 means that the removals succeeded.
    return 0;
}

}  // namespace messenger::web
