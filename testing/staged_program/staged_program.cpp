/*
 * Runs the program from a private copy of the stage in a fresh temporary folder, with its XDG
 * folders inside it, so that runs do not share data. Start spawns a shell, under a virtual display
 * if asked, which records the program's process id in a file; a thread gathers the output under
 * mutex_. Two processes matter: runner_ is the direct child that can be waited for, program_ is
 * the one read from the file that gets the signals. The waiting methods poll output, logs or these
 * files until a deadline. The destructor ends what still runs from the folder before removing it.
 */
#include "staged_program.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "settings_db/settings_database.h"

extern char** environ;

namespace cv_testing {

namespace fs = std::filesystem;

namespace {

// A missing file reads as an empty string; the polling code counts on that for files not yet
// written.
std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Polls because waitpid has no timeout. False means either that time ran out or that the child
// cannot be waited for, and code is then untouched. A timeout of 0 still looks once, which
// PollInstance uses.
bool wait_child(pid_t pid, int timeout_s, int& code) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            // Death by signal is reported as shells do it: 128 plus the number, so SIGKILL gives
            // 137 and SIGTERM 143.
            code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return true;
        }
        if (done < 0 || std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Copies the stage by hard links where it can: the stage holds several hundred megabytes of
// sanitizer builds, and many programs run side by side. Nothing writes into a staged file in
// place (AddFile replaces the link; the patcher builds a new tree), so the links never change the
// stage itself. Across file systems, or where links are refused, the files are copied.
void link_or_copy_tree(const fs::path& from, const fs::path& to) {
    fs::create_directories(to);
    for (const auto& entry : fs::recursive_directory_iterator(from)) {
        const fs::path target = to / fs::relative(entry.path(), from);
        if (entry.is_directory()) {
            fs::create_directories(target);
            continue;
        }
        std::error_code error;
        fs::create_hard_link(entry.path(), target, error);
        // Called without an error argument: a refused link merely leads here, but a failing copy
        // throws.
        if (error) fs::copy(entry.path(), target, fs::copy_options::copy_symlinks);
    }
}

}  // namespace

StagedProgram::StagedProgram(const std::string& stage_folder) {
    // By default the runs live beside the stage, on the build's own file system, so the stage can
    // be linked rather than copied into a (possibly small) /tmp.
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. A stage at /build/stage then puts its runs in
    // /build/staged-runs.
    std::string folder = base && *base ? std::string(base) : (fs::path(stage_folder).parent_path() / "staged-runs").string();
    std::error_code made;
    fs::create_directories(folder, made);
    std::string pattern = folder + "/cvstaged_XXXXXX";
    // mkdtemp replaces the X characters in the string itself, so pattern holds the real folder
    // name afterwards.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
    root_ = pattern;
    link_or_copy_tree(stage_folder, program_folder());
    for (const char* sub : {"xdg-data", "xdg-cache", "xdg-config", "xdg-runtime"}) fs::create_directories(root_ + "/" + sub);
    // The XDG runtime folder must be accessible to its owner alone; programs may refuse it
    // otherwise.
    fs::permissions(root_ + "/xdg-runtime", fs::perms::owner_all, fs::perm_options::replace);
}

// The order matters: the program ends first, then the runner, then the reader, and the folder goes
// last, when nothing should be using it.
StagedProgram::~StagedProgram() {
    if (runner_ > 0) {
        // Ends the wait that keeps the display.
        if (keep_display_) std::ofstream(root_ + "/program.pid.done") << "\n";
        // Once an exit has been recorded, the old process id may belong to another process, so it
        // is not signalled.
        if (exit_code_ < 0) {
            const pid_t pid = ProgramPid();
            if (pid > 0) ::kill(pid, SIGKILL);
        }
        EndProcessesFromFolder();
        int ignored = 0;
        // With the program gone the runner gets 30 seconds to end by itself, which lets xvfb-run
        // take its X server down.
        if (!wait_child(runner_, 30, ignored)) {
            ::kill(runner_, SIGKILL);
            wait_child(runner_, 30, ignored);
        }
    }
    EndProcessesFromFolder();
    // The reader stops when the last holder of the pipe's write end is gone, so joining comes
    // after the processes are ended. The thread uses this object and must not outlive it.
    if (reader_.joinable()) reader_.join();
    const char* keep = std::getenv("CV_KEEP_TEMP");
    // Any non-empty value leaves the folder in place for a look after the test.
    if (keep && *keep) return;
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

// Searches by executable path instead of by parent, so it also finds processes that have detached
// themselves from the runner.
std::vector<pid_t> StagedProgram::ProcessesFromFolder() const {
    std::vector<pid_t> found;
    std::error_code error;
    // The closing slash keeps a folder whose name merely begins the same from matching.
    const std::string prefix = root_ + "/";
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        char target[4096];
        // readlink adds no terminator, so the length comes from n. Kernel threads and processes
        // that may not be inspected fail here and are skipped.
        const ssize_t n = ::readlink((entry.path() / "exe").c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        if (std::string(target, static_cast<size_t>(n)).rfind(prefix, 0) == 0)
            found.push_back(static_cast<pid_t>(std::atoi(name.c_str())));
    }
    return found;
}

void StagedProgram::EndProcessesFromFolder() {
    // The patcher may start the program again meanwhile: look until none is left.
    WaitFor(
        [&] {
            // Looks afresh each round. A killed child that has not been waited for has no readable
            // exe link, so it does not keep the loop going.
            const auto found = ProcessesFromFolder();
            for (pid_t pid : found) ::kill(pid, SIGKILL);
            return found.empty();
        },
        30);
}

void StagedProgram::AddFile(const std::string& relative, const std::string& body) {
    const fs::path file = fs::path(program_folder()) / relative;
    fs::create_directories(file.parent_path());
    // A staged file is a link to the stage: replace it rather than write through it. Written
    // aside and renamed into place, so that a program reading it meanwhile (a page that polls
    // for it) finds the whole file or none.
    const fs::path aside = file.string() + ".part";
    {
        std::ofstream out(aside, std::ios::binary | std::ios::trunc);
        out << body;
        // Flushing before the rename brings a write error, such as a full disk, to light while the
        // file still has its temporary name.
        if (!out.flush()) throw std::runtime_error("cannot write " + aside.string());
    }
    std::error_code ignored;
    fs::remove(file, ignored);
    fs::rename(aside, file);
}

// Creates the data folder itself, so it can be used before the program has ever run.
void StagedProgram::SeedSetting(const std::string& table, const std::string& key, const std::string& value) {
    fs::create_directories(data_folder());
    SettingsDatabase database;
    if (!database.open(data_folder())) throw std::runtime_error("cannot open the seeded settings database");
    database.set_value(table, key, SettingsValue::text(value));
}

// Starts from the test's own environment but drops the display and XDG entries, so that the
// program does not reach the desktop or the settings of the user running the test.
std::vector<std::string> StagedProgram::Environment(bool display) const {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "XAUTHORITY" || name.rfind("XDG_", 0) == 0 ||
            name == "ASAN_OPTIONS")
            continue;
        env.push_back(entry);
    }
    (void)display;
    env.push_back("XDG_DATA_HOME=" + root_ + "/xdg-data");
    env.push_back("XDG_CACHE_HOME=" + root_ + "/xdg-cache");
    env.push_back("XDG_CONFIG_HOME=" + root_ + "/xdg-config");
    env.push_back("XDG_RUNTIME_DIR=" + root_ + "/xdg-runtime");
    env.push_back("CVCEF_CONSOLE_TO_STDOUT=1");
    // Leak reports name the libraries that made an allocation only with full stacks.
    const char* asan = std::getenv("ASAN_OPTIONS");
    // The inherited entry was dropped above and is merged here, so there is one entry:
    // detect_leaks=1 becomes detect_leaks=1:fast_unwind_on_malloc=0.
    env.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + (asan && *asan ? ":" : "") +
                  "fast_unwind_on_malloc=0");
    return env;
}

