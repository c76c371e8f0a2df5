// The tray's mute entries and icon over the fake library and a recording tray: the states and
// icons, the entries' enabled flags, the listeners' work on the UI thread, and their removal.
#include <gtest/gtest.h>

#include <mutex>

#include "binding_backend_fakes.h"
#include "captured_app_log.h"
#include "fake_voice_lib.h"
#include "page_binding/cv_binding_browser.h"
#include "recording_tray.h"
#include "tray/tray_menus.h"

namespace com::corvelant::client::ui {
namespace {

class TrayMenusTest : public ::testing::Test {
protected:
    TrayMenusTest() {
        BindingSetup setup;
        setup.voice_lib = cv_testing::FakeVoiceLib::api();
        setup.backends = cv_testing::recording_backends(log, updates);
        binding = new CVBindingBrowser(setup);
    }
    ~TrayMenusTest() override {
        menus.reset();
        binding = nullptr;
    }
    void add_menus() {
        menus = tray_add_menus(tray, *binding, [this](std::function<void()> job) {
            std::lock_guard<std::mutex> lock(mutex);
            posted.push_back(std::move(job));
        });
    }
    // Runs the work the listeners posted, as the UI thread would.
    std::size_t run_posted() {
        std::vector<std::function<void()>> jobs;
        {
            std::lock_guard<std::mutex> lock(mutex);
            jobs.swap(posted);
        }
        for (auto& job : jobs) job();
        return jobs.size();
    }
    // A connection with its own client's variables (talking, input muted, output muted, output-only
    // muted, input hardware, output hardware).
    void connection(std::uint64_t id, int status, std::array<int, 6> own) {
        voice.add_handler(id, status);
        for (std::size_t i = 0; i < own.size(); ++i) voice.set_value(id, 'o', 0, 4 + i, own[i]);
    }

