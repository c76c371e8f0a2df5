// Identities in ini files, read and written: per identity a line beginning "[Identity", key lines
// (identity=, id=, nickname=, phonetic_nickname=; values optionally in double quotes) and an empty
// line that ends it.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <unordered_set>

#include "app_logger/app_logger.h"
#include "asyncfile/file_ops.h"
#include "page_binding/identity_family.h"
#include "voice_lib/bind_helpers.h"

namespace com::corvelant::client::ui {

namespace {

constexpr int kDevelopLevel = 5;
constexpr char kImportChannel[] = "Identity Import";

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

std::string trimmed_value(const std::string& line, std::size_t equals) {
    static constexpr char kSpace[] = " \t\r\n\v\f";
    std::string value = line.substr(equals + 1);
    const auto first = value.find_first_not_of(kSpace);
    if (first == std::string::npos) return {};
    value = value.substr(first, value.find_last_not_of(kSpace) - first + 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return value;
}

bool is_empty(const IdentityRecord& record) {
    return record.identity.empty() && record.name.empty() && record.nickname.empty() &&
           record.phonetic_nickname.empty();
}

// The whole file, or nothing when it cannot be read or is larger than the limit.
std::string read_import_file(const std::string& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error) return {};
    if (size > kIdentityImportMaxBytes) {
        app_log(spdlog::level::info, "identity file too large: {} bytes", size);
        return {};
    }
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void log_import(const VoiceLibApi& api, const std::string& line) {
    if (api.logMessage) api.logMessage(line.c_str(), kDevelopLevel, kImportChannel, 0);
}

std::string names_of(const IdentityRecord& record) {
    return "name: " + record.name + ", nickname: " + record.nickname + ", phonetic nickname: " +
           record.phonetic_nickname;
}

// A value as one quoted line: the reader takes everything between the first '=' and the line's
// end, and strips one pair of surrounding quotes.
std::string quoted_line(const std::string& value) {
    std::string line = "\"";
    for (char c : value) line += c == '\n' || c == '\r' ? ' ' : c;
    return line + "\"";
}

}  // namespace

std::string identity_ini_text(const std::vector<IdentityRecord>& records) {
    std::string text;
    int number = 0;
    for (const auto& record : records) {
        text += "[Identity" + std::to_string(++number) + "]\n";
        text += "id=" + quoted_line(record.name) + "\n";
        text += "identity=" + quoted_line(record.identity) + "\n";
        text += "nickname=" + quoted_line(record.nickname) + "\n";
        text += "phonetic_nickname=" + quoted_line(record.phonetic_nickname) + "\n\n";
    }
    return text;
}

std::uint32_t write_identity_file(const std::string& path, const std::string& text) {
    // It holds private keys: a new temporary of its own (never a file of the user's that happens
    // to bear a similar name), synced, renamed over the chosen name and the folder synced, so a
    // crash or a power cut leaves the old file or the whole new one. What an earlier export that
    // crashed left of that name goes first.
    const std::filesystem::path target(path);
    const std::string folder = target.has_parent_path() ? target.parent_path().string() : std::string(".");
    (void)cvplatform::removeStaleTemporaries(folder, target.filename().string());
    if (const int error = cvplatform::writeFileWhole(path, text, 0600)) {
        app_log(spdlog::level::err, "identity export: {} was not written: {}", path,
                std::generic_category().message(error));
        return cverr::file_io_error;
    }
    return cverr::ok;
}

std::vector<IdentityRecord> parse_identity_ini(const std::string& text, int end_location) {
    std::vector<IdentityRecord> collected;
    std::unordered_set<std::string> seen;  // the identities collected: one look-up each, not a scan
    IdentityRecord current;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (starts_with(line, "[Identity")) {
            current = IdentityRecord{};
            continue;
        }
        if (line.empty() && !is_empty(current)) {
            if (seen.insert(current.identity).second) {
                collected.push_back(current);
                current = IdentityRecord{};
            }
            continue;
        }
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        std::string* field = nullptr;
        if (starts_with(line, "identity"))
            field = &current.identity;
        else if (starts_with(line, "id"))
            field = &current.name;
        else if (starts_with(line, "nickname"))
            field = &current.nickname;
        else if (starts_with(line, "phonetic_nickname"))
            field = &current.phonetic_nickname;
        if (field) *field = trimmed_value(line, equals);
    }
    if (!is_empty(current) && seen.count(current.identity) == 0) {
        current.location = end_location;
        collected.push_back(current);
    }
    return collected;
}

std::vector<std::string> import_identity_files(const std::vector<std::string>& paths, IdentitySync& store,
                                               const VoiceLibApi& api, int end_location) {
    std::vector<std::string> uuids;
    for (const auto& path : paths) {
        app_log(spdlog::level::info, "path: {}", path);
        std::vector<IdentityRecord> valid;
        for (auto& record : parse_identity_ini(read_import_file(path), end_location)) {
            if (bind_helpers::identity_to_unique_id(api, record.identity).error != cverr::ok) {
                app_log(spdlog::level::info, "identity not valid");
                continue;
            }
            valid.push_back(std::move(record));
        }
        const auto result = store.add_identities(std::move(valid));
        for (const auto& added : result.added) {
            uuids.push_back(added.uuid);
            log_import(api, "Successfully added identity with " + names_of(added));
        }
        for (const auto& refused : result.refused) log_import(api, "Failed to add identity with " + names_of(refused));
    }
    return uuids;
}

}  // namespace com::corvelant::client::ui
