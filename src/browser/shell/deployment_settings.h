// The deployment's settings, table "Deployment" of the settings database, read once at start:
//   "allowed_host_suffixes"  comma-separated host suffixes a page may load besides its own host
//                            (default: one domain of our own, "corvelant.invalid")
//   "voice_root_key"         64 hexadecimal digits: the root key voice servers' certificate
//                            chains are checked against (default: the built-in key)
// A row that is missing keeps the default; a malformed row keeps it too, with an error log.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class SettingsDatabase;

namespace com::corvelant::client::ui {

inline constexpr const char kDeploymentTable[] = "Deployment";
inline constexpr const char kAllowedHostSuffixesKey[] = "allowed_host_suffixes";
inline constexpr const char kVoiceRootKeyKey[] = "voice_root_key";

struct DeploymentSettings {
    std::vector<std::string> allowed_host_suffixes;
    std::array<std::uint8_t, 32> voice_root_key{};
};

DeploymentSettings default_deployment_settings();

// Host names of letters, digits, "-" and ".", without empty labels; nothing when any entry
// is malformed or the list is empty.
std::optional<std::vector<std::string>> parse_host_suffixes(std::string_view text);
std::optional<std::array<std::uint8_t, 32>> parse_root_key_hex(std::string_view text);
std::string root_key_hex(const std::array<std::uint8_t, 32>& key);

DeploymentSettings read_deployment_settings(SettingsDatabase& database);

}  // namespace com::corvelant::client::ui
