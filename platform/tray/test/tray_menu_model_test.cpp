// The tray's menu model: ids, positions, separators and the exit entry of a built menu.
#include <gtest/gtest.h>

#include "tray/tray.h"

namespace cvplatform {
namespace {

std::vector<std::string> shown(const TrayMenuModel& model) {
    std::vector<std::string> out;
    for (const auto& e : model.build())
        out.push_back(std::to_string(e.id) + (e.separator ? " -" : e.enabled ? " " + e.text : " (" + e.text + ")"));
    return out;
}

TEST(TrayMenuModel, MenusAreBuiltFromTheItemsWithTheExitEntryLast) {
    int exits = 0, mutes = 0;
    TrayMenuModel model("Quit", [&] { ++exits; });
    EXPECT_EQ(model.add("Mute", [&] { ++mutes; }, I_Tray::kAtEnd), 40002u);
    EXPECT_EQ(model.add("SEP", nullptr, I_Tray::kAtEnd), 40003u);
    EXPECT_EQ(model.add("sep", nullptr, 0), 40004u);  // inserted first; only "SEP" separates
    EXPECT_EQ(model.add("SEP ", nullptr, 99), 40005u);
    EXPECT_TRUE(model.set_enabled(40002, true));
    EXPECT_FALSE(model.set_enabled(41000, true));
    EXPECT_TRUE(model.set_text(40002, "Mute all"));
    EXPECT_EQ(shown(model), (std::vector<std::string>{"40004 (sep)", "40002 Mute all", "40003 -", "40005 (SEP )",
                                                      "40000 -", "40001 Quit"}));
    EXPECT_TRUE(model.activate(40002));
    EXPECT_TRUE(model.activate(40001));
    EXPECT_FALSE(model.activate(40003));
    EXPECT_EQ(mutes, 1);
    EXPECT_EQ(exits, 1);
    EXPECT_TRUE(model.remove(40004));
    EXPECT_FALSE(model.remove(40004));
    EXPECT_EQ(model.build().front().id, 40002u);  // later items keep their ids
}

TEST(TrayMenuModel, WithoutAnExitActionThereIsNoExitEntry) {
    TrayMenuModel model("Quit", nullptr);
    (void)model.add("A", nullptr, I_Tray::kAtEnd);
    EXPECT_EQ(shown(model), std::vector<std::string>{"40002 (A)"});
    EXPECT_FALSE(model.activate(TrayMenuModel::kExitId));
}

}  // namespace
}  // namespace cvplatform
