// The patcher as the hand-off starts it: the built program, its command line, log and lock.
#include <spawn.h>
#include <sqlite3.h>

#include <array>
#include <cstdio>

#include "corvelant_common_lib/src/encryption/cert_chain.h"
#include "patcher/patch_log.h"
#include "patcher/trusted_root.h"
#include "patcher_fixture.h"
#include "update_handoff/handoff.h"
#include "updater/file_ops.h"

// POSIX leaves this declaration to the program. It is passed on so that the spawned patcher
// inherits the test's environment.
extern char** environ;

namespace {

using namespace patcher_test;
using namespace client::updater::patcher;

// Runs `argv` and returns its process id.
pid_t spawn(const std::vector<std::string>& args) {
    // The array holds pointers into `args`, which outlives the call, and ends with the null that
    // posix_spawn requires. argv[0] is used as a path without a PATH search.
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn returns an error number instead of setting errno, so anything but 0 is a
    // failure.
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

int wait_exit(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    // Folds both ways of ending into one number, as shells do: exit(2) gives 2, death by SIGKILL
    // (9) gives 137. A crash therefore cannot pass for one of the patcher's small exit codes.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Polls about once a millisecond and returns at the first success, so a passing test waits no
// longer than it must. The false result comes after 60000 tries, at least a minute.
bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 60000; ++i, ::usleep(1000))  // bounds a hang only
        if (done()) return true;
    return false;
}

// Collects standard output alone and drops the command's exit status. A failed command can look
// like empty output, so callers must check that the text holds what they expect.
std::string run_output(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    std::array<char, 4096> buffer;
    while (size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), n);
    ::pclose(pipe);
    return out;
}

