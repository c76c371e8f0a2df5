/*
 * Injects errors through the fault hook and checks that the installation ends up as one complete
 * build. One test moves a single failure through the whole sequence of disk operations, the other
 * refuses the exchange on each request. Both compare whole-tree snapshots, so a half-applied patch
 * would show as a difference from both v1 and v2.
 */
#include "patcher_fixture.h"

namespace {

using namespace patcher_test;
using namespace client::updater::patcher;
using updater_test::Captured_Log;

class Faults : public Patcher_Fixture {
protected:
    // Brings back a fresh v1, because a round may have switched app to v2 and left an
    // app.previous.
    void reset() {
        fs::remove_all(path("app"));
        fs::remove_all(path("app.previous"));
        started.clear();
        install(path("v1"));
    }
};

// Every operation that changes the disk fails once in turn, as a full disk would fail it: the
// installation is the old build or the new one, complete, and a later start finds no lock.
TEST_F(Faults, EachFileOperationFailingInTurn) {
    const std::string bytes = diff_patch();
    std::set<std::string> failed_ops;
    int n = 1;
    // The number of operations is not known beforehand, so n grows until a run finishes without
    // reaching its n-th one. The assertion below bounds the loop.
    for (;; ++n) {
        ASSERT_LT(n, 2000) << "the patcher never ran without meeting the fault";
        SCOPED_TRACE("operation " + std::to_string(n));
        reset();
        int count = 0;
        std::string failed;
        auto s = seams();
        s.fault = [&](File_Op op) {
            // With n = 3 the first two requests pass, the third gets ENOSPC and later ones pass
            // again, so cleanup after the fault meets no second failure.
            if (++count != n) return 0;
            failed = file_op_name(op);
            return ENOSPC;
        };
        Captured_Log log;
        const Patcher_Outcome outcome = run_patcher(arguments(stage_patch(bytes)), s);
        // An empty name means the run had fewer than n operations: it is the undisturbed run,
        // which must succeed and ends the loop.
        if (failed.empty()) {
            EXPECT_EQ(outcome, Patcher_Outcome::applied);
            EXPECT_EQ(snapshot(path("app"), /*with_lock=*/true), snapshot(path("v2")));
            break;
        }
        failed_ops.insert(failed);
        const auto now = snapshot(path("app"), /*with_lock=*/true);
        if (outcome == Patcher_Outcome::applied) {
            // A failure after the switch costs at most the kept old tree.
            EXPECT_EQ(now, snapshot(path("v2")));
        } else {
            EXPECT_EQ(outcome, Patcher_Outcome::failed);
            EXPECT_EQ(now, snapshot(path("v1")));
            EXPECT_TRUE(leftovers().empty());
            EXPECT_TRUE(log.contains(std::strerror(ENOSPC)));
        }
        EXPECT_FALSE(is_lock_held(path("app")));
        // The program is started once whichever build the run ended with.
        EXPECT_EQ(started.size(), 1u);
    }
    EXPECT_GT(n, 20);
    // Guards the test itself: these kinds of operation must really have been hit, or the loop
    // proved less than it seems to.
    for (const char* op : {"create folder", "create file", "write", "sync", "rename", "chmod", "exchange", "remove"})
        EXPECT_TRUE(failed_ops.count(op)) << op;
}

TEST_F(Faults, ARefusedExchangeIsAFailureBeforeTheSwitch) {
    for (const int error : {EINVAL, EXDEV, EBUSY}) {
        SCOPED_TRACE(std::strerror(error));
        reset();
        auto s = seams();
        // Unlike the counted fault above, this refuses each exchange, so a repeated attempt would
        // fail too.
        s.fault = [&](File_Op op) { return op == File_Op::exchange ? error : 0; };
        Captured_Log log;
        const fs::path patch = stage_patch(diff_patch());
        EXPECT_EQ(run_patcher(arguments(patch), s), Patcher_Outcome::failed);
        EXPECT_EQ(snapshot(path("app"), /*with_lock=*/true), snapshot(path("v1")));
        EXPECT_TRUE(leftovers().empty());
        // The old tree was not moved aside, since the failure came before the switch.
        EXPECT_FALSE(fs::exists(path("app.previous")));
        EXPECT_FALSE(fs::exists(patch));
        EXPECT_TRUE(log.contains("cannot exchange"));
    }
}

}  // namespace
