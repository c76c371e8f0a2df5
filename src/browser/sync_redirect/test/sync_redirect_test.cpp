#include <gtest/gtest.h>

#include <map>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "captured_app_log.h"
#include "sync_redirect/sync_redirect.h"
#include "tempdir/temp_dir.h"

namespace {

// What a test expects of a config: its fields in a fixed order.
std::string fields(const SyncRedirect& c) {
    return c.api.url + "|" + c.api.bucket + "|" + c.api.push_url + "|" + c.web.url + "|" + c.web.username + "|" +
           c.web.password + "|" + c.named_server.url + "|" + c.messenger.domain + "|" +
           (c.messenger.certificate.rfind("-----BEGIN CERTIFICATE-----", 0) == 0 ? "<built-in certificate>"
                                                                               : c.messenger.certificate) +
           "|" + c.messenger.system_identity_id;
}

const std::string kBuiltInMessenger = "messenger.corvelant.net|<built-in certificate>|554ddc28-1c62-4389-b044-e33a7c326596";
const std::string kDefaults = "||||||" "|" + kBuiltInMessenger;

// An API section whose address and bucket are `url`.
std::string nlohmann_text(const std::string& url) {
    return "{\"API\":{\"url\":\"" + url + "\",\"bucket\":\"" + url + "\",\"push_url\":\"127.0.0.1:9\"}}";
}

std::string nested(int depth) {
    return "{\"API\":{\"url\":\"u\"},\"x\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
}

// A valid file of exactly `size` bytes.
std::string padded(std::size_t size) {
    std::string text = R"({"API":{"url":"a"}})";
    return text + std::string(size - text.size(), ' ');
}

TEST(SyncRedirectFile, SectionsAreReadInOrderUntilTheFirstUnreadableField) {
    struct Case {
        const char* name;
        std::string content;  // empty: no file
        std::string expected;
    };
    const Case cases[] = {
        {"no file", "", kDefaults},
        {"everything",
         R"({"API":{"url":"a","bucket":"b","push_url":"p"},"Web":{"url":"w","username":"n","password":"s"},)"
         R"("NamedServer":{"url":"ns"},"Messenger":{"domain":"d","certificate":"c","system_identity_id":"i"},"Other":1})",
         "a|b|p|w|n|s|ns|d|c|i"},
        {"top level array", R"([{"API":{"url":"a"}}])", kDefaults},
        {"missing bucket stops the section", R"({"API":{"url":"a","push_url":"p"}})", "a|||||||" + kBuiltInMessenger},
        {"numeric certificate", R"({"Messenger":{"domain":"d","certificate":5,"system_identity_id":"i"}})",
         "|||||||d|<built-in certificate>|554ddc28-1c62-4389-b044-e33a7c326596"},
        {"section not an object", R"({"Web":"w","NamedServer":{"url":"ns"}})", "||||||ns|" + kBuiltInMessenger},
        {"names are case sensitive", R"({"api":{"url":"a"},"NamedServer":{"URL":"x"}})", kDefaults},
        {"invalid JSON", R"({"API":{"url":"a"})", kDefaults},
        {"invalid UTF-8", "{\"API\":{\"url\":\"a\xff\"}}", kDefaults},
        {"64 levels", nested(64), "u|||||||" + kBuiltInMessenger},
        {"65 levels", nested(65), kDefaults},
        {"brackets inside strings do not nest", "{\"API\":{\"url\":\"" + std::string(100, '[') + "\"}}",
         std::string(100, '[') + "|||||||" + kBuiltInMessenger},
        {"just over 1 MiB", padded(kSyncRedirectMaxBytes + 1), kDefaults},
        {"exactly 1 MiB", padded(kSyncRedirectMaxBytes), "a|||||||" + kBuiltInMessenger},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cvtest::TempDir dir;
        const std::string path = dir.file("sync_redirect.json");
        if (!c.content.empty()) dir.write("sync_redirect.json", c.content);
        EXPECT_EQ(fields(load_sync_redirect(path)), c.expected);
    }
}

TEST(SyncRedirectFile, TheBadgeListAddressIsReadApartFromTheOrderedFields) {
    const std::pair<std::string, std::string> cases[] = {
        {R"({"API":{"url":"a","bucket":"b","push_url":"p","badges_list":"http://l/list"}})", "a|http://l/list"},
        {R"({"API":{"url":"a","push_url":5,"badges_list":"http://l/list"}})", "a|http://l/list"},
        {R"({"API":{"badges_list":"http://l/list"}})", "|http://l/list"},
        {R"({"API":{"url":"a","badges_list":7}})", "a|"},
        {R"({"API":{"url":"a"}})", "a|"},
        {R"({"Web":{"badges_list":"http://l/list"}})", "|"},
    };
    for (const auto& [content, expected] : cases) {
        SCOPED_TRACE(content);
        cvtest::TempDir dir;
        dir.write("sync_redirect.json", content);
        const SyncRedirect c = load_sync_redirect(dir.file("sync_redirect.json"));
        EXPECT_EQ(c.api.url + "|" + c.api.badges_list, expected);
    }
}

TEST(SyncRedirectFile, TheMessengerResolveMapTakesItsStringMembers) {
    using Map = std::map<std::string, std::string>;
    const std::pair<std::string, Map> cases[] = {
        {R"({"Messenger":{"resolve":{"dc1:9000":"127.0.0.1:4711","dc1:9100":"127.0.0.1:4712"}}})",
         Map{{"dc1:9000", "127.0.0.1:4711"}, {"dc1:9100", "127.0.0.1:4712"}}},
        // Read whatever the ordered fields did.
        {R"({"Messenger":{"domain":5,"resolve":{"a:1":"b:2"}}})", Map{{"a:1", "b:2"}}},
        {R"({"Messenger":{"resolve":{"a:1":7,"c:3":"d:4","e":{"f":"g"}}}})", Map{{"c:3", "d:4"}}},
        {R"({"Messenger":{"resolve":["a:1"]}})", Map{}},
        {R"({"Messenger":{"domain":"d"}})", Map{}},
        {R"({"API":{"resolve":{"a:1":"b:2"}}})", Map{}},
    };
    for (const auto& [content, expected] : cases) {
        cvtest::TempDir dir;
        dir.write("sync_redirect.json", content);
        EXPECT_EQ(load_sync_redirect(dir.file("sync_redirect.json")).messenger.resolve, expected) << content;
    }
}

// Logins and sessions go to the account service: a plain-text address is taken only where it
// never leaves the machine; any other is ignored (the built-in service stays).
TEST(SyncRedirectFile, APlainTextAccountAddressIsTakenOnlyOnLoopback) {
    const std::pair<std::string, bool> cases[] = {
        {"http://127.0.0.1:8080", true},
        {"http://127.8.9.10:1/base/", true},
        {"HTTP://localhost:1", true},
        {"http://[::1]:5/", true},
        {"https://accounts.example.org", true},
        {"accounts", true},
        {"http://accounts.example.org", false},
        {"http://10.0.0.1:8080", false},
        {"http://127.0.0.1.evil.example/", false},
        {"http://127.0.0.1@evil.example/", false},
        {"http://[::1]x/", false},
        {"http://[fe80::1]:80", false},
        {"http://", false},
    };
    for (const auto& [url, taken] : cases) {
        cvtest::TempDir dir;
        dir.write("sync_redirect.json", nlohmann_text(url));
        const SyncRedirect config = load_sync_redirect(dir.file("sync_redirect.json"));
        EXPECT_EQ(config.api.url, taken ? url : "") << url;
        EXPECT_EQ(config.api.bucket, taken ? url : "") << url;
        EXPECT_EQ(config.api.push_url, "127.0.0.1:9") << url;
    }
}

TEST(SyncRedirectFile, ThePasswordNeverReachesTheLog) {
    CapturedAppLog log;
    cvtest::TempDir dir;
    dir.write("sync_redirect.json", R"({"Web":{"url":"w","username":"n","password":"hunter2-secret"} oops)");
    EXPECT_EQ(load_sync_redirect(dir.file("sync_redirect.json")).web.password, "");
    EXPECT_TRUE(log.contains("not valid JSON")) << log.text();
    EXPECT_FALSE(log.contains("hunter2")) << log.text();
}

TEST(SyncRedirectFile, AFailingExistenceTestIsRaised) {
    cvtest::TempDir dir;
    dir.write("file", "x");
    EXPECT_THROW(load_sync_redirect(dir.file("file") + "/sync_redirect.json"), std::filesystem::filesystem_error);
}

TEST(SyncRedirectSlot, LoadsOnceUntilReset) {
    cvtest::TempDir dir;
    ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
    std::filesystem::create_directories(dir.file("CV5Client"));
    dir.write("CV5Client/sync_redirect.json", R"({"NamedServer":{"url":"first"}})");
    SyncRedirect* record = get_sync_redirect();
    EXPECT_EQ(record->named_server.url, "first");
    dir.write("CV5Client/sync_redirect.json", R"({"NamedServer":{"url":"second"}})");
    EXPECT_EQ(get_sync_redirect(), record);
    EXPECT_EQ(get_sync_redirect()->named_server.url, "first");
    reset_sync_redirect();
    EXPECT_EQ(get_sync_redirect()->named_server.url, "second");
    reset_sync_redirect();
}

}  // namespace
