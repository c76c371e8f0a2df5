// Starting a process detached, with the argument list as built and only the standard descriptors.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "../updater/update_fixture.h"
#include "update_handoff/launch.h"

namespace client::updater {
namespace {

std::vector<std::string> read_lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

int wait_for_exit(uint32_t pid) {
    int status = 0;
    EXPECT_EQ(::waitpid(static_cast<pid_t>(pid), &status, 0), static_cast<pid_t>(pid));
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Launch_Process, TheStandInGetsTheArgumentsOnlyTheStandardDescriptorsAndItsOwnSession) {
    updater_test::Captured_Log log;
    cvtest::TempDir dir;
    const std::string record = dir.file("my logs/update.log");
    std::filesystem::create_directories(dir.file("my logs"));
    // A descriptor the program left inheritable must not reach the patcher.
    const int leaked = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(leaked, 3);

    const std::vector<std::string> arguments{
        HANDOFF_RECORDING_PATCHER, "--start-after-patching", "--log-file", record, "/opt/my app/", "4242",
        "say \"hi\" $(touch " + dir.file("shell") + ")", ""};
    const uint32_t pid = launch_process("open", arguments);
    ::close(leaked);
    ASSERT_NE(pid, 0u);
    EXPECT_EQ(wait_for_exit(pid), 0);

    std::vector<std::string> expected;
    for (const auto& argument : arguments) expected.push_back("arg " + argument);
    expected.push_back("fds 0 1 2");
    expected.push_back("session leader yes");
    expected.push_back("end");
    auto lines = read_lines(record);
    // The order /proc lists descriptors in is not promised.
    for (auto& line : lines)
        if (line.rfind("fds", 0) == 0) {
            std::istringstream words(line.substr(3));
            std::set<int> fds;
            for (int fd; words >> fd;) fds.insert(fd);
            line = "fds";
            for (int fd : fds) line += " " + std::to_string(fd);
        }
    EXPECT_EQ(lines, expected);
    EXPECT_FALSE(std::filesystem::exists(dir.file("shell")));  // no shell read the arguments
    EXPECT_TRUE(log.contains("starting " + std::string(HANDOFF_RECORDING_PATCHER) +
                             " --start-after-patching --log-file \"" + record + "\""));
}

TEST(Launch_Process, RefusesOtherVerbsAndReportsFilesThatCannotRun) {
    cvtest::TempDir dir;
    const std::string script = dir.write("bad-interpreter", "#!/nonexistent/interpreter\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    const std::string plain = dir.write("not-executable", "data");
    const struct {
        const char* verb;
        std::vector<std::string> arguments;
        std::string logged;
    } cases[] = {
        {"runas", {HANDOFF_RECORDING_PATCHER}, "cannot start a process with the verb \"runas\""},
        {"", {HANDOFF_RECORDING_PATCHER}, "cannot start a process with the verb \"\""},
        {"open", {}, "cannot start a process without a file"},
        {"open", {dir.file("missing")}, "cannot start " + dir.file("missing") + ": No such file or directory"},
        {"open", {script}, "cannot start " + script + ": No such file or directory"},
        {"open", {plain}, "cannot start " + plain + ": Permission denied"},
        {"open", {"recording_patcher"}, "cannot start recording_patcher: No such file or directory"},  // no PATH search
    };
    for (const auto& c : cases) {
        updater_test::Captured_Log log;
        EXPECT_EQ(launch_process(c.verb, c.arguments), 0u) << c.logged;
        EXPECT_TRUE(log.contains(c.logged)) << c.logged;
    }
}

}  // namespace
}  // namespace client::updater
