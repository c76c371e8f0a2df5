// The indicator tray under a virtual display: icons by file name with the default for a missing
// file, the logged changes, the secondary activation as a left press, and the menu entries.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tray/indicator_tray.h"

// GLib and GTK keep no frame pointers: their lasting allocations are matched by full stacks.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace cvplatform {
namespace {

class IndicatorTrayTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }
    IndicatorTrayTest() {
        folder = std::filesystem::temp_directory_path() / ("cv_tray_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder / "html" / "client_ui" / "images" / "icons");
        std::ofstream(folder / "html" / "client_ui" / "images" / "icons" / "client_talking.png") << "png";
    }
    ~IndicatorTrayTest() override { std::filesystem::remove_all(folder); }
    IndicatorTray::Options options() {
        IndicatorTray::Options o;
        o.id = "CV Client";
        o.tooltip = "Corvelant Client";
        o.program_folder = folder;
        o.click = [this](TrayClickButton b, TrayClickType t) {
            clicks.push_back(std::to_string(static_cast<int>(b)) + "/" + std::to_string(static_cast<int>(t)));
        };
        o.exit_text = "Exit";
        o.exit_action = [this] { ++exits; };
        o.log_debug = [this](const std::string& text) { logged.push_back(text); };
        return o;
    }
    std::filesystem::path folder;
    std::vector<std::string> clicks, logged;
    int exits = 0;
};

TEST_F(IndicatorTrayTest, IconsEntriesAndTheSecondaryActivation) {
    IndicatorTray tray(options());
    EXPECT_EQ(tray.get_icon(), "");
    tray.set_icon("client_talking.ico");
    EXPECT_EQ(tray.get_icon(), "client_talking.ico");
    EXPECT_EQ(std::filesystem::path(tray.icon_file()).filename(), "client_talking.png");
    for (int i = 0; i < 2; ++i) {
        tray.set_icon("client_normal.ico");  // missing: the default, and tried again
        EXPECT_EQ(tray.get_icon(), "");
    }
    tray.set_icon("../client_talking.ico");  // names only, no folders
    EXPECT_EQ(tray.get_icon(), "");
    int mutes = 0;
    const auto id = tray.add_menu_item("Mute output", [&] { ++mutes; });
    tray.set_menu_item_enabled(id, true);
    EXPECT_TRUE(tray.activate_entry(id));
    EXPECT_TRUE(tray.activate_entry(40001));
    EXPECT_EQ(mutes, 1);
    EXPECT_EQ(exits, 1);
    tray.secondary_activate();
    EXPECT_EQ(clicks, std::vector<std::string>{"0/0"});
    if (!logged.empty() && logged.front().find("no session bus") != std::string::npos) logged.erase(logged.begin());
    EXPECT_EQ(logged, (std::vector<std::string>{"Tray: icon client_talking.ico",
                                                "Tray: icon tray_not_connected.ico (client_normal.ico is missing)",
                                                "Tray: entry 40002 \"Mute output\" added",
                                                "Tray: entry 40002 enabled"}));
}

}  // namespace
}  // namespace cvplatform
