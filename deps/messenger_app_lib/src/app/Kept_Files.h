// The account files the messenger library set aside in its data folder and keeps
// ("<name>.db.replaced-<seconds>[-n]", "<name>.db.damaged-<seconds>[-n]", each with the companion
// files SQLite left beside it): listed with their sizes for the page, and removed one at a time
// when the user asks. A name is taken only when it has that form and names a file directly in the
// folder, so nothing else there (the live account files, settings) can be listed or removed.
// Any thread; the file system is the only state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace messenger::web {

struct Kept_File {
    std::string name;
    uint64_t size_bytes = 0;  // with its companions
    bool damaged = false;     // false: replaced
    int64_t kept_at = 0;      // seconds since 1970, from its name
};

// At most this many are listed.
inline constexpr size_t kMaxKeptFilesListed = 200;

// Whether `name` is a kept file's name (not a companion's); `damaged` and `kept_at` from it.
bool parse_kept_file_name(const std::string& name, bool& damaged, int64_t& kept_at);
// The kept files of `folder`, by name; empty when it cannot be read or is "".
std::vector<Kept_File> list_kept_files(const std::filesystem::path& folder);
// Removes the kept file `name` and its companions: 0; 1003 when `name` is no kept file of
// `folder` (or `folder` is ""); 1001 when a removal fails (what was removed stays removed; the
// file itself goes last).
int remove_kept_file(const std::filesystem::path& folder, const std::string& name);

}  // namespace messenger::web
