/*
 * Runs the patcher on installations built from the fixture's v1 and v2 trees and compares the
 * folders left behind. A successful run must leave the new build in app and the former content in
 * app.previous, with the staged patch gone. The tests also cover mode masking, the cleanup of
 * earlier leftovers and the removal of the patcher's own copy.
 */
#include "patcher_fixture.h"

namespace {

using namespace patcher_test;
using namespace client::updater::patcher;
using updater_test::Captured_Log;

class Apply : public Patcher_Fixture {};

TEST_F(Apply, PatchesSwitchTheInstallationAndKeepThePreviousOne) {
    const struct {
        const char* name;
        std::function<void()> prepare;  // makes path("app")
        std::function<std::string()> patch;
    } cases[] = {
        {"differential: changes, adds, removes, sets modes", [&] { install(path("v1")); },
         [&] { return diff_patch(); }},
        {"installation already partly patched",
         [&] {
             install(path("v1"));
             // One file is already new and another already gone, so the patch meets destination
             // states as well as source states.
             fs::copy_file(path("v2/cvclient"), path("app/cvclient"), fs::copy_options::overwrite_existing);
             fs::remove(path("app/pages/old.css"));
         },
         [&] { return diff_patch(); }},
        {"full patch into an empty folder", [&] { install(); }, [&] { return sign(members({}, path("v2"), FULL)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so both trees and the list of started programs are cleared
        // before each.
        fs::remove_all(path("app"));
        fs::remove_all(path("app.previous"));
        started.clear();
        c.prepare();
        // Taken after prepare, so the partly patched case expects its mixed tree, not a clean v1,
        // in app.previous.
        const auto before = snapshot(path("app"));
        const fs::path patch = stage_patch(c.patch());
        Captured_Log log;
        EXPECT_EQ(run_patcher(arguments(patch), seams()), Patcher_Outcome::applied);
        EXPECT_EQ(snapshot(path("app"), /*with_lock=*/true), snapshot(path("v2")));
        EXPECT_EQ(snapshot(path("app.previous"), /*with_lock=*/true), before);
        EXPECT_EQ(client::updater::installed_build(path("app")), V2);
        EXPECT_FALSE(fs::exists(patch));
        EXPECT_FALSE(fs::exists(path("next.patch")));
        EXPECT_TRUE(leftovers().empty());
        // Exactly one start is expected, of the program at its canonical path.
        EXPECT_EQ(started, std::vector<fs::path>{fs::canonical(path("app")) / "cvclient"});
        EXPECT_TRUE(log.contains("now holds build " + std::to_string(V2)));
    }
}

TEST_F(Apply, SetIdAndWideModesAreMaskedTo0755) {
    install(path("v1"));
    // Masking with 0755 takes 04755 and 06777 to 0755, and 01666 to 0644, since 6 & 5 is 4 for
    // group and others.
    const std::map<std::string, int> modes{{"cvclient", 04755}, {"lib/libx.so", 06777}, {"added/notes.txt", 01666}};
    EXPECT_EQ(run_patcher(arguments(stage_patch(sign(members(path("v1"), path("v2"), DIFF, modes)))), seams()),
              Patcher_Outcome::applied);
    const struct {
        const char* file;
        unsigned mode;
    } expected[] = {{"cvclient", 0755}, {"lib/libx.so", 0755}, {"added/notes.txt", 0644}};
    for (const auto& e : expected) {
        struct stat st {};
        ASSERT_EQ(::lstat(path("app").append(e.file).c_str(), &st), 0) << e.file;
        // Compared under 07777, so a set-id or sticky bit that survived would fail the test.
        EXPECT_EQ(st.st_mode & 07777, e.mode) << e.file;
    }
}

TEST_F(Apply, AnOlderPreviousIsReplacedAndLeftoversOfAKilledRunGo) {
    install(path("v1"));
    // app.previous already exists here; its content must be replaced, not merged, for the snapshot
    // below to equal v1.
    write_file(path("app.previous/very-old"), "older build");
    write_file(path("app.patching-Ab12Cd/half"), "a staged copy of a killed run");
    write_file(path("app.patching-other"), "not ours: the name does not fit the pattern");
    EXPECT_EQ(run_patcher(arguments(stage_patch(diff_patch())), seams()), Patcher_Outcome::applied);
    EXPECT_EQ(snapshot(path("app.previous")), snapshot(path("v1")));
    EXPECT_FALSE(fs::exists(path("app.patching-Ab12Cd")));
    EXPECT_TRUE(fs::exists(path("app.patching-other")));
}

TEST_F(Apply, TheHandOffsCopyOfThePatcherIsRemovedButNoOtherFile) {
    install(path("v1"));
    const fs::path copy = path("update/9f9f-0000-1111-2222");
    write_file(copy, "patcher copy");
    write_file(path("app/patcher"), "installed patcher");
    auto s = seams();
    // Stands in for the path the patcher runs from, here a file in the update folder outside the
    // installation.
    s.own_copy = copy;
    EXPECT_EQ(run_patcher(arguments(stage_patch(diff_patch())), s), Patcher_Outcome::applied);
    EXPECT_FALSE(fs::exists(copy));

    // A patcher run from anywhere else (the program folder) leaves its file alone.
    fs::remove_all(path("app"));
    // The patch is made from v1, while app now holds v2, so the second half starts again from a
    // fresh installation.
    fs::remove_all(path("app.previous"));
    install(path("v1"));
    s.own_copy = path("app/patcher");
    write_file(path("app/patcher"), "installed patcher");
    EXPECT_EQ(run_patcher(arguments(stage_patch(diff_patch())), s), Patcher_Outcome::applied);
    // The old tree keeps its patcher after the switch, and the new tree must have one as well.
    EXPECT_TRUE(fs::exists(path("app.previous/patcher")));
    EXPECT_TRUE(fs::exists(path("app/patcher")));
}

}  // namespace
