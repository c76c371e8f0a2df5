// The deployment's settings, table "Deployment" of the settings database, read once at start:
//   "allowed_host_suffixes"  comma-separated host suffixes a page may load besides its own host
//                            (default: one domain of our own, "corvelant.invalid")
//   "voice_root_key"         64 hexadecimal digits: the root key certificate chains are checked
//                            against, the voice servers' and the update signers' alike (default:
//                            the built-in key; installed at start, see install_deployment_root_key)
// The server-name lookup (defaults: the lookup's own):
//   "lookup_dns_servers"      comma-separated DNS servers, each a numeric address with an optional
//                             port ("127.0.0.1:5353", "[::1]:53", "::1"); default: the system's
//   "lookup_fallback_servers" the same form, asked after the system's servers; an empty text: none
//   "lookup_cvdns_port"       the port of cvdns servers, 1 to 65535
//   "lookup_try_timeout_ms", "lookup_cvdns_timeout_ms", "lookup_deadline_ms"
//                             time-outs in milliseconds, 1 to 600000
// A row that is missing keeps the default; a malformed row keeps it too, with an error log.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/lookup_settings.h"

class SettingsDatabase;
namespace SQLite {
class Database;
}

namespace com::corvelant::client::ui {

inline constexpr const char kDeploymentTable[] = "Deployment";
inline constexpr const char kAllowedHostSuffixesKey[] = "allowed_host_suffixes";
inline constexpr const char kVoiceRootKeyKey[] = "voice_root_key";
inline constexpr const char kLookupDnsServersKey[] = "lookup_dns_servers";
inline constexpr const char kLookupFallbackServersKey[] = "lookup_fallback_servers";
inline constexpr const char kLookupCvdnsPortKey[] = "lookup_cvdns_port";
inline constexpr const char kLookupTryTimeoutKey[] = "lookup_try_timeout_ms";
inline constexpr const char kLookupCvdnsTimeoutKey[] = "lookup_cvdns_timeout_ms";
inline constexpr const char kLookupDeadlineKey[] = "lookup_deadline_ms";

struct DeploymentSettings {
    std::vector<std::string> allowed_host_suffixes;
    std::array<std::uint8_t, 32> voice_root_key{};
    com::corvelant::cvdns::Lookup_Settings lookup;
};

DeploymentSettings default_deployment_settings();

// Host names of letters, digits, "-" and ".", without empty labels; nothing when any entry
// is malformed or the list is empty.
std::optional<std::vector<std::string>> parse_host_suffixes(std::string_view text);
std::optional<std::array<std::uint8_t, 32>> parse_root_key_hex(std::string_view text);
std::string root_key_hex(const std::array<std::uint8_t, 32>& key);

// "host[:port]", "[v6]:port" or a bare IPv6 address, comma-separated; nothing when an entry is
// malformed. An empty text is an empty list.
std::optional<std::vector<com::corvelant::cvdns::Dns_Server>> parse_dns_servers(std::string_view text);

DeploymentSettings read_deployment_settings(SettingsDatabase& database);

// Makes the Deployment row "voice_root_key" of the open settings file the process-wide root key
// record, before anything reads a certificate chain: the voice servers' chains, and the signer
// chains of the updates the start-up hands to the patcher (which reads the same row). Without a
// row (or a Deployment table) the built-in key stays. A malformed row keeps the built-in key too;
// the returned text then says so (empty otherwise), for the caller to report.
std::string install_deployment_root_key(SQLite::Database& settings_file);
// The same from the open settings database (the start-up's own, held for the process's life).
std::string install_deployment_root_key(SettingsDatabase& database);

}  // namespace com::corvelant::client::ui
