#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "settings_db/settings_database.h"
#include "tempdir/temp_dir.h"

extern char** environ;

namespace {

struct PeerRun {
    pid_t pid = -1;
    int out = -1;
};

PeerRun start(std::vector<std::string> args) {
    args.insert(args.begin(), CV_VOICE_PEER);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    PeerRun run;
    EXPECT_EQ(posix_spawn(&run.pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    run.out = fds[0];
    return run;
}

// Reads until `part` appears or the stream ends; the deadline of the test run bounds a hang.
std::string read_until(int fd, const std::string& part, std::string text = {}) {
    char buffer[512];
    while (text.find(part) == std::string::npos) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

int wait_exit(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The "port N" and "root key HEX" lines a serving peer prints ("" for what it did not print).
struct Printed {
    std::string port, key;
};
Printed read_port_and_key(int fd) {
    const std::string head = read_until(fd, "root key ");
    Printed printed;
    const auto port_at = head.find("port ");
    if (port_at != std::string::npos) printed.port = head.substr(port_at + 5, head.find('\n', port_at) - port_at - 5);
    const auto key_at = head.find("root key ");
    if (key_at == std::string::npos) return printed;
    const std::string line = read_until(fd, "\n", head.substr(key_at));
    if (line.size() >= 9 + 64) printed.key = line.substr(9, 64);
    return printed;
}

TEST(CvVoicePeer, WritesItsRootKeyIntoAFreshDataFolder) {
    cvtest::TempDir dir;
    PeerRun run = start({"--port", "0", "--data-folder", dir.path()});
    const std::string head = read_until(run.out, "root key ");
    EXPECT_NE(head.find("port "), std::string::npos) << head;
    const std::string all = read_until(run.out, "\n", head.substr(head.find("root key ")));
    const auto at = all.find("root key ");
    ASSERT_NE(at, std::string::npos) << all;
    const std::string key = all.substr(at + 9, 64);
    ::kill(run.pid, SIGTERM);
    EXPECT_EQ(wait_exit(run.pid), 0);
    ::close(run.out);

    SettingsDatabase database;
    ASSERT_TRUE(database.open(dir.path()));
    EXPECT_EQ(database.get_value("Deployment", "voice_root_key"), key);
}

TEST(CvVoicePeer, RefusesAFolderAClientHolds) {
    cvtest::TempDir dir;
    auto held = open_settings_file(dir.path());
    ASSERT_TRUE(held);
    PeerRun run = start({"--data-folder", dir.path()});
    const std::string text = read_until(run.out, "\x01");  // to the end
    EXPECT_EQ(wait_exit(run.pid), 2) << text;
    EXPECT_NE(text.find("a running client holds it"), std::string::npos) << text;
    EXPECT_EQ(text.find("root key"), std::string::npos);
    ::close(run.out);
}

// A peer started for the script leaves the page its bookmark; a second data folder joins the
// running peer with its key, without serving; what cannot be used is refused with its own code.
TEST(CvVoicePeer, ABookmarkForThePageAndASecondFolderTrustingTheRunningPeer) {
    cvtest::TempDir first, second;
    PeerRun run = start({"--port", "0", "--data-folder", first.path(), "--bookmark", "Local \"voice\" server"});
    const Printed printed = read_port_and_key(run.out);
    const std::string port = printed.port, key = printed.key;
    ASSERT_FALSE(port.empty());
    ASSERT_EQ(key.size(), 64u);

    PeerRun join = start({"--port", port, "--data-folder", second.path(), "--bookmark", "Local voice server",
                          "--trust", key});
    const std::string joined = read_until(join.out, "\x01");
    EXPECT_EQ(wait_exit(join.pid), 0) << joined;
    EXPECT_EQ(joined.find("root key"), std::string::npos) << joined;  // it served nothing
    ::close(join.out);
    ::kill(run.pid, SIGTERM);
    EXPECT_EQ(wait_exit(run.pid), 0);
    ::close(run.out);

    SettingsDatabase a, b;
    ASSERT_TRUE(a.open(first.path()));
    EXPECT_EQ(a.get_value("json_blobs", "local_voice_server"),
              R"({"name":"Local \"voice\" server","address":"127.0.0.1","port":)" + port + "}");
    ASSERT_TRUE(b.open(second.path()));
    EXPECT_EQ(b.get_value("Deployment", "voice_root_key"), key);
    EXPECT_EQ(b.get_value("json_blobs", "local_voice_server"),
              R"({"name":"Local voice server","address":"127.0.0.1","port":)" + port + "}");

    const struct {
        std::vector<std::string> args;
        int code;
    } refused[] = {
        {{"--port", port, "--data-folder", second.path(), "--trust", "not a key"}, 64},
        {{"--port", "0", "--data-folder", second.path(), "--trust", key}, 64},  // which port it serves on
        {{"--bookmark", "no folder"}, 64},
    };
    for (const auto& r : refused) {
        PeerRun bad = start(r.args);
        const std::string text = read_until(bad.out, "\x01");
        EXPECT_EQ(wait_exit(bad.pid), r.code) << text;
        ::close(bad.out);
    }
}

// A port another process serves is refused in words, not with an abort.
TEST(CvVoicePeer, APortInUseIsRefusedWithItsOwnCode) {
    PeerRun first = start({"--port", "0"});
    const std::string port = read_port_and_key(first.out).port;
    ASSERT_FALSE(port.empty());
    PeerRun second = start({"--port", port});
    const std::string text = read_until(second.out, "\x01");
    EXPECT_EQ(wait_exit(second.pid), 3) << text;
    EXPECT_NE(text.find("cannot be served"), std::string::npos) << text;
    ::close(second.out);
    ::kill(first.pid, SIGTERM);
    EXPECT_EQ(wait_exit(first.pid), 0);
    ::close(first.out);
}

}  // namespace
