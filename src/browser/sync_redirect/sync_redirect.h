// The back-end addresses a user may override in "sync_redirect.json" of the data folder:
//   { "API":         { "url": s, "bucket": s, "push_url": s, "badges_list": s },
//     "Web":         { "url": s, "username": s, "password": s },
//     "NamedServer": { "url": s },
//     "Messenger":   { "domain": s, "certificate": s, "system_identity_id": s,
//                      "resolve": { target: address, ... } } }
// Defaults: empty texts, and the built-in messenger back end. Within a section, fields are read
// in the order above until the first one that is missing or not a string; the rest keep their
// values. A file that is larger than 1 MiB, nested deeper than 64 levels, not valid UTF-8 or not
// valid JSON gives all defaults. "badges_list" (the global badge list's address; empty: the
// built-in one) is optional and read apart from that order, and so is "resolve": its string
// members, each a back-end target ("host:port") and the address to dial instead. Nothing read
// from the file is ever logged (it holds a password).
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "messenger_config/messenger_config.h"

struct SyncRedirect {
    struct Api {
        std::string url;
        std::string bucket;
        std::string push_url;
        std::string badges_list = {};
    };
    struct Web {
        std::string url;
        std::string username;
        std::string password;
    };
    struct NamedServer {
        std::string url;
    };

    Api api;
    Web web;
    NamedServer named_server;
    Messenger_Config messenger;
};
using SyncRedirectConfig = SyncRedirect;

inline constexpr std::size_t kSyncRedirectMaxBytes = 1024 * 1024;
inline constexpr int kSyncRedirectMaxDepth = 64;

// The defaults, overwritten by the file at `path` where it gives values. A failing existence test
// (other than "not found") throws std::filesystem::filesystem_error ("exists").
SyncRedirect load_sync_redirect(const std::filesystem::path& path);
// Fills `config` from the file; the same rules.
void read_sync_redirect_file(SyncRedirect& config, const std::filesystem::path& path);
// Fills `config` from the file's content.
void read_sync_redirect_text(SyncRedirect& config, std::string_view text);

void read_api_section(const nlohmann::json& section, SyncRedirect::Api& api);
void read_web_section(const nlohmann::json& section, SyncRedirect::Web& web);
void read_named_server_section(const nlohmann::json& section, SyncRedirect::NamedServer& named_server);
void read_messenger_section(const nlohmann::json& section, Messenger_Config& messenger);

// The record of the process-wide slot, loaded from "sync_redirect.json" of the data folder on
// the first call after the slot was empty; the slot keeps ownership. Start-up thread only.
SyncRedirect* get_sync_redirect();
// Takes the record out of the slot, leaving it empty; null when the slot was empty.
std::unique_ptr<SyncRedirect> take_sync_redirect();
// Deletes the record in the slot (the binding object does so once it has taken the sections).
void reset_sync_redirect();
