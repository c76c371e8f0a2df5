// The hand-off of the staged patch at start-up and from the page: what is handed over, and what
// is refused with a reason in the log.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <functional>

#include "handoff_fixture.h"

namespace handoff_test {
namespace {

using client::updater::check_pending_update;
using client::updater::Pending_Update;
using client::updater::start_patcher;

// Gives the path to another user; false when this process may not (not running as root).
bool give_away(const fs::path& path) { return ::lchown(path.c_str(), 12345, 12345) == 0; }

std::string lock_text(pid_t pid) { return std::to_string(pid) + "\n"; }

class Hand_Off : public Handoff_Fixture {
protected:
    // A staged patch the start-up refuses: `make` puts it in place (false: this case cannot be set
    // up here); it is renamed and the start goes on.
    struct Refused_Staging {
        const char* name;
        std::function<bool()> make;
        std::string logged;
    };
    bool refuse_staged(const Refused_Staging& c) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        fs::remove_all(data / "next.patch", ignored);
        update_service::write_file(install / "build.json", "{\"build\":1}");
        if (!c.make()) return false;
        updater_test::Captured_Log log;
        Pending_Update outcome = Pending_Update::handed_over;
        EXPECT_FALSE(check_pending_update(data, logs, install, &outcome, recording_seams()));
        EXPECT_EQ(outcome, Pending_Update::none);
        EXPECT_TRUE(log.contains(c.logged));
        EXPECT_TRUE(log.contains("it was renamed " + (data / "next.patch.rejected").string()));
        EXPECT_FALSE(staged());
        EXPECT_TRUE(rejected());
        EXPECT_TRUE(launched.empty());
        EXPECT_TRUE(update_folder_entries().empty());  // no patcher copy was made
        return true;
    }
    fs::path installed_patcher() const { return install / "patcher"; }
    // start_patcher failing: `make` sets the case up (false: it cannot be set up here); the reason
    // is logged, nothing is launched or left in the update folder.
    struct Start_Failure {
        const char* name;
        std::function<bool()> make;
        std::string logged;
        bool patch_stays;
    };
    bool start_fails(const Start_Failure& c) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        fs::remove_all(installed_patcher(), ignored);
        fs::remove_all(data / "update", ignored);
        fs::copy_file(HANDOFF_RECORDING_PATCHER, installed_patcher());
        update_service::write_file(data / "next.patch", patch);
        if (!c.make()) return false;
        updater_test::Captured_Log log;
        EXPECT_FALSE(start_patcher(data, logs, install, recording_seams()));
        EXPECT_TRUE(log.contains(c.logged)) << c.logged;
        EXPECT_EQ(staged(), c.patch_stays);
        if (c.patch_stays) {
            EXPECT_EQ(update_service::read_file(data / "next.patch"), patch);
        }
        EXPECT_TRUE(launched.empty());
        EXPECT_TRUE(update_folder_entries().empty());  // through a link: the other folder
        EXPECT_TRUE(!fs::exists(path("other")) || fs::is_empty(path("other")));
        return true;
    }
    // "arg " and a unique name (xxxx-xxxx-xxxx-xxxx) in the private update folder.
    bool is_private_name(const std::string& line) const {
        const std::string prefix = "arg " + (data / "update").string() + "/";
        if (line.rfind(prefix, 0) != 0) return false;
        const std::string name = line.substr(prefix.size());
        if (name.size() != 19) return false;
        for (size_t i = 0; i < name.size(); ++i) {
            const bool dash = i % 5 == 4;
            if (dash ? name[i] != '-' : !std::isxdigit(static_cast<unsigned char>(name[i])) || std::isupper(name[i]))
                return false;
        }
        return true;
    }
};

TEST_F(Hand_Off, AValidPatchGoesToThePatcherWithTheSevenArgumentsAndTheStartEnds) {
    updater_test::Captured_Log log;
    Pending_Update outcome = Pending_Update::none;
    // Folders given relative to the working folder still reach the patcher as absolute paths.
    const fs::path working_folder = fs::current_path();
    fs::current_path(dir.path());
    EXPECT_TRUE(check_pending_update("data", "data/logs", "app", &outcome, recording_seams()));
    fs::current_path(working_folder);
    EXPECT_EQ(outcome, Pending_Update::handed_over);
    EXPECT_FALSE(staged());

    const auto record = patcher_record();
    ASSERT_EQ(record.size(), 10u) << log.lines().size();
    EXPECT_TRUE(is_private_name(record[0])) << record[0];
    EXPECT_EQ(record[1], "arg --start-after-patching");
    EXPECT_EQ(record[2], "arg --log-file");
    EXPECT_EQ(record[3], "arg " + (logs / "update.log").string());
    EXPECT_EQ(record[4], "arg " + install.string());
    EXPECT_EQ(record[5], "arg " + std::to_string(::getpid()));
    EXPECT_TRUE(is_private_name(record[6])) << record[6];
    EXPECT_EQ(update_service::read_file(record[6].substr(4)), patch);
    struct stat copy {};
    ASSERT_EQ(::stat(record[0].substr(4).c_str(), &copy), 0);
    EXPECT_EQ(copy.st_mode & 07777, 0700u);
    EXPECT_TRUE(log.contains("the staged patch was handed to the patcher"));
}

