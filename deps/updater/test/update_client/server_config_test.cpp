// The update server record from "update_server.json" or the deployment's defaults, the checks of
// host, channel and path, and the request texts built from them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "tempdir/temp_dir.h"
#include "update_client/downloader.h"
#include "update_client/server_config.h"

namespace client::updater {
namespace {

class Server_Config : public ::testing::Test {
protected:
    void write(const std::string& text) {
        std::ofstream(std::filesystem::path(dir.path()) / "update_server.json", std::ios::binary) << text;
    }
    Update_Server_Config read() { return read_server_config(dir.path(), "stable", defaults); }
    void expect_defaults(const Update_Server_Config& config) {
        EXPECT_EQ(config.scheme, "https");
        EXPECT_EQ(config.host, "updates.example.invalid:8443");
        EXPECT_EQ(config.path, "/");
        EXPECT_EQ(config.channel, "stable");
        ASSERT_TRUE(config.credentials);
        EXPECT_EQ(config.credentials->username, "deploy-user");
        EXPECT_EQ(config.credentials->password, "deploy-secret");
        EXPECT_EQ(config.ca_file, "/etc/deploy/ca.pem");
    }

    cvtest::TempDir dir;
    Update_Defaults defaults{"https", "updates.example.invalid:8443", "deploy-user", "deploy-secret",
                             "/etc/deploy/ca.pem"};
};

TEST_F(Server_Config, WithoutAFileTheDefaultsApply) {
    expect_defaults(read());
    EXPECT_EQ(base_url(read()), "https://updates.example.invalid:8443/");
    // The build's own constants, for a deployment without rows.
    const Update_Defaults built_in;
    EXPECT_EQ(built_in.scheme, "https");
    EXPECT_EQ(built_in.username, "corvelant5");
    EXPECT_EQ(built_in.password.size(), 45u);
}

TEST_F(Server_Config, AFileInUseGivesItsMembersAndItsOwnDefaults) {
    struct Case {
        const char* file;
        const char* scheme;
        const char* host;
        const char* path;
        const char* channel;
        std::optional<Update_Credentials> credentials;
    };
    const Case cases[] = {
        {R"({"host":"mirror.test"})", "http", "mirror.test", "/", "stable", std::nullopt},
        {R"({"host":"mirror.test","username":"u"})", "http", "mirror.test", "/", "stable", Update_Credentials{"u", ""}},
        {R"({"host":"mirror.test","password":"p"})", "http", "mirror.test", "/", "stable", std::nullopt},
        {R"({"host":"m.test:8080","scheme":"https","path":"/up/","channel":"beta","username":"u","password":"p",
            "other":1})",
         "https", "m.test:8080", "/up/", "beta", Update_Credentials{"u", "p"}},
        {R"({"host":"[::1]:443","path":"/x"})", "http", "[::1]:443", "/x", "stable", std::nullopt},
        // Channel and path are taken as written; request_config_fault refuses them later.
        {R"({"host":"m.test","channel":"../x","path":"/a/../b/"})", "http", "m.test", "/a/../b/", "../x",
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        write(c.file);
        const auto config = read();
        EXPECT_EQ(config.scheme, c.scheme);
        EXPECT_EQ(config.host, c.host);
        EXPECT_EQ(config.path, c.path);
        EXPECT_EQ(config.channel, c.channel);
        EXPECT_EQ(config.ca_file, "/etc/deploy/ca.pem");
        ASSERT_EQ(config.credentials.has_value(), c.credentials.has_value());
        if (c.credentials) {
            EXPECT_EQ(config.credentials->username, c.credentials->username);
            EXPECT_EQ(config.credentials->password, c.credentials->password);
        }
    }
    write(R"({"host":"m.test","path":"/x"})");
    EXPECT_EQ(base_url(read()), "http://m.test/x");  // joined unchanged
}

TEST_F(Server_Config, AnUnusableFileSelectsTheDefaultsAsAWhole) {
    const std::string cases[] = {
        "{\"host\": \"m.test\"",  // broken
        "[{\"host\":\"m.test\"}]",
        "{}",
        "{\"HOST\":\"m.test\"}",
        "",
        // a known member of another type
        R"({"host":7})",
        R"({"host":"m.test","scheme":1})",
        R"({"host":"m.test","path":null})",
        R"({"host":"m.test","channel":["beta"]})",
        R"({"host":"m.test","username":{}})",
        R"({"host":"m.test","username":"u","password":false})",
        // a host that would change the request or the URL
        R"({"host":"m.test\r\nX-Injected: 1"})",
        R"({"host":"m.test\nX: 1"})",
        R"({"host":"m.test/evil"})",
        R"({"host":"user@m.test"})",
        R"({"host":"m test"})",
        R"({"host":""})",
        R"({"host":"m.test:"})",
        R"({"host":"m.test:99999"})",
        R"({"host":"m.test:80:80"})",
        R"({"host":"[::1"})",
        // a scheme the downloader does not speak
        R"({"host":"m.test","scheme":"ftp"})",
        // deeper than any valid file
        std::string(100, '[') + std::string(100, ']'),
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        write(text);
        expect_defaults(read());
    }
}

TEST_F(Server_Config, AFileOverTheCapIsUnusable) {
    std::string padded = R"({"host":"m.test","pad":")";
    padded += std::string(MAX_SERVER_FILE_BYTES - padded.size() - 2, 'x') + "\"}";
    ASSERT_EQ(padded.size(), MAX_SERVER_FILE_BYTES);
    write(padded);
    EXPECT_EQ(read().host, "m.test");
    write(padded.substr(0, padded.size() - 2) + "x\"}");
    expect_defaults(read());
    write(std::string(8 << 20, ' '));  // megabytes
    expect_defaults(read());
}

TEST(Request_Checks, ChannelPathAndHost) {
    for (const char* good : {"latest", "beta_2", "A-Z", "a", "abcdefghijklmnopqrstuvwxyz012345"})
        EXPECT_TRUE(is_valid_channel(good)) << good;
    for (const std::string& bad : std::vector<std::string>{"", "abcdefghijklmnopqrstuvwxyz0123456", "../x", "a/b", "a\r\nb", "a b", "a.b",
                            std::string("a\0b", 3), "\xc3\xa9t\xc3\xa9"})
        EXPECT_FALSE(is_valid_channel(bad)) << bad;
    for (const char* good : {"/", "/updates/", "/a/b-c_d/"}) EXPECT_TRUE(is_valid_server_path(good)) << good;
    for (const std::string& bad : std::vector<std::string>{"", "updates/", "/updates", "/a/../b/", "/..x/", "/a b/", "/a\r\n/", "/a\n/",
                            std::string("/a\0/", 4), "/a\t/"})
        EXPECT_FALSE(is_valid_server_path(bad)) << bad;

    Update_Server_Config config{"https", "m.test", "/", std::nullopt, "latest", ""};
    EXPECT_FALSE(request_config_fault(config));
    for (auto change : std::vector<std::function<void(Update_Server_Config&)>>{
             [](auto& c) { c.channel = "../x"; }, [](auto& c) { c.channel = "a/b"; },
             [](auto& c) { c.path = "/a/../"; }, [](auto& c) { c.path = "/a\r\n/"; },
             [](auto& c) { c.host = "m.test\r\n"; }, [](auto& c) { c.scheme = "ftp"; }}) {
        Update_Server_Config changed = config;
        change(changed);
        EXPECT_TRUE(request_config_fault(changed));
    }

    EXPECT_EQ(split_host_port("m.test:8443").name, "m.test");
    EXPECT_EQ(split_host_port("m.test:8443").port, "8443");
    EXPECT_EQ(split_host_port("m.test").port, "");
    EXPECT_EQ(split_host_port("[::1]:443").name, "::1");
    EXPECT_EQ(split_host_port("[::1]:443").port, "443");
}

TEST(Request_Texts, FoldersAndFileNames) {
    struct Case {
        int os, arch;
        const char* folder;
    };
    for (const Case& c : {Case{0, 0, "windows/x86/latest/"}, Case{1, 1, "linux/x64/latest/"},
                          Case{2, 2, "mac/unknown/latest/"}, Case{7, -1, "unknown/unknown/latest/"}})
        EXPECT_EQ(make_channel_folder(c.os, c.arch, "latest"), c.folder);
    Update_Server_Config config{"https", "m.test", "/u/", std::nullopt, "beta", ""};
    EXPECT_EQ(make_info_request(config, OS_LINUX, ARCH_X64, "beta").target, "linux/x64/beta/info.json");
    EXPECT_EQ(make_patch_request(config, OS_LINUX, ARCH_X64, 0, 42).target, "linux/x64/beta/0-42.patch");
    EXPECT_EQ(make_patch_request(config, OS_LINUX, ARCH_X64, 18446744073709551615u, 5).target,
              "linux/x64/beta/18446744073709551615-5.patch");
}

}  // namespace
}  // namespace client::updater
