// The indicator tray under a virtual display: icons by file name with the default for a missing
// file, the logged changes, the secondary activation as a left press, and the menu entries.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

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

// A session bus with no tray host on it (a desktop without one, or a bare session): the indicator
// library falls back to a status icon of its own, and at each icon it looks our icon folder up in
// the default icon theme's search path with a loop that ends only where it finds the folder or
// something after the path's end: when the folder is not there yet, it reads past the end of the
// path (the program crashed so soon after its start). The tray puts the folder there before the
// library first looks, once however often it is looked up.
TEST_F(IndicatorTrayTest, ABusWithoutATrayHostFindsTheIconFolderOnTheSearchPathFromTheStart) {
    const std::filesystem::path bus_dir = folder / "bus";
    std::filesystem::create_directories(bus_dir);
    const std::string address = "unix:path=" + (bus_dir / "socket").string();
    const pid_t daemon = ::fork();
    ASSERT_GE(daemon, 0);
    if (daemon == 0) {
        ::execl("/usr/bin/dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile",
                ("--address=" + address).c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);  // bounds a hang only
    while (!std::filesystem::exists(bus_dir / "socket") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(std::filesystem::exists(bus_dir / "socket"));
    const char* before = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string kept = before ? before : "";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    const std::string icons = (folder / "html" / "client_ui" / "images" / "icons").string();
    const auto times_on_search_path = [&] {
        gchar** path = nullptr;
        gint count = 0;
        gtk_icon_theme_get_search_path(gtk_icon_theme_get_default(), &path, &count);
        int times = 0;
        for (gint i = 0; i < count; ++i) times += icons == path[i];
        g_strfreev(path);
        return times;
    };
    {
        IndicatorTray tray(options());
        EXPECT_EQ(times_on_search_path(), 1);  // before the main loop has run once
        // The library finds no host and makes its status icon; each icon change looks again.
        const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        for (int i = 0; std::chrono::steady_clock::now() < settle; ++i) {
            tray.set_icon(i % 2 ? "client_talking.ico" : "client_normal.ico");
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(times_on_search_path(), 1);
    }
    IndicatorTray again(options());  // a second tray of the same folder adds nothing
    EXPECT_EQ(times_on_search_path(), 1);
    if (before) ::setenv("DBUS_SESSION_BUS_ADDRESS", kept.c_str(), 1); else ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::kill(daemon, SIGTERM);
    ::waitpid(daemon, nullptr, 0);
}

}  // namespace
}  // namespace cvplatform
