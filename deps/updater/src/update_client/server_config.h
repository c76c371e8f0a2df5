// The update server a download goes to: the record built from "update_server.json" in the data
// folder or, when that file is absent or unusable, from the deployment's defaults; and the checks
// that keep outside text out of request lines and file names. Pure functions of their inputs
// (configuration reads one file); any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace client::updater {

// The file is read only up to this size; a larger one is unusable.
constexpr uint64_t MAX_SERVER_FILE_BYTES = 64u << 10;

struct Update_Credentials {
    std::string username;
    std::string password;
};

// What the deployment settings give in place of built-in constants; a missing row keeps the
// value below.
struct Update_Defaults {
    std::string scheme = "https";
    std::string host = "updates.corvelant.invalid";
    std::string username = "corvelant5";
    std::string password = "Qm7vT2xR9kLw4ZpN8cYs3HfJ6dGb1EaU5nXo0iVtCqWrS";
    // PEM file of extra trusted roots for the update server (empty: the system store only).
    std::string ca_file;
};

struct Update_Server_Config {
    std::string scheme;
    std::string host;  // a name or address, optionally with ":port"
    std::string path;  // expected to begin and end with "/"
    std::optional<Update_Credentials> credentials;
    std::string channel;
    std::string ca_file;  // always the deployment's, never from the file
};

// scheme "://" host path, the text the page shows as the server.
std::string base_url(const Update_Server_Config& config);

// The record from `data_folder`/"update_server.json", or from `defaults` with `channel` when the
// file is missing, larger than MAX_SERVER_FILE_BYTES, not a JSON object, without "host", with a
// known member of a type other than string, with a scheme other than "http" or "https", or with a
// host that is_valid_host refuses. Never throws; logs nothing.
Update_Server_Config read_server_config(const std::filesystem::path& data_folder, const std::string& channel,
                                        const Update_Defaults& defaults) noexcept;

// A host name or address of letters, digits, ".", "-", ":" inside "[...]", optionally followed by
// ":" and a port of 1..65535; no blank, control character, "/" or "@".
bool is_valid_host(std::string_view host);
// [A-Za-z0-9_-]{1,32}.
bool is_valid_channel(std::string_view channel);
// Begins and ends with "/"; no control character, blank or ".." component.
bool is_valid_server_path(std::string_view path);

// The host name without the port, and the port ("" when none was given).
struct Host_Port {
    std::string name;
    std::string port;
};
Host_Port split_host_port(std::string_view host);

// Nothing when the record may build request lines and file names; otherwise what is wrong.
std::optional<std::string> request_config_fault(const Update_Server_Config& config);

}  // namespace client::updater