    CapturedAppLog app_log_capture;
    cv_testing::CallLog log;
    cv_testing::FakeVoiceLib voice{&log};
    std::shared_ptr<cv_testing::FakeUpdateBackend> updates = std::make_shared<cv_testing::FakeUpdateBackend>(log);
    CefRefPtr<CVBindingBrowser> binding;
    cv_testing::RecordingTray tray;
    std::unique_ptr<TrayMenus> menus;
    std::mutex mutex;
    std::vector<std::function<void()>> posted;
};

TEST_F(TrayMenusTest, WithoutConnectionsTheEntriesStayDisabledAndTheIconIsTheDefault) {
    add_menus();
    EXPECT_EQ(tray.menu(), (std::vector<std::string>{"(Mute output)", "(Unmute output)", "-", "(Mute input)",
                                                     "(Unmute input)"}));
    EXPECT_EQ(tray.get_icon(), "");
    menus->refresh_icon();
    EXPECT_EQ(tray.get_icon(), "");
}

TEST_F(TrayMenusTest, TheIconFollowsTheFirstMatchingState) {
    add_menus();
    struct Case {
        const char* name;
        std::vector<std::array<int, 6>> connections;  // status 4 each
        const char* icon;
    };
    //                      talk in-mute out-mute outonly in-hw out-hw
    const std::array<int, 6> active{0, 0, 0, 0, 1, 1};
    const Case cases[] = {
        {"active", {active}, "client_normal.ico"},
        {"talking on one while another's output is muted", {{1, 0, 0, 0, 1, 1}, {0, 0, 1, 1, 1, 1}}, "client_talking.ico"},
        {"output hardware off wins", {{0, 1, 1, 1, 0, 0}}, "output_muted_hardware.ico"},
        {"then input hardware off", {{0, 1, 0, 1, 0, 1}}, "input_muted_hardware.ico"},
        {"then output muted", {{0, 1, 0, 1, 1, 1}}, "output_muted.ico"},
        {"then input muted", {{0, 1, 0, 0, 1, 1}}, "input_muted.ico"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto id : voice.handlers()) voice.destroy_handler(id);
        std::uint64_t id = 1;
        for (const auto& own : c.connections) connection(id++, 4, own);
        menus->refresh_icon();
        EXPECT_EQ(tray.get_icon(), c.icon);
    }
    // A failed read resets: default icon, entries disabled.
    tray.set_menu_item_enabled(40002, true);
    voice.set_result("getClientSelfVariableAsInt", 1799);
    menus->refresh_icon();
    EXPECT_EQ(tray.get_icon(), "");
    EXPECT_EQ(tray.menu().front(), "(Mute output)");
}

TEST_F(TrayMenusTest, EntriesShowWhatCanBeMutedAndUnmutedSomewhere) {
    connection(1, 4, {0, 0, 1, 0, 1, 1});  // output muted
    connection(2, 4, {0, 0, 0, 0, 1, 1});
    voice.set_value(1, 'o', 0, 8, 1);
    add_menus();  // the initial refresh reads the first capturing connection
    EXPECT_EQ(tray.menu(), (std::vector<std::string>{"Mute output", "Unmute output", "-", "Mute input",
                                                     "(Unmute input)"}));
    EXPECT_EQ(tray.get_icon(), "client_normal.ico");
}

TEST_F(TrayMenusTest, ListenerWorkRunsOnTheUiThreadAndReplaysChangeNothing) {
    connection(1, 4, {0, 0, 0, 0, 1, 1});
    add_menus();
    const std::size_t icons = tray.icons().size();
    binding->connectStatusListener()(1, 4, 0, /*replay=*/true);
    EXPECT_EQ(run_posted(), 0u);
    binding->talkStatusListener()(1, 1);
    EXPECT_EQ(tray.icons().size(), icons);  // nothing until the UI thread runs it
    EXPECT_EQ(run_posted(), 1u);
    EXPECT_EQ(tray.get_icon(), "client_talking.ico");
    binding->talkStatusListener()(1, 0);
    run_posted();
    EXPECT_EQ(tray.get_icon(), "client_normal.ico");

    // The last connection goes: the default icon; the entries keep their states.
    const auto entries = tray.menu();
    voice.set_status(1, 0);
    binding->connectStatusListener()(1, 0, 0, false);
    run_posted();
    EXPECT_EQ(tray.get_icon(), "");
    EXPECT_EQ(tray.menu(), entries);
}

TEST_F(TrayMenusTest, MenuActionsSetEveryConnectionAndLog) {
    connection(1, 4, {0, 0, 0, 0, 1, 1});
    connection(2, 4, {0, 0, 0, 0, 1, 1});
    add_menus();
    ASSERT_TRUE(tray.model().activate(40002));  // "Mute output"
    EXPECT_EQ(voice.value(1, 'o', 0, 6), std::optional<cv_testing::FakeVoiceLib::Value>(1));
    EXPECT_EQ(voice.value(2, 'o', 0, 6), std::optional<cv_testing::FakeVoiceLib::Value>(1));
    EXPECT_EQ(voice.count("flushClientSelfUpdates"), 2u);
    EXPECT_TRUE(app_log_capture.contains("Tray: Mute output all"));
}

TEST_F(TrayMenusTest, GoneMenusRemoveTheirListenersAndIgnorePostedWork) {
    connection(1, 4, {0, 0, 0, 0, 1, 1});
    add_menus();
    const auto listener = binding->talkStatusListener();
    listener(1, 1);  // posted while the menus live
    menus.reset();
    EXPECT_FALSE(binding->talkStatusListener());
    EXPECT_FALSE(binding->connectStatusListener());
    EXPECT_FALSE(binding->ownVariableListener());
    listener(1, 1);  // a listener call already under way when they went
    const std::size_t icons = tray.icons().size();
    run_posted();
    EXPECT_EQ(tray.icons().size(), icons);
}

}  // namespace
}  // namespace com::corvelant::client::ui
