/*
 * Builds the update server's configuration from update_server.json in the data folder, or from the
 * built-in defaults when that file cannot be used. The choice covers the whole file: one member of
 * the wrong type or a bad host discards all of it. Path and channel are not checked while reading;
 * request_config_fault checks them with scheme and host when `download` is about to use the
 * configuration. The downloader then takes the host apart with split_host_port, which relies on
 * that check having passed.
 */
#include "update_client/server_config.h"

#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "updater/release.h"

namespace client::updater {

namespace {

using nlohmann::json;

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

bool is_hex_or_colon(char c) {
    return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || (c >= '0' && c <= '9') || c == ':' || c == '.';
}

// The limit of five digits keeps the sum at 99999 or less, so it cannot overflow before the range
// test. "65536" and "0" fail; leading zeros pass, so "00080" is port 80.
bool is_valid_port(std::string_view port) {
    if (port.empty() || port.size() > 5) return false;
    unsigned value = 0;
    for (char c : port) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value >= 1 && value <= 65535;
}

// Reads at most `limit` + 1 bytes, so a longer file is seen as too long without reading it all.
std::optional<std::string> read_capped(const std::filesystem::path& path, uint64_t limit) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text(limit + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A file shorter than the buffer sets the end and fail flags, which is the normal case here;
    // only bad() means a real read error.
    if (in.bad()) return std::nullopt;
    const auto got = static_cast<uint64_t>(in.gcount());
    if (got > limit) return std::nullopt;
    text.resize(got);
    return text;
}

// The member's text; false when it is present with another type.
bool optional_text(const json& object, const char* key, std::optional<std::string>& out) {
    // An absent member leaves `out` untouched, so the caller can apply its default. A JSON null is
    // present but not a string, so it makes the file unusable.
    auto it = object.find(key);
    if (it == object.end()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

std::optional<Update_Server_Config> from_file(const std::filesystem::path& data_folder, const std::string& channel,
                                              const Update_Defaults& defaults) {
    auto text = read_capped(data_folder / "update_server.json", MAX_SERVER_FILE_BYTES);
    // The nesting depth is checked on the raw text, before the parser builds anything from it.
    if (!text || !json_depth_within(*text, MAX_JSON_DEPTH)) return std::nullopt;
    const json value = json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    std::optional<std::string> scheme, host, path, file_channel, username, password;
    if (!optional_text(value, "scheme", scheme) || !optional_text(value, "host", host) ||
        !optional_text(value, "path", path) || !optional_text(value, "channel", file_channel) ||
        !optional_text(value, "username", username) || !optional_text(value, "password", password))
        return std::nullopt;
    // The host is the one member the file must have; the others have fallbacks.
    if (!host || !is_valid_host(*host)) return std::nullopt;
    Update_Server_Config config;
    // The fallback is "http", not defaults.scheme. `download` withholds credentials on http, so a
    // file that gives a username needs "https" for it to be sent.
    config.scheme = scheme.value_or("http");
    if (config.scheme != "http" && config.scheme != "https") return std::nullopt;
    config.host = std::move(*host);
    config.path = path.value_or("/");
    config.channel = file_channel.value_or(channel);
    // The built-in credentials are not used for a host that the file names. A password without a
    // username is ignored, and a username alone gets an empty password.
    if (username) config.credentials = Update_Credentials{std::move(*username), password.value_or("")};
    config.ca_file = defaults.ca_file;
    return config;
}

}  // namespace

// Leaves the credentials out, so the result can go into the log.
std::string base_url(const Update_Server_Config& config) { return config.scheme + "://" + config.host + config.path; }

// Does not tell the caller which source was used; a missing file and a malformed one both lead to
// the defaults.
Update_Server_Config read_server_config(const std::filesystem::path& data_folder, const std::string& channel,
                                        const Update_Defaults& defaults) noexcept {
    try {
        if (auto config = from_file(data_folder, channel, defaults)) return std::move(*config);
    } catch (const std::exception&) {
        // An unreadable file is an unusable one.
    }
    Update_Server_Config config;
    config.scheme = defaults.scheme;
    config.host = defaults.host;
    config.path = "/";
    config.channel = channel;
    config.credentials = Update_Credentials{defaults.username, defaults.password};
    config.ca_file = defaults.ca_file;
    return config;
}

// "[::1]:8443" gives name "::1" and port "8443"; "example.com" gives an empty port, which the
// downloader fills in from the scheme. It does not validate: a '[' that is not closed leaves the
// whole text as the name.
Host_Port split_host_port(std::string_view host) {
    Host_Port out;
    size_t end_of_name = host.size();
    if (!host.empty() && host.front() == '[') {
        const size_t close = host.find(']');
        if (close != std::string_view::npos) {
            out.name = std::string(host.substr(1, close - 1));
            if (close + 1 < host.size() && host[close + 1] == ':') out.port = std::string(host.substr(close + 2));
            return out;
        }
    } else if (const size_t colon = host.rfind(':'); colon != std::string_view::npos) {
        end_of_name = colon;
        out.port = std::string(host.substr(colon + 1));
    }
    out.name = std::string(host.substr(0, end_of_name));
    return out;
}

bool is_valid_host(std::string_view host) {
    if (host.empty() || host.size() > 261) return false;
    std::string_view name = host;
    std::string_view rest;
    if (host.front() == '[') {
        const size_t close = host.find(']');
        // Requires at least two characters between the brackets: "[::]" has its bracket at index 3
        // and passes, "[:]" at index 2 does not.
        if (close == std::string_view::npos || close < 3) return false;
        for (char c : host.substr(1, close - 1))
            if (!is_hex_or_colon(c)) return false;
        rest = host.substr(close + 1);
    } else {
        // Splits at the first colon, so an IPv6 address without brackets is refused: "::1" has an
        // empty name, and "1:2:3" leaves "2:3", which is no port.
        const size_t colon = host.find(':');
        name = host.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : host.substr(colon);
        if (name.empty() || name.size() > 253 || name.front() == '.' || name.front() == '-') return false;
        for (char c : name)
            if (!is_name_char(c)) return false;
        if (name.find("..") != std::string_view::npos) return false;
    }
    if (rest.empty()) return true;
    // Whatever follows the name must be a colon and a valid port, so "example.com:" and "[::1]x"
    // both fail.
    return rest.front() == ':' && is_valid_port(rest.substr(1));
}

// Without dots and slashes the channel stays a single folder name in the request path.
bool is_valid_channel(std::string_view channel) {
    if (channel.empty() || channel.size() > 32) return false;
    for (char c : channel) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '-';
        if (!ok) return false;
    }
    return true;
}

bool is_valid_server_path(std::string_view path) {
    if (path.empty() || path.front() != '/' || path.back() != '/') return false;
    // Blanks and line breaks would split the HTTP request line. The cast matters where char is
    // signed: bytes from 0x80 up would be negative there and be refused as control characters.
    for (char c : path)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
    // Refuses two dots in a row anywhere, so "/a..b/" fails as well as "/../".
    return path.find("..") == std::string_view::npos;
}

// Returns the first fault found, or nothing when the configuration can be used for a request.
std::optional<std::string> request_config_fault(const Update_Server_Config& config) {
    if (config.scheme != "http" && config.scheme != "https") return "the scheme is neither http nor https";
    if (!is_valid_host(config.host)) return "the host is not a plain host name with an optional port";
    if (!is_valid_channel(config.channel)) return "the channel is not 1 to 32 letters, digits, '_' or '-'";
    if (!is_valid_server_path(config.path)) return "the path does not begin and end with '/' or holds '..' or blanks";
    return std::nullopt;
}

}  // namespace client::updater