void StagedProgram::Start(const Options& options) {
    // Started again after the first program ended (a restart): its output reader has run out.
    if (reader_.joinable()) reader_.join();
    reader_done_ = false;
    // The exit code, the cached process id and the id files belong to the previous run; left in
    // place, they would make ProgramPid and WaitForExit answer for it.
    exit_code_ = -1;
    program_ = -1;
    ::unlink((root_ + "/program.pid").c_str());
    ::unlink((root_ + "/program.pid.exit").c_str());
    const std::string program = program_folder() + "/cvclient";
    const std::string pid_file = root_ + "/program.pid";
    std::vector<std::string> args;
    const bool own_display = options.display && options.x_display.empty();
    if (own_display) {
        std::random_device random;
        // A random start between 100 and 20099 keeps parallel tests from trying the same display
        // numbers; -a moves on when one is taken.
        const int first_display = 100 + static_cast<int>(random() % 20000);
        // The shell records its id and becomes the program, so signals reach the program itself.
        const std::string script = std::string(options.window_manager ? "openbox >/dev/null 2>&1 & " : "") +
                                   "echo $$ >\"$0\"; exec \"$@\"";
        // After the script, sh -c takes the next argument as $0 and the rest as $@, so the id file
        // has to come before the program.
        args = {"xvfb-run", "-a", "-n", std::to_string(first_display), "-s", "-screen 0 1280x1024x24 -nolisten tcp",
                "sh", "-c", script, pid_file, program};
    } else {
        args = {"sh", "-c", "echo $$ >\"$0\"; exec \"$@\"", pid_file, program};
    }
    // Only a display started here can be kept. The shell's wait is limited to 3000 rounds of 0.2
    // s, ten minutes, in case the done file is never written.
    keep_display_ = options.keep_display && own_display;
    if (keep_display_) {
        // The program runs as the shell's child; its code is kept, then the shell waits (bounded)
        // until the runner goes, and the display with it.
        args[args.size() - 3] = std::string(options.window_manager ? "openbox >/dev/null 2>&1 & " : "") +
                                "\"$@\" & echo $! >\"$0\"; wait $!; echo $? >\"$0.exit\"; i=0; "
                                "while [ ! -e \"$0.done\" ] && [ $i -lt 3000 ]; do sleep 0.2; i=$((i+1)); done";
    }
    // Added last: the replacement of the script above finds it third from the end, before the id
    // file and the program.
    args.insert(args.end(), options.args.begin(), options.args.end());

    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
    // The child keeps just the copies at 1 and 2, and the parent closes its write end after the
    // spawn. A write end left open would keep the reader from seeing the end of the output.
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
    // The pointers lead into the strings of args, which must not change or move until the spawn is
    // done; the same holds for env below.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = Environment(options.display);
    env.insert(env.end(), extra_env_.begin(), extra_env_.end());
    if (options.display && !own_display) {
        env.push_back("DISPLAY=" + options.x_display);
        if (!options.x_authority.empty()) env.push_back("XAUTHORITY=" + options.x_authority);
    }
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // Looks the command up in PATH and returns the error number directly instead of setting errno.
    const int error = posix_spawnp(&runner_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (error != 0) {
        ::close(pipe_fds[0]);
        runner_ = -1;
        throw std::runtime_error("could not start " + args[0]);
    }
    // Copied because pipe_fds ends with this call, while the thread goes on reading.
    const int read_fd = pipe_fds[0];
    reader_ = std::thread([this, read_fd] {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(read_fd, buffer, sizeof buffer);
            if (n <= 0) break;
            // Locked after the read, so a reader blocked on a quiet program does not hold up
            // Output().
            std::lock_guard<std::mutex> lock(mutex_);
            // Text is appended across restarts, so a wait for output can be met by a line from an
            // earlier run.
            output_.append(buffer, static_cast<size_t>(n));
        }
        ::close(read_fd);
        reader_done_ = true;
    });
}