TEST_F(Hand_Off, ALockHeldByALivingPatcherEndsTheStartAndAStaleOneIsRemoved) {
    // A running program named "patcher" stands for the patcher; another name is another program.
    fs::create_directories(path("bin"));
    fs::copy_file("/bin/sleep", path("bin/patcher"));
    Child patcher(path("bin/patcher").string(), {"patcher", "60"});
    Child other("/bin/sleep", {"sleep", "60"});
    pid_t ended_pid = 0;
    {
        Child ended("/bin/true", {"true"});
        ::waitpid(ended.pid(), nullptr, 0);
        ended_pid = ended.pid();
    }
    ASSERT_GT(patcher.pid(), 0);
    ASSERT_GT(other.pid(), 0);
    update_service::write_file(path("elsewhere"), lock_text(patcher.pid()));
    const fs::path lock = install / ".lock";

    const struct {
        const char* name;
        std::function<void()> make;
        bool ends;
        std::string logged;
    } cases[] = {
        {"a living patcher", [&] { update_service::write_file(lock, lock_text(patcher.pid())); }, true,
         "an update is being applied to " + install.string() + " by process " + std::to_string(patcher.pid())},
        {"an ended process", [&] { update_service::write_file(lock, lock_text(ended_pid)); }, false,
         "process " + std::to_string(ended_pid) + " has ended"},
        {"another program", [&] { update_service::write_file(lock, std::to_string(other.pid())); }, false,
         "process " + std::to_string(other.pid()) + " is \"sleep\", not the patcher"},
        {"no process id", [&] { update_service::write_file(lock, "patcher\n"); }, false, "it holds no process id"},
        {"an empty file", [&] { update_service::write_file(lock, ""); }, false, "it holds no process id"},
        {"this process", [&] { update_service::write_file(lock, lock_text(::getpid())); }, false,
         "it names this process"},
        {"a folder", [&] { update_service::write_file(lock / "inside", lock_text(patcher.pid())); }, false,
         "it is a folder"},
        {"a link", [&] { fs::create_symlink(path("elsewhere"), lock); }, false, "it is a symbolic link"},
    };
    fs::remove(data / "next.patch");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        updater_test::Captured_Log log;
        c.make();
        Pending_Update outcome = Pending_Update::handed_over;
        EXPECT_EQ(check_pending_update(data, logs, install, &outcome, recording_seams()), c.ends);
        EXPECT_EQ(outcome, c.ends ? Pending_Update::locked : Pending_Update::none);
        EXPECT_EQ(fs::exists(fs::symlink_status(lock)), c.ends);
        const std::string expected =
            c.ends ? c.logged : "removed the stale update lock of " + install.string() + ": " + c.logged;
        EXPECT_TRUE(log.contains(expected)) << expected;
        std::error_code ignored;
        fs::remove_all(lock, ignored);
    }
    EXPECT_EQ(update_service::read_file(path("elsewhere")), lock_text(patcher.pid()));  // a link's target stays

    // With a living patcher the staged patch waits; once the lock is stale it is handed over.
    update_service::write_file(data / "next.patch", patch);
    update_service::write_file(lock, lock_text(patcher.pid()));
    EXPECT_TRUE(check_pending_update(data, logs, install, nullptr, recording_seams()));
    EXPECT_TRUE(staged());
    EXPECT_TRUE(launched.empty());
    patcher.end();
    Pending_Update outcome = Pending_Update::none;
    EXPECT_TRUE(check_pending_update(data, logs, install, &outcome, recording_seams()));
    EXPECT_EQ(outcome, Pending_Update::handed_over);
    EXPECT_FALSE(fs::exists(lock));
}

TEST_F(Hand_Off, AStagedPatchThatFailsItsCheckIsRenamedAndTheStartGoesOn) {
    update_service::write_file(path("good.patch"), patch);
    std::string flipped = patch;
    flipped[update_service::patch_regions(patch).payload + 10] ^= 1;
    const Refused_Staging cases[] = {
        {"a folder", [&] { return fs::create_directories(data / "next.patch/inside"); },
         "the staged patch is not a regular file"},
        {"a link to a good patch", [&] { fs::create_symlink(path("good.patch"), data / "next.patch"); return true; },
         "the staged patch is a symbolic link"},
        {"a changed payload", [&] { update_service::write_file(data / "next.patch", flipped); return true; },
         "the staged patch does not fit this installation"},
        {"another installed build",
         [&] {
             update_service::write_file(data / "next.patch", patch);
             update_service::write_file(install / "build.json", "{\"build\":2}");
             return true;
         },
         "the staged patch starts from build 1, the installed build is 2"},
    };
    for (const auto& c : cases) ASSERT_TRUE(refuse_staged(c)) << c.name;
    EXPECT_EQ(update_service::read_file(path("good.patch")), patch);  // a link's target is left alone
}

