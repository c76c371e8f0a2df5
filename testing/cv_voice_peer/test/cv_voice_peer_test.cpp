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

}  // namespace
