// The patcher program: applies a staged patch to the installation (see patcher/patcher.h). Runs
// from its copy in the private update folder, so it links only system libraries.
#include <linux/close_range.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <exception>

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "patcher/arguments.h"
#include "patcher/patch_log.h"
#include "patcher/patcher.h"
#include "patcher/trusted_root.h"
#include "patcher/update_lock.h"
#include "updater_log/updater_log.h"

namespace patcher = client::updater::patcher;

int main(int argc, char** argv) {
    // Whatever its copy is called, a lock's owner is recognised by this name.
    ::prctl(PR_SET_NAME, client::updater::PATCHER_PROCESS_NAME, 0, 0, 0);
    // Nothing the starter left open reaches the program this process starts.
    ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
    try {
        std::string problem;
        const auto arguments = patcher::parse_arguments({argv + (argc > 0 ? 1 : 0), argv + argc}, problem);
        if (!arguments) {
            std::fprintf(stderr,
                         "patcher: %s\nusage: patcher [--start-after-patching] --log-file <file> <install folder> "
                         "<process id> <patch>\n",
                         problem.c_str());
            return 2;
        }
        std::shared_ptr<spdlog::logger> log;
        if (!arguments->log_file.empty()) {
            log = patcher::open_patcher_log(arguments->log_file, problem);
            if (!log) std::fprintf(stderr, "patcher: %s; logging to standard error\n", problem.c_str());
        }
        if (!log) log = std::make_shared<spdlog::logger>("patcher", std::make_shared<spdlog::sinks::stderr_sink_st>());
        ::updater::set_logger(log);

        patcher::Patcher_Seams seams;
        std::error_code error;
        if (!arguments->log_file.empty()) {
            seams.load_trusted_root = [&] {
                std::string why;
                if (!patcher::load_trusted_root(patcher::data_folder_of_log(arguments->log_file), why))
                    log->warn("{}; the built-in root key is used", why);
            };
        }
        seams.own_copy = std::filesystem::read_symlink("/proc/self/exe", error);
        const auto outcome = patcher::run_patcher(*arguments, seams);
        log->info("patcher ends: {}", patcher::patcher_outcome_name(outcome));
        ::updater::set_logger(nullptr);
        return patcher::exit_code(outcome);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "patcher: %s\n", e.what());
    } catch (...) {
    }
    return 1;
}
