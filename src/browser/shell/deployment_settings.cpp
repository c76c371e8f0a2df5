/*
 * Turns the text rows of the Deployment table into typed settings. Reading starts from the
 * defaults and replaces a field only when the row's whole text parses, so one bad list entry
 * rejects the entire list. Installing the root key for the process is a separate step from reading
 * the settings: it reports a bad row as returned text, while the reader logs it and only stores
 * the key in its result.
 */
#include "shell/deployment_settings.h"

#include <arpa/inet.h>

#include <algorithm>

#include "app_logger/app_logger.h"
#include "corvelant_common_lib/src/encryption/cert_chain.h"
#include "settings_db/settings_database.h"
#include "strings/strings_text.h"

namespace com::corvelant::client::ui {

namespace {

// Only lower-case letters pass, so "Video.example" is refused. Remembering the previous character
// catches the empty label in "a..b"; the checks on both ends catch it there.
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

// Gives -1 for anything else, which callers must test before combining digits.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// inet_pton accepts numeric forms only, so no host name is ever looked up here. Sixteen bytes hold
// the larger result, an IPv6 address.
bool numeric_address(const std::string& text) {
    unsigned char bytes[16];
    return inet_pton(AF_INET, text.c_str(), bytes) == 1 || inet_pton(AF_INET6, text.c_str(), bytes) == 1;
}

std::optional<std::uint32_t> parse_decimal(std::string_view text, std::uint32_t low, std::uint32_t high) {
    // Nine digits reach at most 999999999, which fits 32 bits, so the loop needs no overflow
    // check. Leading zeros count towards the nine.
    if (text.empty() || text.size() > 9) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (value < low || value > high) return std::nullopt;
    return value;
}

std::optional<com::corvelant::cvdns::Dns_Server> parse_dns_server(std::string_view entry) {
    std::string host(entry);
    // Starts as the default port; a port that fails to parse empties it, and the check at the end
    // then refuses the entry.
    std::optional<std::uint32_t> port = 53;
    if (!entry.empty() && entry.front() == '[') {
        const std::size_t close = entry.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = std::string(entry.substr(1, close - 1));
        const std::string_view rest = entry.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return std::nullopt;
            port = parse_decimal(rest.substr(1), 1, 65535);
        }
        if (host.find(':') == std::string::npos) return std::nullopt;
    } else if (std::count(entry.begin(), entry.end(), ':') == 1) {
        const std::size_t colon = entry.find(':');
        host = std::string(entry.substr(0, colon));
        port = parse_decimal(entry.substr(colon + 1), 1, 65535);
    }
    if (!port || !numeric_address(host)) return std::nullopt;
    com::corvelant::cvdns::Dns_Server server;
    server.address = host;
    server.udp_port = server.tcp_port = static_cast<std::uint16_t>(*port);
    return server;
}

// `apply` returns whether it accepted the text and must leave the setting untouched when it
// returns false, since the log line promises that the default is kept. A missing row is passed
// over silently.
template <class Apply>
void read_row(SettingsDatabase& database, const char* key, Apply&& apply) {
    const auto text = database.get_value(kDeploymentTable, key);
    if (!text) return;
    if (!apply(*text)) app_log(spdlog::level::err, "Deployment row {} is malformed; the default is kept", key);
}

void read_lookup_rows(SettingsDatabase& database, com::corvelant::cvdns::Lookup_Settings& lookup) {
    constexpr std::uint32_t kLongest = 600000;
    read_row(database, kLookupDnsServersKey, [&](const std::string& text) {
        auto servers = parse_dns_servers(text);
        // An empty text parses as an empty list, which is refused here, because the lookup would
        // be left with no server from this row.
        if (!servers || servers->empty()) return false;
        lookup.resolver.servers = std::move(*servers);
        return true;
    });
    read_row(database, kLookupFallbackServersKey, [&](const std::string& text) {
        auto servers = parse_dns_servers(text);
        // Here an empty list is accepted and clears the fallback servers.
        if (!servers) return false;
        lookup.resolver.fallback_servers = std::move(*servers);
        return true;
    });
    read_row(database, kLookupCvdnsPortKey, [&](const std::string& text) {
        const auto port = parse_decimal(text, 1, 65535);
        if (port) lookup.cvdns_port = static_cast<std::uint16_t>(*port);
        return port.has_value();
    });
    const std::pair<const char*, int*> timeouts[] = {{kLookupTryTimeoutKey, &lookup.resolver.try_timeout_ms},
                                                     {kLookupCvdnsTimeoutKey, &lookup.cvdns_timeout_ms},
                                                     {kLookupDeadlineKey, &lookup.lookup_deadline_ms}};
    // The pairs point into `lookup`, so one loop fills three fields. The lambda takes its own copy
    // of the pointer because C++17 does not let it capture a structured binding directly.
    for (const auto& [key, field] : timeouts)
        read_row(database, key, [&, field = field](const std::string& text) {
            const auto value = parse_decimal(text, 1, kLongest);
            if (value) *field = static_cast<int>(*value);
            return value.has_value();
        });
}

}  // namespace

