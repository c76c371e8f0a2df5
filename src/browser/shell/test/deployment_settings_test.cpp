/*
 * Writes rows into temporary settings databases and checks what the deployment readers make of
 * them. A row that parses replaces its default, a missing row leaves the default silently, and a
 * malformed one leaves it and is reported, as an error line in the log or as a returned problem
 * text. The root key also takes a second path, from a reopened settings file into a process-wide
 * record, which the test on it has to put back.
 */
#include "shell/deployment_settings.h"

#include <gtest/gtest.h>

#include <optional>

#include "captured_app_log.h"
#include "corvelant_common_lib/src/encryption/cert_chain.h"
#include "settings_db/settings_database.h"
#include "tempdir/temp_dir.h"

namespace com::corvelant::client::ui {
namespace {

// A suffix list is taken whole or not at all: "video.example,,cdn.example" holds two usable names,
// yet its empty middle entry brings back the defaults. Empty text counts as malformed too, unlike
// a missing row.
TEST(DeploymentSettings, RowsOverrideDefaultsAndMalformedRowsKeepThem) {
    const DeploymentSettings defaults = default_deployment_settings();
    // Pins the default itself, because the cases below compare with defaults and would accept
    // whatever it held.
    ASSERT_EQ(defaults.allowed_host_suffixes, std::vector<std::string>{"corvelant.invalid"});
    const std::string key_hex(64, 'a');
    // 62 + 2 = 64 characters, the right length, so only the two non-hex digits can cause the
    // refusal.
    const std::string bad_hex = std::string(62, 'a') + "zz";
    struct {
        const char* suffixes;  // null: no row
        const char* root_key;
        std::vector<std::string> expected_suffixes;
        bool key_from_row;
        bool logged;
    } cases[] = {
        {nullptr, nullptr, defaults.allowed_host_suffixes, false, false},
        {"video.example, cdn.example", key_hex.c_str(), {"video.example", "cdn.example"}, true, false},
        {"video.example,,cdn.example", nullptr, defaults.allowed_host_suffixes, false, true},
        {"", nullptr, defaults.allowed_host_suffixes, false, true},
        {".example", nullptr, defaults.allowed_host_suffixes, false, true},
        {"a..example", nullptr, defaults.allowed_host_suffixes, false, true},
        {"Video.Example", nullptr, defaults.allowed_host_suffixes, false, true},
        {"exa mple", nullptr, defaults.allowed_host_suffixes, false, true},
        {nullptr, "abc", defaults.allowed_host_suffixes, false, true},
        {nullptr, bad_hex.c_str(), defaults.allowed_host_suffixes, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.suffixes ? c.suffixes : "-") + " / " + (c.root_key ? c.root_key : "-"));
        cvtest::TempDir dir;
        SettingsDatabase database;
        ASSERT_TRUE(database.open(dir.path()));
        if (c.suffixes) database.set_value(kDeploymentTable, kAllowedHostSuffixesKey, SettingsValue::text(c.suffixes));
        if (c.root_key) database.set_value(kDeploymentTable, kVoiceRootKeyKey, SettingsValue::text(c.root_key));
        // In place before the read, so that the error line the read writes can be found in it.
        CapturedAppLog log;
        const DeploymentSettings read = read_deployment_settings(database);
        EXPECT_EQ(read.allowed_host_suffixes, c.expected_suffixes);
        if (c.key_from_row)
            EXPECT_EQ(root_key_hex(read.voice_root_key), key_hex);
        else
            EXPECT_EQ(read.voice_root_key, defaults.voice_root_key);
        EXPECT_EQ(log.contains("[error] Deployment row"), c.logged) << log.text();
    }
}

// The start-up installs the row as the key every chain is read under, before any window.
TEST(DeploymentSettings, TheRootKeyRowBecomesTheProcessWideRootKey) {
    using namespace com::corvelant3::cv3cert;
    const std::string key_hex(64, 'c');
    struct {
        const char* row;  // null: no row
        bool table;       // false: no Deployment table at all
        bool installed;
        // True only for a row that is there but malformed; a missing row or table yields an empty
        // problem text.
        bool problem;
    } cases[] = {
        {nullptr, false, false, false},
        {nullptr, true, false, false},
        {key_hex.c_str(), true, true, false},
        {"cc", true, false, true},
        {"", true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.row ? c.row : "-") + (c.table ? " table" : " no table"));
        // The record outlives a case: without this reset the key installed by the third case would
        // still be there when "cc" is refused, and the comparison with the built-in key would
        // fail.
        setRootKeyRecord(builtInRootKeyRecord());
        cvtest::TempDir dir;
        {
            // The block ends this database object's life before the same folder is opened again
            // through open_settings_file.
            SettingsDatabase database;
            ASSERT_TRUE(database.open(dir.path()));
            // A row for another setting makes the table exist while the root key row stays
            // missing.
            if (c.table) database.set_value(kDeploymentTable, kAllowedHostSuffixesKey, SettingsValue::text("a.example"));
            if (c.row) database.set_value(kDeploymentTable, kVoiceRootKeyKey, SettingsValue::text(c.row));
        }
        auto file = open_settings_file(dir.path());
        ASSERT_TRUE(file);
        const std::string problem = install_deployment_root_key(*file);
        EXPECT_EQ(!problem.empty(), c.problem) << problem;
        EXPECT_EQ(root_key_hex(getRootKeyRecord().key),
                  c.installed ? key_hex : root_key_hex(builtInRootKeyRecord().key));
    }
    setRootKeyRecord(builtInRootKeyRecord());
}

