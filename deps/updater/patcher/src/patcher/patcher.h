// The patcher: applies a staged patch to an installation while the program is not running, so
// that the install folder holds either the old build or the new one, complete, at every moment.
//
// Steps (docs/updates.md has the reasons):
//   1. the arguments (the caller parsed them) and the log;
//   2. ".lock" in the install folder, taken first: from here on a start of the program ends at once;
//      leftovers of a killed run beside the install folder are removed, except an old tree left
//      after the exchange (a lower build than the installation's), which becomes ".previous";
//   3. the program's process ends (pidfd, bounded wait); otherwise the patch goes back to
//      the data folder's "next.patch" and nothing else changes;
//   4. the patch, opened once without following a link, is verified from that descriptor;
//   5. a staged copy (a sibling made by mkdtemp) gets the installation and then the patch;
//   6. one renameat2 RENAME_EXCHANGE swaps it with the install folder; the old tree is kept as
//      "<install folder>.previous";
//   7. ".lock", the patch and the patcher's own copy go; the program is started when asked.
// A failure before step 6 removes the staged copy and the lock and leaves the installation as it
// was. One thread; the process's only job.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "patcher/arguments.h"
#include "patcher/tree_ops.h"

namespace client::updater::patcher {

enum class Patcher_Step {
    locked,
    program_ended,
    verified,
    copied,
    applied,
    lock_in_copy,
    switched,
    previous_kept,
    done
};
const char* patcher_step_name(Patcher_Step step);

struct Patcher_Seams {
    std::chrono::milliseconds program_wait{60'000};
    Fault_Hook fault;  // see Tree_Ops
    // Called as each step completes (tests end the process there).
    std::function<void(Patcher_Step)> at_step;
    // Starts the program; empty: start_detached.
    std::function<bool(const std::filesystem::path&)> start_program;
    // Called once the program has ended, before the patch is read: sets the key patches are
    // verified under (the program's settings are free then). Empty: the process's current key.
    std::function<void()> load_trusted_root;
    // The file this process runs from; removed at the end when it lies beside the patch (the
    // hand-off's copy), never when it lies anywhere else.
    std::filesystem::path own_copy;
};

enum class Patcher_Outcome {
    applied,
    program_still_running,  // the patch is back as "next.patch" (unless one was there)
    lock_held,              // another patcher runs; the patch is back as above
    failed,                 // nothing switched; the patch is removed
};
const char* patcher_outcome_name(Patcher_Outcome outcome);
int exit_code(Patcher_Outcome outcome);

// Logs through the updater's log. Never throws.
Patcher_Outcome run_patcher(const Patcher_Arguments& arguments, const Patcher_Seams& seams = {});

// True when the process `pid` has ended or ends within `wait`.
bool wait_for_process_end(pid_t pid, std::chrono::milliseconds wait);
// Starts `program` without arguments in a session of its own, inheriting only the standard
// streams (every other descriptor of the patcher is close-on-exec). True when it was started.
bool start_detached(const std::filesystem::path& program);

// Names beside the install folder: the staged copy's mkdtemp template and the kept old tree.
std::string staged_copy_prefix(const std::string& install_name);
std::string previous_name(const std::string& install_name);

}  // namespace client::updater::patcher
