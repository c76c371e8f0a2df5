// hotReload: the modes, device lists and the status replay a reloaded page gets, and the notice of
// an unexpected shutdown.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "connect_test_support.h"

namespace binding_test {
namespace {

class HotReload : public ConnectFixture {
public:
    HotReload() {
        auto& v = fakes.voice;
        v.set_sound_modes(false, {"pulse", "file"}, "pulse");
        v.set_sound_modes(true, {"pulse"}, "pulse");
    }
    int reload() {
        send(page_call("CVClient.hotReload", [](CefListValue& l) { l.SetInt(0, 42); }));
        drain();
        for (const auto& sent : frame->sent())
            if (sent.name == "cvclient_callback" && sent.arguments->GetInt(0) == 42) return sent.arguments->GetInt(2);
        return -1;
    }
    std::vector<std::string> summary_without_devices() const {
        std::vector<std::string> out;
        for (const auto& e : event_summary())
            if (e != "soundDeviceListChangedEvent") out.push_back(e);
        return out;
    }
};

TEST_F(HotReload, ModesAndDeviceListsThenTheReplayOfLiveConnections) {
    fakes.voice.add_handler(3, 2);
    fakes.voice.add_handler(4, 0);  // disconnected: destroyed on the way, not replayed
    EXPECT_EQ(reload(), 0);
    const auto events = event_summary();
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events[0], "audioDeviceModesEvent");
    EXPECT_EQ(std::count(events.begin(), events.end(), "soundDeviceListChangedEvent"), 3);  // two playback, one capture
    EXPECT_EQ(summary_without_devices(), (std::vector<std::string>{"audioDeviceModesEvent", "status 1/0", "status 2/0", "captureConnectionEvent"}));
    EXPECT_EQ(fakes.voice.handlers(), std::set<std::uint64_t>{3});
    const auto modes = frame->sent();
    CefRefPtr<CefListValue> directions;
    for (const auto& sent : modes)
        if (sent.name == "cvclient_event" && sent.arguments->GetString(0) == "audioDeviceModesEvent")
            directions = sent.arguments->GetList(1);
    ASSERT_TRUE(directions);
    ASSERT_EQ(directions->GetSize(), 2u);
    EXPECT_EQ(directions->GetDictionary(0)->GetList("modes")->GetSize(), 2u);
    EXPECT_EQ(directions->GetDictionary(1)->GetString("defaultMode").ToString(), "pulse");
}

// Another open page has seen everything already: the replay goes only to the page that asked,
// while the events emitted after it reach both again.
TEST_F(HotReload, TheReplayGoesOnlyToThePageThatAsked) {
    CefRefPtr<RecordingFrame> other_frame{new RecordingFrame(kHomePage, /*is_main=*/true, 2)};
    CefRefPtr<RecordingBrowser> other{new RecordingBrowser(2, other_frame)};
    binding->addBrowser(other);
    fakes.voice.add_handler(3, 2);
    EXPECT_EQ(reload(), 0);
    EXPECT_EQ(summary_without_devices(), (std::vector<std::string>{"audioDeviceModesEvent", "status 1/0", "status 2/0", "captureConnectionEvent"}));
    EXPECT_TRUE(other_frame->sent().empty());
    binding->emit_event("updateStateChanged");
    ASSERT_EQ(other_frame->sent().size(), 1u);
    EXPECT_EQ(other_frame->sent().back().arguments->GetString(0).ToString(), "updateStateChanged");
    binding->removeBrowser(other);
}

// The connection that has the microphone is told after the replay, also when it did not change
// since the page before heard it (the library tells a change only).
TEST_F(HotReload, TheConnectionThatHasTheMicrophoneIsToldAfterTheReplay) {
    const auto holders = [&] {
        std::vector<std::uint64_t> out;
        for (const auto& sent : frame->sent())
            if (sent.name == "cvclient_event" && sent.arguments->GetString(0) == "captureConnectionEvent")
                out.push_back(static_cast<std::uint64_t>(sent.arguments->GetDouble(1)));
        return out;
    };
    fakes.voice.add_handler(3, 4);
    fakes.voice.add_handler(5, 4);
    EXPECT_EQ(reload(), 0);
    fakes.voice.set_value(5, 'o', 0, 8, 1);  // its capture is open
    EXPECT_EQ(reload(), 0);
    EXPECT_EQ(holders(), (std::vector<std::uint64_t>{0, 5}));
}

TEST_F(HotReload, AnUnreadableModeListSendsItsCodeAndNoDeviceLists) {
    fakes.voice.set_result("getCaptureModeList", 1801);
    EXPECT_EQ(reload(), 0);
    const auto events = event_summary();
    EXPECT_EQ(std::count(events.begin(), events.end(), "soundDeviceListChangedEvent"), 2);
}

TEST_F(HotReload, ANewCrashReportIsAnnouncedFirstOnEveryReload) {
    cvtest::TempDir engine;
    std::filesystem::create_directories(std::filesystem::path(engine.path()) / "Crashpad" / "reports");
    std::ofstream(std::filesystem::path(engine.path()) / "Crashpad" / "reports" / "r1.dmp") << "x";
    binding = nullptr;
    auto s = setup();
    s.folders.browser_user_data = std::filesystem::path(engine.path());
    binding = new ui::CVBindingBrowser(s);
    binding->addBrowser(browser);
    EXPECT_TRUE(binding->unexpectedShutdown());
    EXPECT_EQ(reload(), 0);
    send(page_call("CVClient.hotReload", [](CefListValue& l) { l.SetInt(0, 43); }));
    drain();
    std::vector<std::string> notices;
    for (const auto& sent : frame->sent())
        if (sent.name == "cvclient_event" && sent.arguments->GetString(0) == "unexpected_shutdown")
            notices.push_back(sent.arguments->GetString(1).ToString());
    EXPECT_EQ(notices.size(), 2u);
    EXPECT_EQ(event_summary().front(), "unexpected_shutdown");
    EXPECT_EQ(notices.front(), (std::filesystem::path(engine.path()) / "Crashpad" / "reports").string());
    // The next run knows the report: nothing unexpected.
    binding = nullptr;
    binding = new ui::CVBindingBrowser(s);
    binding->addBrowser(browser);
    EXPECT_FALSE(binding->unexpectedShutdown());
}

TEST_F(HotReload, SettingsThatAreNotSavedAreToldOnEveryReload) {
    binding = nullptr;
    auto s = setup();
    s.settings_not_saved = "the settings file /home/a/settings.db cannot be written (attempt to write a readonly database)";
    binding = new ui::CVBindingBrowser(s);
    binding->addBrowser(browser);
    EXPECT_EQ(reload(), 0);
    EXPECT_EQ(reload(), 0);
    std::vector<std::string> notices;
    for (const auto& sent : frame->sent())
        if (sent.name == "cvclient_event" && sent.arguments->GetString(0) == "settings_not_saved")
            notices.push_back(sent.arguments->GetString(1).ToString());
    EXPECT_EQ(notices, std::vector<std::string>(2, s.settings_not_saved));

    binding = nullptr;
    binding = new ui::CVBindingBrowser(setup());  // written as usual: no notice
    binding->addBrowser(browser);
    frame->clear();
    EXPECT_EQ(reload(), 0);
    for (const auto& sent : frame->sent())
        EXPECT_FALSE(sent.name == "cvclient_event" && sent.arguments->GetString(0) == "settings_not_saved");
}

// A store that could not read its items at the start is told on every reload (and at once to a
// page that is there already).
TEST_F(HotReload, ItemsThatAreNotSavedAreToldAtOnceAndOnEveryReload) {
    const std::string held = "the item set could not be read (disk I/O error): nothing is saved over it this run";
    binding = nullptr;
    frame->clear();
    cv_testing::shared_fake_sync().held_at_start = held;
    binding = new ui::CVBindingBrowser(setup());
    cv_testing::shared_fake_sync().held_at_start.clear();
    binding->addBrowser(browser);
    drain();
    const auto notices = [&] {
        std::vector<std::string> out;
        for (const auto& sent : frame->sent())
            if (sent.name == "cvclient_event" && sent.arguments->GetString(0) == "items_not_saved")
                out.push_back(sent.arguments->GetString(1).ToString());
        return out;
    };
    const std::size_t live = notices().size();  // the engine may start before the page is added
    EXPECT_LE(live, 1u);
    EXPECT_EQ(reload(), 0);
    EXPECT_EQ(reload(), 0);
    EXPECT_EQ(notices(), std::vector<std::string>(live + 2, held));

    binding = nullptr;
    binding = new ui::CVBindingBrowser(setup());  // a store in use: no notice
    binding->addBrowser(browser);
    frame->clear();
    EXPECT_EQ(reload(), 0);
    EXPECT_TRUE(notices().empty());
}

}  // namespace
}  // namespace binding_test
