/*
 * Checks the saved window placement at two levels: the text functions that turn a PlacementInfo
 * into a member of a JSON object and back, and the file functions that keep that text on disk.
 * Further tests cover the geometry: whether a stored rectangle may be used on a given screen, and
 * where a new window goes when others hold its place. The tests share no state, and those that
 * touch the disk make their own temporary directory.
 */
#include "shell/placement.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <vector>

#include "sync_watch.h"
#include "tempdir/temp_dir.h"

namespace com::corvelant::client::ui {
namespace {

TEST(Placement, WritesCompactSortedJsonAndKeepsOtherKeys) {
    PlacementInfo p;
    p.normal_bounds = CefRect(448, 156, 1024, 768);
    p.minimized_position = CefPoint(-1, -1);
    p.maximized_position = CefPoint(-1, -1);
    p.show_state = 1;
    // The whole string is compared, so key order and spacing are part of what is promised: names
    // sorted, no blanks, and a rectangle written as height, width, x, y.
    EXPECT_EQ(placement_to_json("", "cv_main_window", p),
              R"({"cv_main_window":{"maximized_position":{"x":-1,"y":-1},"minimized_position":{"x":-1,"y":-1},)"
              R"("normal_bounds":{"height":768,"width":1024,"x":448,"y":156},"show_state":1}})");
    // Other keys in the same object have to come through a save under this key; the search looks
    // for that member alone and leaves its place in the text open.
    const std::string kept = placement_to_json(R"({"other":{"a":[1,2]}})", "cv_main_window", p);
    EXPECT_NE(kept.find(R"("other":{"a":[1,2]})"), std::string::npos);
    // Content that is not an object is replaced by one holding only the saved key.
    EXPECT_EQ(placement_to_json("[1,2]", "k", p).rfind(R"({"k":)", 0), 0u);
    // rfind from position 0 can match at the very start alone, so a result of 0 means that the
    // text opens with the saved key.
    EXPECT_EQ(placement_to_json("plain text", "k", p).rfind(R"({"k":)", 0), 0u);
}

// A placement loads whole or not at all. Numbers are cut toward zero, so show_state 3.9 gives 3
// and x -7.9 gives -7, and true counts as 1. A quoted number, a missing height or show_state, or a
// value beyond int such as 99999999999 refuses it. minimized_position may be absent, but a
// maximized_position that has just an x refuses the placement too.
TEST(Placement, ReadsWhatItCanAndRefusesTheRest) {
    struct {
        const char* text;
        bool loads;
        int show_state;
        int x;
        bool has_min;
    } cases[] = {
        {R"({"w":{"normal_bounds":{"x":5,"y":6,"width":700,"height":500},"show_state":1}})", true, 1, 5, false},
        {R"({"w":{"normal_bounds":{"x":5,"y":6,"width":700,"height":500},"show_state":3.9,)"
         R"("minimized_position":{"x":1,"y":2}}})", true, 3, 5, true},
        {R"({"w":{"normal_bounds":{"x":true,"y":6,"width":700,"height":500},"show_state":2}})", true, 2, 1, false},
        {R"({"w":{"normal_bounds":{"x":-7.9,"y":6,"width":700,"height":500},"show_state":1}})", true, 1, -7, false},
        {R"({"w":{"normal_bounds":{"x":5,"y":6,"width":700},"show_state":1}})", false, 0, 0, false},
        {R"({"w":{"normal_bounds":{"x":5,"y":6,"width":700,"height":500}}})", false, 0, 0, false},
        {R"({"w":{"normal_bounds":{"x":"5","y":6,"width":700,"height":500},"show_state":1}})", false, 0, 0, false},
        {R"({"w":{"normal_bounds":{"x":1e300,"y":6,"width":700,"height":500},"show_state":1}})", false, 0, 0, false},
        {R"({"w":{"normal_bounds":{"x":99999999999,"y":6,"width":700,"height":500},"show_state":1}})", false, 0, 0, false},
        {R"({"w":{"normal_bounds":{"x":5,"y":6,"width":700,"height":500},"show_state":1,)"
         R"("maximized_position":{"x":1}}})", false, 0, 0, false},
        {R"({"other":{"normal_bounds":{"x":5,"y":6,"width":700,"height":500},"show_state":1}})", false, 0, 0, false},
        {"[1,2]", false, 0, 0, false},
        {"", false, 0, 0, false},
        {"{\"w\":", false, 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto p = placement_from_json(c.text, "w");
        // ASSERT leaves the test at the first mismatch, so later rows do not run. In refused rows
        // the remaining columns are fillers and are not compared.
        ASSERT_EQ(p.has_value(), c.loads);
        if (!p) continue;
        EXPECT_EQ(p->show_state, c.show_state);
        EXPECT_EQ(p->normal_bounds.x, c.x);
        EXPECT_EQ(p->minimized_position.has_value(), c.has_min);
    }
}

// placement.json is read at every start: a file nested too deep is taken as a damaged one, so
// the program starts with the default placement and the next save writes a sound file.
TEST(Placement, AFileNestedTooDeepIsTakenAsDamaged) {
    // The closing brace is left off so that the deep member can be appended; the ASSERT below adds
    // it to show that this part is readable by itself.
    const std::string valid = R"({"w":{"normal_bounds":{"x":5,"y":6,"width":700,"height":500},"show_state":1})";
    // The brackets balance, so the text is well-formed JSON and its depth is the one reason to
    // refuse it.
    const std::string deep = valid + R"(,"x":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
    ASSERT_TRUE(placement_from_json(valid + "}", "w"));
    EXPECT_FALSE(placement_from_json(deep, "w"));
    PlacementInfo p;
    p.normal_bounds = CefRect(10, 20, 800, 600);
    EXPECT_EQ(placement_to_json(deep, "w", p).rfind(R"({"w":)", 0), 0u);

    cvtest::TempDir dir;
    const std::filesystem::path file = dir.file("placement.json");
    // The stream is a temporary: it is flushed and closed at the end of this statement, before
    // load_placement opens the file.
    std::ofstream(file, std::ios::binary) << deep;
    PlacementInfo loaded;
    EXPECT_FALSE(load_placement(file, "w", loaded));
    // The save has to get past the damaged content. Width 800 in the load that follows comes from
    // p, as the damaged text held 700.
    save_placement(file, "w", p);
    ASSERT_TRUE(load_placement(file, "w", loaded));
    EXPECT_EQ(loaded.normal_bounds.width, 800);
}

TEST(Placement, SaveAndLoadThroughTheFile) {
    cvtest::TempDir dir;
    const std::filesystem::path file = dir.file("placement.json");
    PlacementInfo p;
    // No file exists yet, and load has to report that instead of succeeding with defaults.
    EXPECT_FALSE(load_placement(file, "cv_main_window", p));
    p.normal_bounds = CefRect(10, 20, 800, 600);
    p.show_state = kShowStateMaximized;
    save_placement(file, "cv_main_window", p);
    // The first save lies before the watch, so what is checked is the replacing of an existing
    // file, not its creation.
    sync_watch::start();
    save_placement(file, "cv_main_window", p);  // a second close rewrites the same member
    EXPECT_TRUE(sync_watch::durably_renamed(sync_watch::stop(), file.string()));  // a power cut keeps one whole
    PlacementInfo loaded;
    ASSERT_TRUE(load_placement(file, "cv_main_window", loaded));
    EXPECT_EQ(loaded.normal_bounds.width, 800);
    EXPECT_EQ(loaded.show_state, kShowStateMaximized);
    // A single directory entry means that neither save left a temporary beside placement.json.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}

// A save that a crash ended before its rename left its temporary beside the file: the next
// start's load removes it, and keeps the temporary of a process that still runs and another
// file's.
TEST(Placement, ATemporaryAnEndedSaveLeftIsRemovedAtTheNextLoad) {
    cvtest::TempDir dir;
    const std::filesystem::path file = dir.file("placement.json");
    PlacementInfo p;
    p.normal_bounds = CefRect(10, 20, 800, 600);
    save_placement(file, "cv_main_window", p);
    const std::string ended = std::to_string(sync_watch::ended_process());
    const std::string left = dir.file("placement.json.part" + ended + "_3");
    // The parent's id stands for a process that is still running and is not the test itself.
    const std::string live = dir.file("placement.json.part" + std::to_string(::getppid()) + "_1");
    // Uses the same ended process with another base name, so a cleanup that went by the process id
    // alone would fail here.
    const std::string other = dir.file("notes.txt.part" + ended + "_2");
    for (const auto& path : {left, live, other}) std::ofstream(path) << "half";
    PlacementInfo loaded;
    ASSERT_TRUE(load_placement(file, "cv_main_window", loaded));
    EXPECT_EQ(loaded.normal_bounds.width, 800);
    EXPECT_FALSE(std::filesystem::exists(left));
    EXPECT_TRUE(std::filesystem::exists(live));
    EXPECT_TRUE(std::filesystem::exists(other));
}

TEST(Placement, OnlyAPlacementWhollyOnScreenIsUsed) {
    const CefRect screen(0, 0, 1280, 1024);
    const CefSize minimum(372, 400);
    auto with = [](int x, int y, int w, int h, int state = 1) {
        PlacementInfo p;
        p.normal_bounds = CefRect(x, y, w, h);
        p.show_state = state;
        return p;
    };
    // 128 + 1024 = 1152 stays within 1280, and 128 + 768 = 896 within 1024.
    EXPECT_TRUE(placement_usable(with(128, 128, 1024, 768), screen, minimum));
    // Filling the area exactly is allowed, so the far edges are inclusive.
    EXPECT_TRUE(placement_usable(with(0, 0, 1280, 1024, 3), screen, minimum));
    EXPECT_FALSE(placement_usable(with(-5, 0, 800, 600), screen, minimum));
    // Both far edges overrun: 600 + 800 = 1400 and 500 + 600 = 1100.
    EXPECT_FALSE(placement_usable(with(600, 500, 800, 600), screen, minimum));
    // This one lies on the screen but is smaller than the minimum of 372 x 400.
    EXPECT_FALSE(placement_usable(with(0, 0, 100, 100), screen, minimum));
    EXPECT_FALSE(placement_usable(with(2147483000, 0, 2000, 600), screen, minimum));  // no overflow
    // The bounds fit here; the unknown state 7 is enough to refuse the placement.
    EXPECT_FALSE(placement_usable(with(0, 0, 800, 600, 7), screen, minimum));
}

// A second user's program opens its window off the first's, not exactly over it.
TEST(Placement, ANewWindowCascadesOffTheWindowsOfOtherStarts) {
    const CefRect screen(0, 0, 1280, 1024);
    const CefRect centred(128, 128, 1024, 768);
    const auto at = [](int x, int y) { return CefRect(x, y, 1024, 768); };
    // One step is 32 pixels both ways, and a window less than half a step away counts as being in
    // the place: (133, 124) collides with (128, 128), while (144, 128), exactly 16 off, does not.
    // From (256, 256) the next step would end at 288 + 1024 = 1312, past 1280, so the cascade
    // starts again at the corner.
    struct {
        const char* what;
        std::vector<CefRect> others;
        CefRect expected;
    } cases[] = {
        {"no other window", {}, centred},
        {"one elsewhere", {CefRect(400, 0, 800, 600)}, centred},
        {"one at the centre", {centred}, at(160, 160)},
        {"one a few pixels off the centre", {at(133, 124)}, at(160, 160)},
        {"one half a step off the centre is no collision", {at(144, 128)}, centred},
        {"two down the cascade", {centred, at(160, 160)}, at(192, 192)},
        {"the cascade leaves the screen: back at its corner",
         {centred, at(160, 160), at(192, 192), at(224, 224), at(256, 256)}, at(0, 0)},
        {"begun again at the corner", {centred, at(160, 160), at(192, 192), at(224, 224), at(256, 256), at(0, 0)},
         at(32, 32)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const CefRect placed = cascade_placement(centred, c.others, screen);
        EXPECT_EQ(placed.x, c.expected.x);
        EXPECT_EQ(placed.y, c.expected.y);
        // The cascade moves a window but must not resize it.
        EXPECT_EQ(placed.width, 1024);
        EXPECT_EQ(placed.height, 768);
    }
}

TEST(Placement, ACascadeWithNoFreePlaceOpensAtTheCentre) {
    // The window fills the work area: every place of the cascade is its corner, which is taken.
    const CefRect screen(0, 0, 1024, 768);
    const CefRect whole(0, 0, 1024, 768);
    // A step to (32, 32) would overrun the area and the corner is taken, so the search has to end
    // with the place it was given instead of circling.
    EXPECT_EQ(cascade_placement(whole, {whole, whole, whole}, screen), whole);
    // Without a work area the cascade runs on; near the end of the coordinates it gives up.
    const CefRect far(2147483640, 2147483640, 100, 100);
    // The next step, 2147483640 + 32, is beyond the largest int, so the starting place is
    // returned.
    EXPECT_EQ(cascade_placement(far, {far}, CefRect()), far);
    // Positions are compared, not sizes: a 50 x 50 window at the same corner still pushes the new
    // one to 10 + 32 = 42.
    EXPECT_EQ(cascade_placement(CefRect(10, 10, 100, 100), {CefRect(10, 10, 50, 50)}, CefRect()),
              CefRect(42, 42, 100, 100));
}

}  // namespace
}  // namespace com::corvelant::client::ui