TEST(DeploymentSettings, RootKeyHexRoundTrips) {
    std::array<std::uint8_t, 32> key{};
    // Steps of 9 give 32 different bytes: 0 and 9 need a leading zero in hex, 28 * 9 = 252 is
    // above 127, and 29 * 9 = 261 wraps to 5.
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 9);
    const auto parsed = parse_root_key_hex(root_key_hex(key));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, key);
    EXPECT_TRUE(parse_root_key_hex(std::string(64, 'F')));
}

}  // namespace
}  // namespace com::corvelant::client::ui

namespace com::corvelant::client::ui {
namespace {

TEST(DeploymentSettings, LookupRowsSetTheLookupAndMalformedOnesKeepItsDefaults) {
    const com::corvelant::cvdns::Lookup_Settings defaults;
    struct Case {
        const char* key;
        const char* row;
        // True: the value is used and nothing is logged. False: the default stays and an error is
        // logged.
        bool taken;
    };
    const Case cases[] = {
        {kLookupDnsServersKey, "127.0.0.1:5353, [::1]:53, ::1", true},
        {kLookupDnsServersKey, "127.0.0.1:0", false},
        {kLookupDnsServersKey, "resolver.example", false},
        {kLookupDnsServersKey, "127.0.0.1,", false},
        {kLookupDnsServersKey, "", false},
        {kLookupFallbackServersKey, "", true},
        {kLookupFallbackServersKey, "[::1", false},
        {kLookupCvdnsPortKey, "41145", true},
        {kLookupCvdnsPortKey, "70000", false},
        {kLookupTryTimeoutKey, "250", true},
        {kLookupTryTimeoutKey, "-1", false},
        {kLookupCvdnsTimeoutKey, "0", false},
        {kLookupDeadlineKey, "9000", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.row);
        cvtest::TempDir dir;
        SettingsDatabase database;
        ASSERT_TRUE(database.open(dir.path()));
        database.set_value(kDeploymentTable, c.key, SettingsValue::text(c.row));
        CapturedAppLog log;
        const auto lookup = read_deployment_settings(database).lookup;
        EXPECT_EQ(log.contains("[error] Deployment row"), !c.taken);
        const std::string key = c.key;
        if (key == kLookupDnsServersKey) {
            EXPECT_EQ(lookup.resolver.servers.has_value(), c.taken);
            if (c.taken) {
                // The row shows three forms: a port after the colon (5353), an IPv6 address whose
                // brackets are stripped, and a bare ::1 that gets port 53.
                ASSERT_EQ(lookup.resolver.servers->size(), 3u);
                EXPECT_EQ((*lookup.resolver.servers)[0].address, "127.0.0.1");
                EXPECT_EQ((*lookup.resolver.servers)[0].udp_port, 5353);
                EXPECT_EQ((*lookup.resolver.servers)[1].address, "::1");
                EXPECT_EQ((*lookup.resolver.servers)[2].tcp_port, 53);
            }
        } else if (key == kLookupFallbackServersKey) {
            // For this key an empty row is a real value that clears the list, while the malformed
            // "[::1" keeps the defaults, which are not empty.
            EXPECT_EQ(lookup.resolver.fallback_servers.empty(), c.taken);
        } else if (key == kLookupCvdnsPortKey) {
            EXPECT_EQ(lookup.cvdns_port, c.taken ? 41145 : defaults.cvdns_port);
        } else if (key == kLookupTryTimeoutKey) {
            EXPECT_EQ(lookup.resolver.try_timeout_ms, c.taken ? 250 : defaults.resolver.try_timeout_ms);
        } else if (key == kLookupCvdnsTimeoutKey) {
            EXPECT_EQ(lookup.cvdns_timeout_ms, defaults.cvdns_timeout_ms);
        } else {
            // A key without a branch of its own ends up here, so a new key in the table needs one.
            EXPECT_EQ(lookup.lookup_deadline_ms, 9000);
        }
    }
}

}  // namespace
}  // namespace com::corvelant::client::ui