// Starts the program directly, without shell or display and without extra_env_, but on the same
// folders as the first one. Returns its exit code, or -1 when it could not start or did not end in
// time.
int StagedProgram::RunSecondInstance(int timeout_s, std::string* output) {
    const std::string program = program_folder() + "/cvclient";
    std::vector<std::string> args = {program};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = Environment(false);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // Its streams into a file: it ends on its own, and the file is read once it has.
    const std::string streams = root_ + "/second-instance.out";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output) {
        posix_spawn_file_actions_addopen(&actions, 1, streams.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Has to follow the opening of 1, since 2 becomes a copy of what 1 is at that moment.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    pid_t pid = -1;
    const int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return -1;
    int code = -1;
    if (!wait_child(pid, timeout_s, code)) {
        ::kill(pid, SIGKILL);
        // Reaps the killed child. This sets code to 137, so it is put back to -1 to mark the
        // timeout.
        wait_child(pid, 30, code);
        code = -1;
    }
    if (output) *output = read_file(streams);
    return code;
}

// The condition is tested before the deadline, so it is tried at least once even with a timeout of
// 0, and once more after the last sleep.
bool StagedProgram::WaitFor(const std::function<bool()>& done, int timeout_s) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool StagedProgram::WaitForOutput(const std::string& part, int timeout_s) {
    return WaitFor([&] { return Output().find(part) != std::string::npos; }, timeout_s);
}

bool StagedProgram::WaitForLog(const std::string& part, int timeout_s) {
    return WaitFor([&] { return LogText().find(part) != std::string::npos; }, timeout_s);
}

// A page can show itself by a console line in the output or by its title in the log; either one is
// enough.
bool StagedProgram::WaitForPage(const std::string& text, int timeout_s) {
    return WaitFor(
        [&] {
            return Output().find("CONSOLE LOG " + text) != std::string::npos ||
                   LogText().find("page title: " + text) != std::string::npos;
        },
        timeout_s);
}

std::string StagedProgram::Output() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return output_;
}

