// The back ends the binding object starts and stops, in order, and the crash-report scan.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "binding_test_support.h"
#include "page_api/page_function_table.h"
#include "sync_redirect/sync_redirect.h"

namespace binding_test {
namespace {

namespace fs = std::filesystem;

class StartAndStop : public ::testing::Test {
protected:
    ui::BindingFolders folders() {
        ui::BindingFolders f;
        f.data = fs::path(temp.path()) / "data";
        f.logs = f.data / "logs";
        f.program = fs::path(temp.path()) / "program";
        f.browser_user_data = fs::path(temp.path()) / "user data";
        fs::create_directories(f.data);
        return f;
    }
    std::optional<std::string> crash_row() { return settings.database.get_value("General", "crash_reports"); }

    CapturedAppLog log;
    ScopedSettings settings;
    cvtest::TempDir temp;
    FakeBackends fakes;
};

TEST_F(StartAndStop, BothSequencesRunInTheirOrder) {
    const auto f = folders();
    std::ofstream(f.data / "sync_redirect.json") << R"({"API": {"url": "https://api.test"}})";
    auto* raw = new ui::CVBindingBrowser(fakes.setup(f));
    CefRefPtr<ui::CVBindingBrowser> binding(raw);
    EXPECT_EQ(fakes.log.calls(), (std::vector<std::string>{
                                     "updates.create_updater(latest)",
                                     "messenger.create",
                                     "sync.create(https://api.test)",
                                     "sync.init_sync",
                                     "messenger.init",
                                     "sync.try_login",
                                     "voice.initClientLib",
                                     "voice.loadClientLibCache",
                                 }));
    EXPECT_EQ(ui::CVBindingBrowser::instance(), raw);
    EXPECT_EQ(take_sync_redirect(), nullptr);  // the address record is gone once it was used
    EXPECT_EQ(binding->bindingCount(), ui::kPageFunctionCount);
    EXPECT_EQ(fakes.voice.log_types(), 4);
    EXPECT_EQ(fakes.voice.log_folder(), f.logs.string());
    EXPECT_EQ(fakes.voice.resources_folder(), f.program.string());

    fakes.log.clear();
    binding = nullptr;
    EXPECT_EQ(fakes.log.calls(), (std::vector<std::string>{
                                     // The engine's stop lets its account manager go.
                                     "sync.shutdown",
                                     "sync.destroyed",
                                     "voice.getClientLibCache",
                                     "voice.getServerConnectionHandlerList",
                                     "voice.destroyClientLib",
                                     "updater.stop(latest)",
                                     "messenger.destroyed",
                                 }));
    EXPECT_EQ(ui::CVBindingBrowser::instance(), nullptr);
    EXPECT_FALSE(fakes.voice.initialised());
    EXPECT_EQ(fakes.voice.outstanding(), 0u);
}

TEST_F(StartAndStop, CrashReportNamesAreStoredJoinedByCommas) {
    const auto f = folders();
    const fs::path reports = f.browser_user_data / "Crashpad" / "reports";
    settings.database.set_value("General", "crash_reports", SettingsValue::text("old"));
    CefRefPtr<ui::CVBindingBrowser>(new ui::CVBindingBrowser(fakes.setup(f)));
    EXPECT_EQ(crash_row(), std::optional<std::string>(""));  // no folder

    fs::create_directories(reports);
    std::ofstream(reports / "one.dmp");
    CefRefPtr<ui::CVBindingBrowser>(new ui::CVBindingBrowser(fakes.setup(f)));
    EXPECT_EQ(crash_row(), std::optional<std::string>("one.dmp"));

    std::ofstream(reports / "two.dmp");
    CefRefPtr<ui::CVBindingBrowser>(new ui::CVBindingBrowser(fakes.setup(f)));
    // Both names, each once, joined by one comma (in whatever order the folder lists them).
    const std::optional<std::string> row = crash_row();
    ASSERT_TRUE(row);
    EXPECT_TRUE(*row == "one.dmp,two.dmp" || *row == "two.dmp,one.dmp") << *row;
}

TEST_F(StartAndStop, AnUnreadableCrashFolderLeavesTheRowAndTheStartGoesOn) {
    const auto f = folders();
    fs::create_directories(f.browser_user_data / "Crashpad");
    std::ofstream(f.browser_user_data / "Crashpad" / "reports") << "not a folder";
    settings.database.set_value("General", "crash_reports", SettingsValue::text("a.dmp"));
    CefRefPtr<ui::CVBindingBrowser> binding(new ui::CVBindingBrowser(fakes.setup(f)));
    EXPECT_EQ(binding->bindingCount(), ui::kPageFunctionCount);
    EXPECT_EQ(crash_row(), std::optional<std::string>("a.dmp"));
    EXPECT_TRUE(log.contains("the crash-report folder could not be read"));
}

}  // namespace
}  // namespace binding_test
