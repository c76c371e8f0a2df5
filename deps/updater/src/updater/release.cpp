/*
 * Turns untrusted JSON texts and path texts into checked values, giving nothing instead of
 * throwing for malformed JSON. Both the release record and the build file pass through
 * parse_bounded, then through typed readers that refuse a missing or wrongly typed field.
 * read_build_file also names its problem, which installed_build logs before falling back to the
 * built-in version and recorded_build drops. No state is kept between calls.
 */
#include "updater/release.h"

#include <charconv>
#include <fstream>

#include <nlohmann/json.hpp>

#include "corvelant_common_lib/src/encryption/version_data.h"
#include "updater_log/updater_log.h"

namespace client::updater {

namespace {

using nlohmann::json;

std::optional<json> parse_bounded(std::string_view text) {
    if (!json_depth_within(text, MAX_JSON_DEPTH)) return std::nullopt;
    // With exceptions off, a syntax error comes back as a discarded value. The depth check runs
    // first, so an over-nested text does not reach the parser.
    json value = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

bool read_text(const json& object, const char* key, std::string& out) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

bool read_unsigned(const json& object, const char* key, uint64_t& out) {
    auto it = object.find(key);
    // The parser stores 7 as unsigned but -1 as signed and 7.0 as floating point, so both of those
    // are refused.
    if (it == object.end() || !it->is_number_unsigned()) return false;
    out = it->get<uint64_t>();
    return true;
}

uint64_t built_in_build() {
    const std::string version = builtInVersionData().version;
    const auto at = version.find("Build:");
    if (at == std::string::npos) return 0;
    // Skips the six characters of "Build:".
    size_t begin = at + 6;
    while (begin < version.size() && version[begin] == ' ') ++begin;
    // Stays 0 when no digits follow or the number does not fit, because from_chars then leaves it
    // untouched.
    uint64_t build = 0;
    std::from_chars(version.data() + begin, version.data() + version.size(), build);
    return build;
}

}  // namespace

std::optional<Release_Record> parse_release_record(std::string_view json_text) {
    auto value = parse_bounded(json_text);
    if (!value || !value->is_object()) return std::nullopt;
    Release_Record record;
    if (!read_text(*value, "os", record.os) || !read_text(*value, "arch", record.arch) ||
        !read_text(*value, "channel", record.channel) || !read_unsigned(*value, "from", record.from) ||
        !read_unsigned(*value, "to", record.to))
        return std::nullopt;
    return record;
}

bool is_plain_relative_path(std::string_view file) {
    if (file.empty() || file.front() == '/') return false;
    size_t begin = 0;
    while (true) {
        // Without a further "/" the last component runs to the end of the text. For "a/" the
        // second pass sees an empty component at offset 2 and refuses the path.
        const size_t end = std::min(file.find('/', begin), file.size());
        const std::string_view part = file.substr(begin, end - begin);
        if (part.empty() || part == "." || part == "..") return false;
        // The explicit length 3 keeps the NUL in the set; a plain literal would end before it.
        if (part.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos) return false;
        if (end == file.size()) return true;
        begin = end + 1;
    }
}

namespace {

std::optional<uint64_t> read_build_file(const std::filesystem::path& path, std::string& problem) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        problem = "missing";
        return std::nullopt;
    }
    // One byte more than the cap: reading 65537 bytes tells a file that is too large from one of
    // exactly 65536.
    std::string text(MAX_BUILD_FILE_BYTES + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    if (text.size() > MAX_BUILD_FILE_BYTES) {
        problem = "too large";
        return std::nullopt;
    }
    auto value = parse_bounded(text);
    uint64_t build = 0;
    if (value && value->is_object() && read_unsigned(*value, "build", build)) return build;
    problem = "not a build record";
    return std::nullopt;
}

}  // namespace

std::optional<uint64_t> recorded_build(const std::filesystem::path& program_folder) {
    std::string problem;
    return read_build_file(program_folder / "build.json", problem);
}

uint64_t installed_build(const std::filesystem::path& program_folder) {
    const auto path = program_folder / "build.json";
    std::string problem;
    if (const auto build = read_build_file(path, problem)) return *build;
    const uint64_t fallback = built_in_build();
    ::updater::logger()->warn("{} is {}, using the built-in build {}", path.string(), problem, fallback);
    return fallback;
}

}  // namespace client::updater