// Joins the log files in the order the directory lists them, which is unspecified: good for
// searching, but not for comparing the order of lines from different files.
std::string StagedProgram::LogText() const {
    std::string all;
    std::error_code error;
    const fs::path logs = data_folder() + "/logs";
    if (!fs::exists(logs, error)) return all;
    for (const auto& entry : fs::directory_iterator(logs, error)) all += read_file(entry.path());
    return all;
}

// The result is cached once the file holds an id. Until then it is not positive, so callers test
// for > 0.
pid_t StagedProgram::ProgramPid() {
    if (program_ > 0) return program_;
    const std::string text = read_file(root_ + "/program.pid");
    if (!text.empty()) program_ = static_cast<pid_t>(std::atoi(text.c_str()));
    return program_;
}

// The timeout applies to each wait separately, so the whole call can take longer. -1 also stands
// for a program that was not started or never recorded its id.
int StagedProgram::Terminate(int timeout_s) {
    if (runner_ <= 0) return -1;
    if (!WaitFor([&] { return ProgramPid() > 0; }, timeout_s)) return -1;
    ::kill(ProgramPid(), SIGTERM);
    return WaitForExit(timeout_s);
}

bool StagedProgram::Signal(int signal) {
    const pid_t pid = ProgramPid();
    return pid > 0 && ::kill(pid, signal) == 0;
}