// A settings file with a Deployment table holding `rows` (key, value).
void write_settings(const fs::path& file, const std::vector<std::pair<std::string, std::string>>& rows) {
    // SQLite creates a missing database file but not its folder.
    fs::create_directories(file.parent_path());
    sqlite3* db = nullptr;
    // ASSERT_EQ leaves just this function, which must return void for it. The caller carries on
    // with the failure recorded.
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    std::string sql =
        "CREATE TABLE Deployment (timestamp integer unsigned NOT NULL,key varchar NOT NULL UNIQUE,value varchar);";
    // Keys and values go into the SQL text as they are, so they must not contain a single quote.
    // The file must not hold the table yet, or CREATE TABLE fails.
    for (const auto& [key, value] : rows) sql += "INSERT INTO Deployment VALUES (1, '" + key + "', '" + value + "');";
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

std::string hex(const std::array<uint8_t, 32>& key) {
    std::string out;
    char byte[3];
    // The comma expression formats into `byte`, then yields it for the append. Two digits and the
    // terminating null fill the three chars: 0x0a becomes "0a", and 32 bytes make 64 digits.
    for (uint8_t b : key) out += (std::snprintf(byte, sizeof byte, "%02x", b), byte);
    return out;
}

class Program : public Patcher_Fixture {
protected:
    // The data folder the hand-off's log file lies in, trusting the fixture's root as a deployment
    // would.
    fs::path trusting_data_folder() {
        // The patcher gets no data folder on its command line. It comes from the log file's path,
        // so a log at data/logs/update.log leads to this settings file.
        write_settings(path("data/settings.db"), {{"voice_root_key", hex(issuer.root().key)}});
        return path("data");
    }
};

TEST_F(Program, WaitsHoldingTheLockThenSwitchesAndStartsTheNewProgram) {
    install(path("v1"));
    const fs::path patch = stage_patch(diff_patch());
    Living_Process program;
    const fs::path log_file = trusting_data_folder() / "logs/update.log";
    // The options come first, then install folder, program id and patch, in that order.
    const pid_t patcher = spawn({CV_PATCHER_PROGRAM, "--start-after-patching", "--log-file", log_file.string(),
                                 path("app").string(), std::to_string(program.pid()), patch.string()});
    ASSERT_GT(patcher, 0);

    // While it waits, a start of the program sees an update being applied.
    ASSERT_TRUE(eventually([&] { return is_lock_held(path("app")); }));
    // The lock is read through the updater's own function as well as the patcher's, since both
    // must agree on what counts as held.
    EXPECT_TRUE(client::updater::is_update_locked(path("app")));
    client::updater::Pending_Update outcome = client::updater::Pending_Update::none;
    EXPECT_TRUE(client::updater::check_pending_update(path("data"), path("data/logs"), path("app"), &outcome));
    EXPECT_EQ(outcome, client::updater::Pending_Update::locked);
    // The lock names the very process that was spawned, so the patcher has not moved its work to
    // another process.
    EXPECT_EQ(update_service::read_file(path("app/.lock")), std::to_string(patcher) + "\n");
    struct stat st {};
    ASSERT_EQ(::stat(log_file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(snapshot(path("app")), snapshot(path("v1")));

    // This also reaps the child, so the id the patcher waits for is gone on return.
    program.release();
    EXPECT_EQ(wait_exit(patcher), 0);
    EXPECT_EQ(snapshot(path("app"), /*with_lock=*/true), snapshot(path("v2")));
    // Compared with the lock included: the kept tree must not carry one.
    EXPECT_EQ(snapshot(path("app.previous"), /*with_lock=*/true), snapshot(path("v1")));
    EXPECT_FALSE(fs::exists(patch));
    // The new "cvclient" (a script of the fixture) was started, detached, and wrote its marker.
    ASSERT_TRUE(eventually([&] { return fs::exists(path("started")); }));
    // In a session of its own: its session id is its process id.
    std::istringstream ids(update_service::read_file(path("started")));
    // The start values differ, so an empty marker cannot pass the comparison. The script renames
    // its finished file to `started`, so a half-written one is not read here.
    pid_t pid = 0, session = -1;
    ids >> pid >> session;
    EXPECT_EQ(pid, session);
    const std::string log = update_service::read_file(log_file);
    EXPECT_NE(log.find("now holds build " + std::to_string(V2)), std::string::npos) << log;
}

TEST_F(Program, BadCommandLinesChangeNothing) {
    install(path("v1"));
    const std::string app = path("app").string();
    const std::string patch = stage_patch(diff_patch()).string();
    const std::vector<std::vector<std::string>> lines = {
        {},
        {"--log-file"},
        {"--log-file", path("log").string(), app, "not-a-pid", patch},
        {"--log-file", path("log").string(), app, "-5", patch},
        {"--log-file", path("log").string(), "relative/app", "123", patch},
        {"--log-file", path("log").string(), app, "123"},
        {"--log-file", path("log").string(), app, "123", patch, "extra"},
    };
    // The patcher is spawned anew per line. Exit code 2 means the command line was turned down, as
    // distinct from 1 for a run that began and failed.
    for (size_t i = 0; i < lines.size(); ++i) {
        std::vector<std::string> args{CV_PATCHER_PROGRAM};
        args.insert(args.end(), lines[i].begin(), lines[i].end());
        EXPECT_EQ(wait_exit(spawn(args)), 2) << i;
    }
    EXPECT_EQ(snapshot(path("app"), true), snapshot(path("v1")));
    // The patch stays staged, whereas a run that starts and refuses a patch deletes it.
    EXPECT_TRUE(fs::exists(patch));
}

TEST_F(Program, APatchUnderAnotherRootThanTheProgramsIsRefused) {
    install(path("v1"));
    const fs::path patch = stage_patch(diff_patch());
    // No Deployment row: the built-in root, under which the fixture's signer is unknown.
    fs::create_directories(path("other-data"));
    // Without --start-after-patching, and with an ended process to wait for, the run goes straight
    // to checking the patch.
    const pid_t patcher = spawn({CV_PATCHER_PROGRAM, "--log-file", path("other-data/logs/update.log").string(),
                                 path("app").string(), std::to_string(ended_pid()), patch.string()});
    EXPECT_EQ(wait_exit(patcher), 1);
    EXPECT_EQ(snapshot(path("app"), true), snapshot(path("v1")));
    EXPECT_NE(update_service::read_file(path("other-data/logs/update.log")).find("invalid certificate"),
              std::string::npos);
}

TEST_F(Program, TrustedRootFromTheDeploymentSettings) {
    using com::corvelant3::cv3cert::builtInRootKeyRecord;
    using com::corvelant3::cv3cert::getRootKeyRecord;
    using com::corvelant3::cv3cert::setRootKeyRecord;
    const std::string key = hex(issuer.root().key);
    // `ok` is the expected return value, `test_root` whether the fixture's root is in force
    // afterwards. A missing file, table or row is fine and keeps the built-in root, while a bad
    // row or an unreadable file is an error and must not install another root. A zero-length file
    // is an empty database to SQLite, but 4096 times 'x' lacks the database header.
    const struct {
        const char* name;
        std::function<void()> make;  // of path("d")
        bool ok;
        bool test_root;
    } cases[] = {
        {"no settings file", [] {}, true, false},
        {"no Deployment table", [&] { write_file(path("d/settings.db"), ""); }, true, false},
        {"no row",
         [&] {
             write_settings(path("d/settings.db"), {{"allowed_host_suffixes", "x.invalid"}});
         },
         true, false},
        {"the row",
         [&] {
             write_settings(path("d/settings.db"), {{"voice_root_key", key}});
         },
         true, true},
        {"malformed row",
         [&] {
             // Dropping two digits leaves 62, which is 31 bytes instead of 32.
             write_settings(path("d/settings.db"), {{"voice_root_key", key.substr(2)}});
         },
         false, false},
        {"not a database", [&] { write_file(path("d/settings.db"), std::string(4096, 'x')); }, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(path("d"));
        fs::create_directories(path("d"));
        c.make();
        // The root is state of the whole process. Without this reset the root set by "the row"
        // would still be in force in the cases after it.
        setRootKeyRecord(builtInRootKeyRecord());
        std::string problem;
        EXPECT_EQ(load_trusted_root(path("d"), problem), c.ok) << problem;
        EXPECT_EQ(getRootKeyRecord() == issuer.root(), c.test_root);
    }
    // The data folder is the log file's path without its last two components.
    EXPECT_EQ(data_folder_of_log("/home/u/.local/share/CV5Client/logs/update.log"), "/home/u/.local/share/CV5Client");
}

TEST(PatcherProgram, LinksOnlySystemLibrariesAndNoRunPath) {
    const std::string dynamic = run_output(std::string("readelf -d '") + CV_PATCHER_PROGRAM + "'");
    // Guards the checks below, which look for absent text and would pass on empty output, for
    // instance where readelf is not installed.
    ASSERT_NE(dynamic.find("(NEEDED)"), std::string::npos) << dynamic;
    EXPECT_EQ(dynamic.find("RPATH"), std::string::npos) << dynamic;
    // Needs its own search, because "RUNPATH" does not contain "RPATH".
    EXPECT_EQ(dynamic.find("RUNPATH"), std::string::npos) << dynamic;
    const std::vector<fs::path> system_folders{
        "/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu", "/lib64", "/usr/lib64", "/lib", "/usr/lib"};
    std::istringstream lines(dynamic);
    for (std::string line; std::getline(lines, line);) {
        const auto open = line.find("Shared library: [");
        if (open == std::string::npos) continue;
        // "Shared library: [" is 17 characters long, so the name runs from there to the closing
        // bracket: "[libc.so.6]" gives "libc.so.6".
        const std::string library = line.substr(open + 17, line.find(']', open) - open - 17);
        // The loader takes a name with a slash as a path instead of searching for it. An absolute
        // one would also replace `folder` in the join below and pass if the file exists.
        EXPECT_EQ(library.find('/'), std::string::npos) << library;
        bool found = false;
        for (const auto& folder : system_folders) found = found || fs::exists(folder / library);
        EXPECT_TRUE(found) << library << " is not a system library";
    }
}

}  // namespace

// The parser itself, case by case.
TEST(PatcherArguments, TheHandOffsSevenArgumentsAndTheirDefects) {
    // The parser is given the arguments without the program's name.
    std::string problem;
    const auto full = parse_arguments({"--start-after-patching", "--log-file", "/d/logs/update.log", "/opt/app", "4242",
                                       "/d/update/1a2b-3c4d-5e6f-7a8b"},
                                      problem);
    ASSERT_TRUE(full) << problem;
    EXPECT_TRUE(full->start_after_patching);
    EXPECT_EQ(full->log_file, "/d/logs/update.log");
    EXPECT_EQ(full->install_folder, "/opt/app");
    EXPECT_EQ(full->program_pid, 4242);
    EXPECT_EQ(full->patch, "/d/update/1a2b-3c4d-5e6f-7a8b");

    const auto plain = parse_arguments({"--log-file", "/l", "/opt/app", "7", "/p"}, problem);
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->start_after_patching);

    // One defect per line: operands missing, the option repeated, process id 0, trailing text
    // after the number, a number too large for a 32-bit id, a relative log file, a relative patch,
    // and an option after the operands.
    const std::vector<std::vector<std::string>> bad = {
        {"--log-file"},
        {"--log-file", "/l", "--log-file", "/m", "/opt/app", "7", "/p"},
        {"--log-file", "/l", "/opt/app", "0", "/p"},
        {"--log-file", "/l", "/opt/app", "7x", "/p"},
        {"--log-file", "/l", "/opt/app", "99999999999", "/p"},
        {"--log-file", "l", "/opt/app", "7", "/p"},
        {"--log-file", "/l", "/opt/app", "7", "p"},
        {"--log-file", "/l", "/opt/app", "7", "/p", "--start-after-patching"},
    };
    for (const auto& args : bad) EXPECT_FALSE(parse_arguments(args, problem)) << args.size();
}

TEST(PatcherLog, AppendsWithMode0600AndNeverThroughALink) {
    cvtest::TempDir dir;
    const fs::path logs = fs::path(dir.path()) / "logs";
    const struct {
        const char* name;
        std::function<void(const fs::path&)> make;  // of the log file
        bool opens;
        const char* kept;  // content from before, still at the start of the file
    } cases[] = {
        {"new file in a new folder", [](const fs::path&) {}, true, ""},
        {"existing file, mode 0644",
         [](const fs::path& f) {
             write_file(f, "earlier\n");
             fs::permissions(f, fs::perms(0644));
         },
         true, "earlier\n"},
        {"a link",
         [&](const fs::path& f) {
             write_file(fs::path(dir.path()) / "target", "target\n");
             fs::create_directories(f.parent_path());
             fs::create_symlink(fs::path(dir.path()) / "target", f);
         },
         false, nullptr},
        {"a folder", [](const fs::path& f) { fs::create_directories(f); }, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // remove_all deletes a link itself and not what it points to, so `target` survives for the
        // check after the loop.
        fs::remove_all(logs);
        const fs::path file = logs / "update.log";
        c.make(file);
        std::string problem;
        auto log = open_patcher_log(file, problem);
        ASSERT_EQ(log != nullptr, c.opens) << problem;
        // Cases that must not open end here, so their null `kept` is not used below.
        if (!log) continue;
        log->info("a line");
        log.reset();
        struct stat st {};
        ASSERT_EQ(::lstat(file.c_str(), &st), 0);
        // Holds for the file that began as 0644 too, so opening has to tighten an existing file's
        // mode and not just create new ones with 0600.
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        const std::string text = update_service::read_file(file);
        // rfind with position 0 tests for a prefix: "earlier\n" must still open the file, which
        // shows the log was appended to and not truncated.
        EXPECT_EQ(text.rfind(c.kept, 0), 0u) << text;
        EXPECT_NE(text.find("[info] a line"), std::string::npos) << text;
    }
    // The refused link must not have let a line through to its target.
    EXPECT_EQ(update_service::read_file(fs::path(dir.path()) / "target"), "target\n");
}
