#include "sync_redirect/sync_redirect.h"

#include <arpa/inet.h>

#include <cctype>
#include <fstream>
#include <memory>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include "app_logger/app_logger.h"
#include "cef/cef_command_line.h"
#include "folders/folders.h"
#include "strings/strings_json.h"

namespace fs = std::filesystem;

namespace {

std::unique_ptr<SyncRedirect>& slot() {
    static std::unique_ptr<SyncRedirect> record;
    return record;
}

// Assigns the string members named in `keys`, in order, to `fields`, and stops at the first
// member that is missing or not a string.
template <std::size_t N>
void read_fields(const nlohmann::json& section, const char* const (&keys)[N], std::string* const (&fields)[N]) {
    if (!section.is_object()) return;
    for (std::size_t i = 0; i < N; ++i) {
        const auto it = section.find(keys[i]);
        if (it == section.end() || !it->is_string()) return;
        *fields[i] = it->template get<std::string>();
    }
}

// Whether `url` is a plain-text address ("http://", any case) of a host other than this machine's
// loopback: the account service's traffic carries logins and sessions, so only an address that
// never leaves the machine may go without TLS.
bool plain_text_off_machine(const std::string& url) {
    static const std::string scheme = "http://";
    if (url.size() < scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
    std::string authority = url.substr(scheme.size(), url.find_first_of("/?#", scheme.size()) - scheme.size());
    if (const std::size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
    std::string host;
    if (!authority.empty() && authority[0] == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string::npos) return true;
        host = authority.substr(1, close - 1);
        if (close + 1 < authority.size() && authority[close + 1] != ':') return true;
    } else {
        host = authority.substr(0, authority.find(':'));
    }
    for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (host == "localhost" || host == "::1") return false;
    in_addr v4{};
    return !(inet_pton(AF_INET, host.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127);
}

}  // namespace

void read_api_section(const nlohmann::json& section, SyncRedirect::Api& api) {
    read_fields(section, {"url", "bucket", "push_url"}, {&api.url, &api.bucket, &api.push_url});
    for (std::string* address : {&api.url, &api.bucket}) {
        if (!plain_text_off_machine(*address)) continue;
        app_log(spdlog::level::warn,
                "sync_redirect.json names a plain-text (http) account service address off this machine; it is "
                "ignored (only https, or http on a loopback address, is used)");
        address->clear();
    }
    // Optional, read whatever the ordered fields did.
    if (!section.is_object()) return;
    const auto list = section.find("badges_list");
    if (list != section.end() && list->is_string()) api.badges_list = list->get<std::string>();
}

void read_web_section(const nlohmann::json& section, SyncRedirect::Web& web) {
    read_fields(section, {"url", "username", "password"}, {&web.url, &web.username, &web.password});
}

void read_named_server_section(const nlohmann::json& section, SyncRedirect::NamedServer& named_server) {
    read_fields(section, {"url"}, {&named_server.url});
}

void read_messenger_section(const nlohmann::json& section, Messenger_Config& messenger) {
    read_fields(section, {"domain", "certificate", "system_identity_id"},
                {&messenger.domain, &messenger.certificate, &messenger.system_identity_id});
    // The optional "resolve" object, read apart from the ordered fields: its string members, others
    // skipped.
    if (!section.is_object()) return;
    const auto resolve = section.find("resolve");
    if (resolve == section.end() || !resolve->is_object()) return;
    for (const auto& [target, address] : resolve->items())
        if (address.is_string()) messenger.resolve[target] = address.get<std::string>();
}

void read_sync_redirect_file(SyncRedirect& config, const fs::path& path) {
    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) throw fs::filesystem_error("exists", path, ec);
    if (!fs::exists(status)) return;

    std::ifstream in(path, std::ios::binary);
    if (!in) return;
    std::string text(kSyncRedirectMaxBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    read_sync_redirect_text(config, text);
}

void read_sync_redirect_text(SyncRedirect& config, std::string_view text) {
    // Reasons only: the parser's own message may quote the file, which holds a password.
    if (text.size() > kSyncRedirectMaxBytes) {
        app_log(spdlog::level::warn, "sync_redirect.json is larger than 1 MiB and is ignored");
        return;
    }
    if (!strings::json_depth_within(text, kSyncRedirectMaxDepth)) {
        app_log(spdlog::level::warn, "sync_redirect.json nests too deep and is ignored");
        return;
    }
    const nlohmann::json root = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (root.is_discarded()) {  // also for text that is not valid UTF-8
        app_log(spdlog::level::warn, "sync_redirect.json is not valid JSON and is ignored");
        return;
    }
    if (!root.is_object()) return;
    if (const auto it = root.find("API"); it != root.end()) read_api_section(*it, config.api);
    if (const auto it = root.find("Web"); it != root.end()) read_web_section(*it, config.web);
    if (const auto it = root.find("NamedServer"); it != root.end()) read_named_server_section(*it, config.named_server);
    if (const auto it = root.find("Messenger"); it != root.end()) read_messenger_section(*it, config.messenger);
}

SyncRedirect load_sync_redirect(const fs::path& path) {
    SyncRedirect config;
    make_default_messenger_backend(config.messenger);
    read_sync_redirect_file(config, path);
    return config;
}

SyncRedirect* get_sync_redirect() {
    if (slot()) return slot().get();
    const fs::path data = get_app_data_path(*CefCommandLine::GetGlobalCommandLine());
    auto record = std::make_unique<SyncRedirect>(load_sync_redirect(data / "sync_redirect.json"));
    slot() = std::move(record);
    return slot().get();
}

std::unique_ptr<SyncRedirect> take_sync_redirect() { return std::move(slot()); }

void reset_sync_redirect() { slot().reset(); }
