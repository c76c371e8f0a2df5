/*
 * Runs the patcher inside the test process against an installed V1 tree and checks how the `.lock`
 * file in the install folder steers it: a lock of a live patcher ends the run, a stale one is
 * removed, and the run's own lock stays until the new tree is in place. Child processes play the
 * program that is waited for and a competing patcher. The seams shorten the wait, record starts in
 * `started` and let a test act as steps complete.
 */
#include "patcher_fixture.h"

#include "updater/file_ops.h"

namespace {

using namespace patcher_test;
using namespace client::updater::patcher;
using updater_test::Captured_Log;

class Lock : public Patcher_Fixture {};

TEST_F(Lock, AProgramThatOutlivesTheWaitGetsItsPatchBack) {
    const struct {
        const char* name;
        bool next_patch_waiting;
    } cases[] = {{"no next.patch", false}, {"a newer next.patch is already there", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(path("app"));
        fs::remove_all(path("update"));
        fs::create_directories(path("update"));
        install(path("v1"));
        // The first case leaves its own patch in next.patch, and this overwrites it. With the
        // cases swapped, "no next.patch" would find "newer" there and fail.
        if (c.next_patch_waiting) write_file(path("next.patch"), "newer");
        const std::string bytes = diff_patch();
        const fs::path patch = stage_patch(bytes);
        Living_Process program;
        auto s = seams();
        // The program really runs until released, so a short wait is bound to end unanswered.
        s.program_wait = std::chrono::milliseconds(50);
        Captured_Log log;
        EXPECT_EQ(run_patcher(arguments(patch, program.pid()), s), Patcher_Outcome::program_still_running);
        // The lock is included because v1 has none, so one left behind would show as an extra
        // entry.
        EXPECT_EQ(snapshot(path("app"), /*with_lock=*/true), snapshot(path("v1")));
        EXPECT_FALSE(fs::exists(patch));
        EXPECT_EQ(update_service::read_file(path("next.patch")), c.next_patch_waiting ? "newer" : bytes);
        EXPECT_TRUE(leftovers().empty());
        EXPECT_TRUE(started.empty());  // the running program is not started twice
        EXPECT_TRUE(log.contains("still running"));
    }
}

TEST_F(Lock, ALockHeldByARunningPatcherEndsThisRun) {
    install(path("v1"));
    Living_Process other("patcher");
    // The constructor's wait for the name is bounded and can run out, so the precondition is
    // checked here.
    ASSERT_TRUE(is_running_patcher(other.pid()));
    write_file(path("app/.lock"), std::to_string(other.pid()) + "\n");
    const std::string bytes = diff_patch();
    const fs::path patch = stage_patch(bytes);
    Captured_Log log;
    // The program id defaults to that of an ended process, which leaves the lock as the reason to
    // stop.
    EXPECT_EQ(run_patcher(arguments(patch), seams()), Patcher_Outcome::lock_held);
    EXPECT_EQ(update_service::read_file(path("app/.lock")), std::to_string(other.pid()) + "\n");
    EXPECT_EQ(update_service::read_file(path("next.patch")), bytes);
    EXPECT_TRUE(is_lock_held(path("app")));
    EXPECT_TRUE(started.empty());
}

TEST_F(Lock, StaleLocksAreRemovedAndTheRunGoesOn) {
    // Without a name the child keeps that of the test binary: its id is alive but does not count
    // as a patcher.
    Living_Process not_a_patcher;
    const struct {
        const char* name;
        std::function<void()> make;
    } cases[] = {
        {"an ended process", [&] { write_file(path("app/.lock"), std::to_string(ended_pid())); }},
        {"a running process that is no patcher",
         [&] { write_file(path("app/.lock"), std::to_string(not_a_patcher.pid())); }},
        {"no process id", [&] { write_file(path("app/.lock"), "garbage"); }},
        {"empty", [&] { write_file(path("app/.lock"), ""); }},
        {"a folder", [&] { write_file(path("app/.lock/inside"), "x"); }},
        {"a link", [&] { fs::create_symlink(path("v1"), path("app/.lock")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(path("app"));
        // An applied run keeps the old build here, so it is cleared before the next case.
        fs::remove_all(path("app.previous"));
        install(path("v1"));
        c.make();
        EXPECT_FALSE(is_lock_held(path("app")));
        Captured_Log log;
        EXPECT_EQ(run_patcher(arguments(stage_patch(diff_patch())), seams()), Patcher_Outcome::applied);
        EXPECT_EQ(snapshot(path("app"), /*with_lock=*/true), snapshot(path("v2")));
        EXPECT_TRUE(log.contains("removed a stale lock"));
        EXPECT_TRUE(fs::exists(path("v1/cvclient")));  // a linked lock was removed, not followed
    }
}

// The program is released from the `locked` step. Were the lock taken after the wait, nothing
// would release it and the run would end at the 30 second limit. The patcher runs in this process,
// so the lock must hold getpid().
TEST_F(Lock, TheLockIsTakenBeforeTheWaitAndHeldUntilTheSwitch) {
    install(path("v1"));
    Living_Process program;
    const pid_t self = ::getpid();
    std::vector<std::string> seen;
    auto s = seams();
    s.at_step = [&](Patcher_Step step) {
        // What a start of the program sees at each step: the lock, holding this process's id.
        const bool locked = client::updater::is_update_locked(path("app"));
        const bool ours = locked && update_service::read_file(path("app/.lock")) == std::to_string(self) + "\n";
        seen.push_back(std::string(patcher_step_name(step)) + (ours ? " locked" : locked ? " other lock" : ""));
        if (step == Patcher_Step::locked) program.release();
    };
    EXPECT_EQ(run_patcher(arguments(stage_patch(diff_patch()), program.pid()), s), Patcher_Outcome::applied);
    // After the switch `app` is the new tree, so the lock seen there is the one put into the copy
    // beforehand. It is gone by "done".
    EXPECT_EQ(seen, (std::vector<std::string>{"locked locked", "program ended locked", "verified locked",
                                              "copied locked", "applied locked", "lock in copy locked",
                                              "switched locked", "previous kept locked", "done"}));
}

}  // namespace
