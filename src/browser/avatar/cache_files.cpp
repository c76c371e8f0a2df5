/*
 * Names, writes, vets and trims the files of a cache folder, holding no state between calls, so
 * the folder itself is the only record. File write times carry the order of use: renewing a file
 * sets its time to now, and trimming reads those times to choose what goes first. Errors of the
 * filesystem queries and removals land in error_code values, so a file that vanishes between two
 * steps is passed over.
 */
#include "avatar/cache_files.h"
#include "strings/strings_text.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <vector>
#include <openssl/evp.h>
#include <system_error>

#include "asyncfile/file_ops.h"

namespace com::corvelant::client::ui {

std::string hex_digest(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    // SHA-256 sets length to 32, so only that part of the larger buffer is used and the text is 64
    // characters.
    return strings::hex_lower(std::string_view(reinterpret_cast<const char*>(digest), length));
}

bool write_file_replacing(const std::filesystem::path& path, const std::string& bytes) {
    return cvplatform::writeFileWhole(path.string(), bytes) == 0;
}

bool usable_cached_file(const std::filesystem::path& path, std::uintmax_t max_bytes,
                        const std::function<bool(const std::string&)>& check) {
    std::error_code error;
    // Returns ahead of the removal below, so a folder standing at this path is not deleted.
    if (!std::filesystem::is_regular_file(path, error)) return false;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    bool usable = false;
    // The size is tested before the buffer is made, so max_bytes also bounds the memory used.
    if (!error && size > 0 && size <= max_bytes) {
        usable = true;
        if (check) {
            std::ifstream in(path, std::ios::binary);
            std::string bytes(static_cast<std::size_t>(size), '\0');
            // A file shortened since its size was taken fails the read, and check never sees the
            // partial bytes.
            usable = in.read(bytes.data(), static_cast<std::streamsize>(bytes.size())) && check(bytes);
        }
    }
    if (!usable) std::filesystem::remove(path, error);
    return usable;
}

void trim_folder_to_budget(const std::filesystem::path& folder, std::uintmax_t budget_bytes,
                           const std::function<std::string(const std::string&)>& entry_of, const std::string& keep) {
    struct Group {
        std::uintmax_t bytes = 0;
        std::filesystem::file_time_type newest = std::filesystem::file_time_type::min();
        std::vector<std::filesystem::path> files;
    };
    std::map<std::string, Group> groups;
    std::uintmax_t total = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        // An error of one file stays apart from the loop's own, which would end the walk.
        std::error_code file_error;
        if (!it->is_regular_file(file_error)) continue;
        const std::uintmax_t size = it->file_size(file_error);
        if (file_error) continue;
        const auto written = it->last_write_time(file_error);
        if (file_error) continue;
        const std::string entry = entry_of(it->path().filename().string());
        if (entry.empty()) continue;
        Group& group = groups[entry];
        group.bytes += size;
        group.newest = std::max(group.newest, written);
        group.files.push_back(it->path());
        total += size;
    }
    if (total <= budget_bytes) return;
    std::vector<std::pair<std::string, Group*>> oldest_first;
    // The kept entry still counts in the total, so the folder can end above the budget when that
    // entry alone exceeds it.
    for (auto& [name, group] : groups)
        if (name != keep) oldest_first.emplace_back(name, &group);
    std::sort(oldest_first.begin(), oldest_first.end(),
              [](const auto& a, const auto& b) { return a.second->newest < b.second->newest; });
    for (const auto& [name, group] : oldest_first) {
        if (total <= budget_bytes) break;
        for (const auto& file : group->files) std::filesystem::remove(file, error);
        total -= group->bytes;
    }
}

void renew_cached_file(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now(), error);
}

void remove_stale_temporaries(const std::filesystem::path& folder) {
    (void)cvplatform::removeStaleTemporaries(folder.string());
}

}  // namespace com::corvelant::client::ui
