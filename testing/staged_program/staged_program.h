// StagedProgram: runs the staged program (the `stage` folder) as a user would, for tests. It
// links (or, across file systems, copies) the stage into a fresh temporary program folder beside
// the stage, or below TMPDIR when that is set (test pages may be added to its page folder), points the XDG folders below it, can seed settings.db, and starts the program under
// `xvfb-run -a` (optionally with openbox as its window manager) with the page's console on
// standard output. Both standard streams are collected; the application log and the document
// title (which the program logs) can be read too. Deadlines only bound a hang.
//
// A program that restarts itself (the patcher starts the updated program once the old one has
// ended) runs from the same folders with the same standard streams; with `keep_display` its
// virtual display outlives the first program, so the restarted one opens its window on it. Every
// process still running from the temporary folder when the runner goes is ended.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace cv_testing {

class StagedProgram {
public:
    explicit StagedProgram(const std::string& stage_folder);
    ~StagedProgram();
    StagedProgram(const StagedProgram&) = delete;
    StagedProgram& operator=(const StagedProgram&) = delete;

    const std::string& root() const { return root_; }
    std::string program_folder() const { return root_ + "/program"; }
    std::string page_folder() const { return program_folder() + "/html/client_ui"; }
    // The program's data folder (created by the program, or by SeedSetting).
    std::string data_folder() const { return root_ + "/xdg-data/CV5Client"; }

    // Writes `body` to `relative` below the program folder.
    void AddFile(const std::string& relative, const std::string& body);
    // A row of settings.db, written before the start.
    void SeedSetting(const std::string& table, const std::string& key, const std::string& value);

    struct Options {
        std::vector<std::string> args;  // program switches, e.g. "--initial-url-override=..."
        bool display = true;            // false: no display at all (DISPLAY unset)
        bool window_manager = false;    // openbox on the virtual display
        // The display stays until the runner goes; WaitForExit gives the first program's code.
        bool keep_display = false;
        // On this X display (with this authority file) instead of a virtual display of its own:
        // another program's, read with ProgramEnvironment, so that both windows share one screen.
        std::string x_display;
        std::string x_authority;
    };
    // A "NAME=value" entry added to the environment of the programs started after this (e.g. the
    // sound plug-in's settings).
    void AddEnvironment(const std::string& entry) { extra_env_.push_back(entry); }
    void Start(const Options& options);
    // Starts another instance on the same folders, without a display, and returns its exit code;
    // what it wrote on its standard streams goes to `output` when given.
    int RunSecondInstance(int timeout_s = 60, std::string* output = nullptr);

    // Waits until the collected output holds `part`.
    bool WaitForOutput(const std::string& part, int timeout_s = 60);
    // Waits until the application log holds `part`.
    bool WaitForLog(const std::string& part, int timeout_s = 60);
    // A console line of the page ("CONSOLE LOG <text>") or, failing that, a document title
    // holding `text` (logged by the program).
    bool WaitForPage(const std::string& text, int timeout_s = 150);
    std::string Output() const;
    std::string LogText() const;

    // SIGTERM to the program, then its exit code (-1 when it did not end in time). The bound only
    // catches a hang: a quit's final saves and the sanitizers' leak check at the exit took more
    // than a minute on a machine busy with other work.
    int Terminate(int timeout_s = 120);
    // Sends `signal` to the program (false when it has no known process id).
    bool Signal(int signal);
    // The value of `name` in the running program's environment (empty when it has none or no
    // program runs), e.g. DISPLAY and XAUTHORITY of its virtual display.
    std::string ProgramEnvironment(const std::string& name);

    // Another instance on the same folders, under a virtual display of its own, with its output
    // discarded; the runner's other calls do not see it.
    struct Instance {
        pid_t runner = -1;
        std::string pid_file;
        int exit_code = -1;
    };
    Instance SpawnInstance(const std::vector<std::string>& args = {});
    // The instance's exit code once it has ended; -1 while it runs (does not wait).
    static int PollInstance(Instance& instance);
    // SIGTERM to the instance's program, then its exit code (-1 when it did not end in time).
    int TerminateInstance(Instance& instance, int timeout_s = 60);
    int WaitForExit(int timeout_s = 60);
    // The ids of the processes running from the temporary folder (the program started again, the
    // patcher's copy), by their executable.
    std::vector<pid_t> ProcessesFromFolder() const;

private:
    bool WaitFor(const std::function<bool()>& done, int timeout_s);
    pid_t ProgramPid();
    void EndProcessesFromFolder();
    std::vector<std::string> Environment(bool display) const;

    std::string root_;
    std::vector<std::string> extra_env_;
    pid_t runner_ = -1;
    pid_t program_ = -1;
    int exit_code_ = -1;
    bool keep_display_ = false;
    std::thread reader_;
    std::atomic<bool> reader_done_{false};
    mutable std::mutex mutex_;
    std::string output_;
};

}  // namespace cv_testing
