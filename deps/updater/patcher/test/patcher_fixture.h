// Shared by the patcher's tests: a fixture installation (build V1) and its next release (V2) made
// with the release builder, patches with the file modes of the new tree, snapshots of trees, and
// processes to wait for.
#pragma once

#include <signal.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include <nlohmann/json.hpp>

#include "patcher/arguments.h"
#include "patcher/patcher.h"
#include "patcher/update_lock.h"
#include "update_fixture.h"

namespace patcher_test {

namespace fs = std::filesystem;
using client::updater::Release_Record;
using update_service::Tar_Member;
using update_service::write_file;

constexpr uint64_t V1 = 1765930000;  // above the built-in build, so an empty folder is older
constexpr uint64_t V2 = 1765930100;
inline const Release_Record DIFF{"linux", "x64", "latest", V1, V2};
inline const Release_Record FULL{"linux", "x64", "latest", 0, V2};

// Each entry of a tree below its root: "F <mode> <content>", "D", or "L <target>".
inline std::map<std::string, std::string> snapshot(const fs::path& root, bool with_lock = false) {
    std::map<std::string, std::string> entries;
    if (!fs::exists(fs::symlink_status(root))) return entries;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = fs::relative(it->path(), root).generic_string();
        if (name == ".lock" && !with_lock) continue;
        const auto status = it->symlink_status();
        if (fs::is_symlink(status)) {
            entries[name] = "L " + fs::read_symlink(it->path()).string();
        } else if (fs::is_directory(status)) {
            entries[name] = "D";
        } else {
            struct stat st {};
            ::lstat(it->path().c_str(), &st);
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", st.st_mode & 07777);
            entries[name] = std::string("F ") + mode + " " + update_service::read_file(it->path());
        }
    }
    return entries;
}

// A child process that lives until `release()` (or the object goes), optionally named like a
// running patcher.
class Living_Process {
public:
    explicit Living_Process(const char* name = nullptr) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(fds[1]);
            if (name) ::prctl(PR_SET_NAME, name, 0, 0, 0);
            char c;
            while (::read(fds[0], &c, 1) < 0 && errno == EINTR) {
            }
            ::_exit(0);
        }
        ::close(fds[0]);
        m_write = fds[1];
        if (name) {
            // The name is set in the child; wait (bounded) until it shows.
            for (int i = 0; i < 5000 && !client::updater::patcher::is_running_patcher(m_pid); ++i) ::usleep(1000);
        }
    }
    ~Living_Process() { release(); }
    pid_t pid() const { return m_pid; }
    void release() {
        if (m_write >= 0) {
            ::close(m_write);
            m_write = -1;
            ::waitpid(m_pid, nullptr, 0);
        }
    }

private:
    pid_t m_pid = -1;
    int m_write = -1;
};

// The id of a process that has ended and been reaped.
inline pid_t ended_pid() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

class Patcher_Fixture : public updater_test::Update_Fixture {
protected:
    Patcher_Fixture() {
        write_file(path("v1/cvclient"), "old program");
        write_file(path("v1/pages/index.html"), "<p>same</p>");
        write_file(path("v1/pages/old.css"), "removed");
        write_file(path("v1/lib/libx.so"), "library 1");
        write_file(path("v1/build.json"), "{\"build\":" + std::to_string(V1) + "}");
        fs::permissions(path("v1/cvclient"), fs::perms(0755));

        // Started by the patcher, the new program writes its process id and its session's id.
        write_file(path("v2/cvclient"),
                   "#!/bin/sh\necho $$ $(cut -d' ' -f6 /proc/$$/stat) > \"$(dirname \"$0\")/../started.tmp\"\n"
                   "mv \"$(dirname \"$0\")/../started.tmp\" \"$(dirname \"$0\")/../started\"\n");
        write_file(path("v2/pages/index.html"), "<p>same</p>");
        write_file(path("v2/lib/libx.so"), "library 2");
        write_file(path("v2/added/notes.txt"), "notes");
        write_file(path("v2/build.json"), "{\"build\":" + std::to_string(V2) + "}");
        fs::permissions(path("v2/cvclient"), fs::perms(0755));
        fs::permissions(path("v2/lib/libx.so"), fs::perms(0750));
        fs::permissions(path("v2/added/notes.txt"), fs::perms(0600));
        fs::create_directories(path("update"));
    }

    // The builder's members with each entry's mode taken from the new tree (or from `modes`).
    std::vector<Tar_Member> members(const fs::path& old_tree, const fs::path& new_tree, const Release_Record& record,
                                    const std::map<std::string, int>& modes = {}) {
        auto list = builder.patch_members(old_tree, new_tree, record);
        auto summary = nlohmann::json::parse(list[0].data);
        for (auto& entry : summary) {
            const std::string file = entry["file"];
            struct stat st {};
            if (modes.count(file))
                entry["mode"] = modes.at(file);
            else if (::lstat((new_tree / file).c_str(), &st) == 0)
                entry["mode"] = st.st_mode & 07777;
        }
        list[0].data = summary.dump();
        return list;
    }
    std::string sign(const std::vector<Tar_Member>& list) {
        return builder.sign_payload(update_service::xz_compress(update_service::write_ustar(list)));
    }
    std::string diff_patch() { return sign(members(path("v1"), path("v2"), DIFF)); }

    void install(const fs::path& from = {}) {
        fs::create_directories(path("app"));
        if (!from.empty()) fs::copy(from, path("app"), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }
    fs::path stage_patch(const std::string& bytes, const std::string& name = "a1b2-c3d4-e5f6-0718") {
        write_file(path("update") / name, bytes);
        return path("update") / name;
    }
    client::updater::patcher::Patcher_Arguments arguments(const fs::path& patch, pid_t program = 0) {
        client::updater::patcher::Patcher_Arguments a;
        a.start_after_patching = true;
        a.log_file = path("logs/update.log");
        a.install_folder = path("app");
        a.program_pid = program ? program : ended_pid();
        a.patch = patch;
        return a;
    }
    client::updater::patcher::Patcher_Seams seams() {
        client::updater::patcher::Patcher_Seams s;
        s.program_wait = std::chrono::seconds(30);
        s.start_program = [this](const fs::path& program) {
            started.push_back(program);
            return true;
        };
        return s;
    }
    // Names beside the install folder other than the install folder itself and the kept tree.
    std::vector<std::string> leftovers() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.path())) {
            const std::string n = e.path().filename().string();
            if (n.rfind("app.", 0) == 0 && n != "app.previous") names.push_back(n);
        }
        return names;
    }

    std::vector<fs::path> started;
};

}  // namespace patcher_test
