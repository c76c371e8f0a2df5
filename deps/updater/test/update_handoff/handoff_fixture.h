// A program folder "app" (build 1, with the recording stand-in as its "patcher"), a data folder
// with a logs folder, and a valid differential patch to build 2 staged as "next.patch".
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../updater/update_fixture.h"
#include "update_handoff/handoff.h"
#include "update_handoff/launch.h"

namespace handoff_test {

namespace fs = std::filesystem;

// A child process that the fixture ends and reaps.
class Child {
public:
    Child(const std::string& file, std::vector<std::string> arguments) {
        std::vector<char*> argv;
        for (auto& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&m_pid, file.c_str(), nullptr, nullptr, argv.data(), nullptr) != 0) m_pid = 0;
    }
    ~Child() { end(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    pid_t pid() const { return m_pid; }
    void end() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = 0;
    }

private:
    pid_t m_pid = 0;
};

class Handoff_Fixture : public updater_test::Update_Fixture {
protected:
    Handoff_Fixture() {
        make_trees();
        patch = builder.build_patch(path("v1"), path("v2"), updater_test::DIFF_1_2);
        fs::copy(path("v1"), install, fs::copy_options::recursive);
        fs::copy_file(HANDOFF_RECORDING_PATCHER, install / "patcher");
        fs::create_directories(logs);
        update_service::write_file(data / "next.patch", patch);
    }
    ~Handoff_Fixture() override {
        for (pid_t pid : launched) ::waitpid(pid, nullptr, 0);
    }

    // The real collaborators, with the patcher's start recorded so the test can reap it.
    client::updater::Handoff_Seams recording_seams() {
        client::updater::Handoff_Seams seams;
        seams.launch = [this](std::string_view verb, const std::vector<std::string>& arguments) {
            const uint32_t pid = client::updater::launch_process(verb, arguments);
            if (pid) launched.push_back(static_cast<pid_t>(pid));
            return pid;
        };
        return seams;
    }
    // The stand-in's record, once it has ended.
    std::vector<std::string> patcher_record() {
        for (pid_t pid : launched) ::waitpid(pid, nullptr, 0);
        launched.clear();
        std::ifstream in(logs / "update.log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    std::vector<fs::path> update_folder_entries() const {
        std::vector<fs::path> entries;
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(data / "update", ignored)) entries.push_back(entry.path());
        return entries;
    }
    bool staged() const { return fs::exists(fs::symlink_status(data / "next.patch")); }
    bool rejected() const { return fs::exists(fs::symlink_status(data / "next.patch.rejected")); }

    const fs::path install = path("app");
    const fs::path data = path("data");
    const fs::path logs = path("data/logs");
    std::string patch;
    std::vector<pid_t> launched;
};

}  // namespace handoff_test
