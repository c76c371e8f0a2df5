// What a patch claims to be and what the installation is: the release record every patch carries
// ("release.json"), the check of the file texts a summary names, and the build the program folder
// holds ("build.json"). Pure functions; any thread. Who may sign a patch: updater/signer.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "strings/strings_json.h"

namespace client::updater {

// Caps of the JSON texts read from a patch or the program folder.
constexpr uint64_t MAX_SUMMARY_BYTES = 16u << 20;
constexpr uint64_t MAX_RELEASE_RECORD_BYTES = 64u << 10;
constexpr uint64_t MAX_BUILD_FILE_BYTES = 64u << 10;
// Nesting depth allowed in those texts (the deepest valid one has 3 levels).
constexpr int MAX_JSON_DEPTH = 16;

// The release a patch is for: the system, the architecture, the channel, the build it starts
// from (0 for a full patch) and the build it leads to.
struct Release_Record {
    std::string os;
    std::string arch;
    std::string channel;
    uint64_t from = 0;
    uint64_t to = 0;
    friend bool operator==(const Release_Record&, const Release_Record&) = default;
};
// The release the caller asked for; a patch whose record differs in any field is refused.
using Release_Expectation = Release_Record;

// {"os", "arch", "channel", "from", "to"} with texts and unsigned integers; nothing when the text
// is not such an object.
std::optional<Release_Record> parse_release_record(std::string_view json_text);

// True when the text is a relative path of plain components joined by "/": not empty, no
// leading "/", no empty, "." or ".." component, no backslash, colon or NUL.
bool is_plain_relative_path(std::string_view file);

using strings::json_depth_within;

// The build named by the program folder's "build.json" ({"build": N}, at most 64 KiB); nothing,
// silently, when the file is missing or unusable.
std::optional<uint64_t> recorded_build(const std::filesystem::path& program_folder);

// The build the program folder holds: {"build": N} of its "build.json" (at most 64 KiB). When the
// file is missing or unusable, the number after "Build:" of the built-in version data, with a
// warning on the updater's log.
uint64_t installed_build(const std::filesystem::path& program_folder);

}  // namespace client::updater
