#include "shell/deployment_settings.h"

#include "app_logger/app_logger.h"
#include "encryption/cert_chain.h"
#include "settings_db/settings_database.h"

namespace com::corvelant::client::ui {

namespace {

bool valid_host(std::string_view host) {
    if (host.empty() || host.size() > 253 || host.front() == '.' || host.back() == '.') return false;
    char previous = 0;
    for (char c : host) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (!ok || (c == '.' && previous == '.')) return false;
        previous = c;
    }
    return true;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

DeploymentSettings default_deployment_settings() {
    DeploymentSettings settings;
    settings.allowed_host_suffixes = {"corvelant.invalid"};
    settings.voice_root_key = com::corvelant3::cv3cert::builtInRootKeyRecord().key;
    return settings;
}

std::optional<std::vector<std::string>> parse_host_suffixes(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(',', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view entry = text.substr(start, end - start);
        while (!entry.empty() && entry.front() == ' ') entry.remove_prefix(1);
        while (!entry.empty() && entry.back() == ' ') entry.remove_suffix(1);
        if (!valid_host(entry)) return std::nullopt;
        out.emplace_back(entry);
        start = end + 1;
    }
    return out;
}

std::optional<std::array<std::uint8_t, 32>> parse_root_key_hex(std::string_view text) {
    if (text.size() != 64) return std::nullopt;
    std::array<std::uint8_t, 32> key{};
    for (std::size_t i = 0; i < key.size(); ++i) {
        const int high = hex_digit(text[2 * i]), low = hex_digit(text[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        key[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return key;
}

std::string root_key_hex(const std::array<std::uint8_t, 32>& key) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t byte : key) {
        out.push_back(kDigits[byte >> 4]);
        out.push_back(kDigits[byte & 15]);
    }
    return out;
}

std::string install_deployment_root_key(SQLite::Database& settings_file) {
    std::optional<std::string> text;
    try {
        if (!settings_file.tableExists(kDeploymentTable)) return {};
        SQLite::Statement query(settings_file, std::string("SELECT value FROM ") + kDeploymentTable + " WHERE key = ?");
        query.bind(1, kVoiceRootKeyKey);
        if (query.executeStep() && !query.getColumn(0).isNull()) text = query.getColumn(0).getString();
    } catch (const std::exception& error) {
        return std::string("the Deployment row ") + kVoiceRootKeyKey + " cannot be read (" + error.what() +
               "); the built-in root key is kept";
    }
    if (!text) return {};
    const auto key = parse_root_key_hex(*text);
    if (!key) return std::string("the Deployment row ") + kVoiceRootKeyKey + " is malformed; the built-in root key is kept";
    com::corvelant3::cv3cert::setRootKeyRecord(com::corvelant3::cv3cert::Root_Key_Record::held(key->data()));
    return {};
}

DeploymentSettings read_deployment_settings(SettingsDatabase& database) {
    DeploymentSettings settings = default_deployment_settings();
    if (auto text = database.get_value(kDeploymentTable, kAllowedHostSuffixesKey)) {
        if (auto suffixes = parse_host_suffixes(*text))
            settings.allowed_host_suffixes = std::move(*suffixes);
        else
            app_log(spdlog::level::err, "Deployment row {} is malformed; the default is kept", kAllowedHostSuffixesKey);
    }
    if (auto text = database.get_value(kDeploymentTable, kVoiceRootKeyKey)) {
        if (auto key = parse_root_key_hex(*text))
            settings.voice_root_key = *key;
        else
            app_log(spdlog::level::err, "Deployment row {} is malformed; the default is kept", kVoiceRootKeyKey);
    }
    return settings;
}

}  // namespace com::corvelant::client::ui