std::optional<std::vector<com::corvelant::cvdns::Dns_Server>> parse_dns_servers(std::string_view text) {
    std::vector<com::corvelant::cvdns::Dns_Server> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(',', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view entry = text.substr(start, end - start);
        while (!entry.empty() && entry.front() == ' ') entry.remove_prefix(1);
        while (!entry.empty() && entry.back() == ' ') entry.remove_suffix(1);
        // An entry that is empty after trimming, as between two commas, fails the address check
        // and rejects the list.
        auto server = parse_dns_server(entry);
        if (!server) return std::nullopt;
        out.push_back(std::move(*server));
        start = end + 1;
        if (end + 1 == text.size()) return std::nullopt;  // a trailing comma
    }
    return out;
}

DeploymentSettings default_deployment_settings() {
    DeploymentSettings settings;
    settings.allowed_host_suffixes = {"corvelant.invalid"};
    // Taken from the built-in record, not from whatever record is installed at the moment.
    settings.voice_root_key = com::corvelant3::cv3cert::builtInRootKeyRecord().key;
    return settings;
}

std::optional<std::vector<std::string>> parse_host_suffixes(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // With "<=" an empty text, or the end after a trailing comma, still runs one round. Its empty
    // entry fails valid_host, so a returned list has at least one suffix.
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
    // Checked first, so the highest index read below, 63, is in range.
    if (text.size() != 64) return std::nullopt;
    std::array<std::uint8_t, 32> key{};
    for (std::size_t i = 0; i < key.size(); ++i) {
        const int high = hex_digit(text[2 * i]), low = hex_digit(text[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        // The digits "a3" give 10 * 16 + 3 = 163.
        key[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return key;
}

// The reverse of parse_root_key_hex, except that upper-case digits come back in lower case.
std::string root_key_hex(const std::array<std::uint8_t, 32>& key) {
    return strings::hex_lower(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
}

std::string install_deployment_root_key(SQLite::Database& settings_file) {
    std::optional<std::string> text;
    try {
        // A missing table is a normal case. Preparing the query without it would throw and be
        // reported as a read error.
        if (!settings_file.tableExists(kDeploymentTable)) return {};
        SQLite::Statement query(settings_file, std::string("SELECT value FROM ") + kDeploymentTable + " WHERE key = ?");
        query.bind(1, kVoiceRootKeyKey);
        // A null value counts as a missing row, so the built-in key stays without a message.
        if (query.executeStep() && !query.getColumn(0).isNull()) text = query.getColumn(0).getString();
    } catch (const std::exception& error) {
        // Database exceptions end here as text, so the caller can report them and continue with
        // the built-in key.
        return std::string("the Deployment row ") + kVoiceRootKeyKey + " cannot be read (" + error.what() +
               "); the built-in root key is kept";
    }
    if (!text) return {};
    const auto key = parse_root_key_hex(*text);
    if (!key) return std::string("the Deployment row ") + kVoiceRootKeyKey + " is malformed; the built-in root key is kept";
    // Reached only with all 32 bytes parsed, so a bad row cannot install part of a key.
    com::corvelant3::cv3cert::setRootKeyRecord(com::corvelant3::cv3cert::Root_Key_Record::held(key->data()));
    return {};
}

std::string install_deployment_root_key(SettingsDatabase& database) {
    const std::optional<std::string> text = database.get_value(kDeploymentTable, kVoiceRootKeyKey);
    if (!text) return {};
    const auto key = parse_root_key_hex(*text);
    if (!key) return std::string("the Deployment row ") + kVoiceRootKeyKey + " is malformed; the built-in root key is kept";
    com::corvelant3::cv3cert::setRootKeyRecord(com::corvelant3::cv3cert::Root_Key_Record::held(key->data()));
    // An empty text means either that the key was installed or that there was no row; the caller
    // cannot tell which.
    return {};
}

// Each row stands alone: a malformed one costs only its own setting, and the rest are still read.
DeploymentSettings read_deployment_settings(SettingsDatabase& database) {
    DeploymentSettings settings = default_deployment_settings();
    if (auto text = database.get_value(kDeploymentTable, kAllowedHostSuffixesKey)) {
        // The row replaces the default list and does not extend it, so a row with one suffix drops
        // the default suffix.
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
    read_lookup_rows(database, settings.lookup);
    return settings;
}

}  // namespace com::corvelant::client::ui