// An unset variable and an empty one both give an empty string.
std::string StagedProgram::ProgramEnvironment(const std::string& name) {
    const pid_t pid = ProgramPid();
    if (pid <= 0) return "";
    // NUL-separated NAME=value entries, as the program was started with them.
    const std::string entries = read_file("/proc/" + std::to_string(pid) + "/environ");
    const std::string prefix = name + "=";
    for (std::size_t at = 0; at < entries.size();) {
        // The last entry may lack its terminator; find then returns npos, which is cut to the end
        // of the text.
        const std::size_t end = std::min(entries.find('\0', at), entries.size());
        // Compared at the start of an entry, so asking for HOME does not match XDG_DATA_HOME.
        if (entries.compare(at, prefix.size(), prefix) == 0) return entries.substr(at + prefix.size(), end - at - prefix.size());
        at = end + 1;
    }
    return "";
}

// Starts a further instance on a virtual display of its own, with the same folders and its output
// discarded. It is independent of runner_; a runner of -1 tells the caller that the start failed.
StagedProgram::Instance StagedProgram::SpawnInstance(const std::vector<std::string>& extra_args) {
    // Shared by all objects and atomic, so id files get different names even when several threads
    // start instances.
    static std::atomic<int> serial{0};
    Instance instance;
    instance.pid_file = root_ + "/instance" + std::to_string(++serial) + ".pid";
    std::random_device random;
    const int first_display = 100 + static_cast<int>(random() % 20000);
    std::vector<std::string> args = {"xvfb-run", "-a", "-n", std::to_string(first_display), "-s",
                                     "-screen 0 1280x1024x24 -nolisten tcp", "sh", "-c",
                                     "echo $$ >\"$0\"; exec \"$@\" >/dev/null 2>&1", instance.pid_file,
                                     program_folder() + "/cvclient"};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = Environment(true);
    env.insert(env.end(), extra_env_.begin(), extra_env_.end());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&instance.runner, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        instance.runner = -1;
    posix_spawn_file_actions_destroy(&actions);
    return instance;
}

// Returns -1 while the instance runs. The code is stored because a child can be waited for once
// only; a second attempt would fail.
int StagedProgram::PollInstance(Instance& instance) {
    if (instance.exit_code >= 0 || instance.runner <= 0) return instance.exit_code;
    int code = -1;
    if (wait_child(instance.runner, 0, code)) instance.exit_code = code;
    return instance.exit_code;
}

// The signal goes to the program by its recorded id, while the wait is on the runner, which ends
// after it. On -1 the instance may still be running.
int StagedProgram::TerminateInstance(Instance& instance, int timeout_s) {
    if (PollInstance(instance) >= 0 || instance.runner <= 0) return instance.exit_code;
    pid_t pid = -1;
    if (!WaitFor(
            [&] {
                // A file not yet written converts to 0, which keeps the loop waiting.
                pid = static_cast<pid_t>(std::atoi(read_file(instance.pid_file).c_str()));
                return pid > 0;
            },
            timeout_s))
        return -1;
    ::kill(pid, SIGTERM);
    int code = -1;
    if (!wait_child(instance.runner, timeout_s, code)) return -1;
    instance.exit_code = code;
    return code;
}

int StagedProgram::WaitForExit(int timeout_s) {
    if (exit_code_ >= 0) return exit_code_;
    if (runner_ <= 0) return -1;
    // Here the runner stays alive on purpose to hold the display, so the exit code comes from the
    // file the shell writes.
    if (keep_display_) {
        const std::string file = root_ + "/program.pid.exit";
        std::string text;
        if (!WaitFor(
                [&] {
                    text = read_file(file);
                    // The newline shows that the number is complete; without this test a partly
                    // written 137 could be read as 1.
                    return !text.empty() && text.back() == '\n';
                },
                timeout_s))
            return -1;
        exit_code_ = std::atoi(text.c_str());
        return exit_code_;
    }
    int code = -1;
    if (!wait_child(runner_, timeout_s, code)) return -1;
    exit_code_ = code;
    // The rest of the output; a process the program started may still hold the stream.
    if (WaitFor([&] { return reader_done_.load(); }, timeout_s) && reader_.joinable()) reader_.join();
    return exit_code_;
}

}  // namespace cv_testing
