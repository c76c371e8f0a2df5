#include "patcher_fixture.h"

namespace {

using namespace patcher_test;
using namespace client::updater::patcher;

class Kill : public Patcher_Fixture {};

// The patcher killed as each step completes; then a later run with the same release.
TEST_F(Kill, AtEachStepTheInstallationIsOldOrNewAndALaterRunFinishesTheJob) {
    const std::string bytes = diff_patch();
    const struct {
        Patcher_Step step;
        bool new_build;
    } cases[] = {
        {Patcher_Step::locked, false},  {Patcher_Step::program_ended, false}, {Patcher_Step::verified, false},
        {Patcher_Step::copied, false},  {Patcher_Step::applied, false},       {Patcher_Step::lock_in_copy, false},
        {Patcher_Step::switched, true}, {Patcher_Step::previous_kept, true},  {Patcher_Step::done, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(patcher_step_name(c.step));
        fs::remove_all(path("app"));
        fs::remove_all(path("app.previous"));
        for (const auto& name : leftovers()) fs::remove_all(path(name));
        install(path("v1"));

        const auto args = arguments(stage_patch(bytes));
        auto s = seams();
        s.at_step = [&](Patcher_Step step) {
            if (step == c.step) ::raise(SIGKILL);
        };
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            run_patcher(args, s);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

        EXPECT_EQ(snapshot(path("app")), snapshot(path(c.new_build ? "v2" : "v1")));
        EXPECT_FALSE(is_lock_held(path("app")));  // a later start of the program removes it as stale

        // The next hand-off brings the release again; for a switched tree it is not newer.
        started.clear();
        const Patcher_Outcome again = run_patcher(arguments(stage_patch(bytes, "second")), seams());
        EXPECT_EQ(again, c.new_build ? Patcher_Outcome::failed : Patcher_Outcome::applied);
        EXPECT_EQ(snapshot(path("app"), /*with_lock=*/true), snapshot(path("v2")));
        EXPECT_TRUE(leftovers().empty());
        // The old build survives as the previous version whichever run did the exchange.
        EXPECT_EQ(snapshot(path("app.previous")), snapshot(path("v1")));
        EXPECT_FALSE(fs::exists(path("app.previous/.lock")));
        EXPECT_EQ(started.size(), 1u);
    }
}

}  // namespace