TEST_F(Hand_Off, AStagedPatchOfAnotherUserIsRenamedAndTheStartGoesOn) {
    const Refused_Staging c{"another user's",
                            [&] {
                                update_service::write_file(data / "next.patch", patch);
                                return give_away(data / "next.patch");
                            },
                            "the staged patch belongs to another user"};
    if (!refuse_staged(c)) GTEST_SKIP() << "needs root: a file cannot be given to another user";
}

TEST_F(Hand_Off, AProgramFolderThatCannotBeSwitchedKeepsThePatchWaiting) {
    const struct {
        const char* name;
        std::function<int(const fs::path&)> writable_error;
        std::function<int(const fs::path&, const fs::path&)> exchange;
        std::string logged;
    } cases[] = {
        {"a read-only parent", [&](const fs::path& f) { return f == dir.path() ? EROFS : 0; }, nullptr,
         "the folder " + std::string(dir.path()) + " is not writable: Read-only file system"},
        {"a program folder of another user", [&](const fs::path& f) { return f == install ? EACCES : 0; }, nullptr,
         "the folder " + install.string() + " is not writable: Permission denied"},
        {"no exchange", nullptr, [](const fs::path&, const fs::path&) { return EINVAL; },
         "the file system of " + install.string() + " cannot exchange two folders: Invalid argument"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        updater_test::Captured_Log log;
        auto seams = recording_seams();
        seams.writable_error = c.writable_error;
        seams.exchange = c.exchange;
        for (bool from_the_page : {false, true}) {
            if (from_the_page) {
                EXPECT_FALSE(start_patcher(data, logs, install, seams));
            } else {
                EXPECT_FALSE(check_pending_update(data, logs, install, nullptr, seams));
            }
        }
        EXPECT_EQ(log.count("error the staged patch is not handed over: " + c.logged), 2u);
        EXPECT_EQ(update_service::read_file(data / "next.patch"), patch);
        EXPECT_TRUE(launched.empty());
        EXPECT_TRUE(update_folder_entries().empty());
    }
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().find(".app.exchange-"), std::string::npos) << entry.path();
}

TEST_F(Hand_Off, StartPatcherFailuresLogWhyAndKeepThePatch) {
    const std::string patcher = installed_patcher().string();
    const Start_Failure cases[] = {
        {"no patcher", [&] { return fs::remove(patcher); }, "failed to copy patcher into temp: No such file or directory",
         true},
        {"a linked patcher",
         [&] {
             fs::rename(patcher, path("real-patcher"));
             fs::create_symlink(path("real-patcher"), patcher);
             return true;
         },
         "failed to copy patcher into temp: the patcher is a symbolic link", true},
        {"a patcher that is not executable", [&] { fs::permissions(patcher, fs::perms(0644)); return true; },
         "failed to copy patcher into temp: the patcher is not executable", true},
        {"a patcher that is a folder", [&] { fs::remove(patcher); return fs::create_directory(patcher); },
         "failed to copy patcher into temp: the patcher is not a regular file", true},
        {"no staged patch", [&] { return fs::remove(data / "next.patch"); },
         "failed to move patch into temp: there is no staged patch", false},
        {"a patcher that cannot start",
         [&] {
             update_service::write_file(patcher, "#!/nonexistent/interpreter\n");
             fs::permissions(patcher, fs::perms(0755));
             return true;
         },
         "the patcher did not start; the patch waits as " + (data / "next.patch").string(), true},
        {"an update folder that is a link",
         [&] {
             fs::create_directories(path("other"));
             fs::create_directory_symlink(path("other"), data / "update");
             return true;
         },
         "the update folder is unusable", true},
    };
    for (const auto& c : cases) ASSERT_TRUE(start_fails(c)) << c.name;
}

TEST_F(Hand_Off, StartPatcherWithAnUpdateFolderOfAnotherUserKeepsThePatch) {
    const Start_Failure c{"an update folder of another user",
                          [&] { return fs::create_directories(data / "update") && give_away(data / "update"); },
                          "the update folder is unusable", true};
    if (!start_fails(c)) GTEST_SKIP() << "needs root: a folder cannot be given to another user";
}

}  // namespace
}  // namespace handoff_test
