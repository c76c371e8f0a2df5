// The program's page with its hotkey editor, on the real binding object and the real voice
// library: keys injected into the X server through its test extension are recorded and fire the
// applied profile's hotkey. The identities' page test is identities_page_test.cpp. What the page
// shows is read from its document.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "hotkey_dialog_steps.h"
#include "voice_server_script/peer_server.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libjavascriptcoregtk-4.1.so\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace {

namespace fs = std::filesystem;
namespace ui = com::corvelant::client::ui;

using binding_page::Injector;
using binding_page::kA;
using binding_page::kControlL;
using binding_page::kEscape;

class HotkeyIdentityPageTest : public binding_page::HotkeyDialogHost {
protected:
    void Prepare() override {
        HotkeyDialogHost::Prepare();
        // The default identity, as the first connect would make it.
        binding->identitySync().ensure_default_items("Page", [] {});
        ASSERT_EQ(binding->identitySync().get_identities().size(), 1u);
    }

    voice_script::PeerServer server;
};

TEST_F(HotkeyIdentityPageTest, TheRecorderTakesTheFirstKeysPressedInItsFieldAndTheStoredHotkeyFiresOnce) {
    Injector inject;
    ASSERT_TRUE(inject.ok());
    OpenHotkeys();
    Execute("window.firedHotkeys = [];"
            "CVClient.on('onHotkey', function (a) { window.firedHotkeys.push(a.mode + ' ' + a.uuid); });"
            "document.getElementById('hotkey-action').value = 'ToggleInputMute';");
    // A person clicks into the keys field, presses Control+A, lets go, and clicks "Add".
    StartRecordingByClick(inject, "1");
    inject.key(kControlL, true);
    inject.key(kA, true);
    EXPECT_EQ(When("recorded", "document.getElementById('hotkey-keys').value === 'Control_L + A'", Keys()), "Control_L + A");
    inject.key(kA, false);
    inject.key(kControlL, false);
    // Released, the combination is taken and the recording ends: the click on "Add" is no key.
    EXPECT_EQ(When("taken", "!" + Recording(), Keys()), "Control_L + A");
    Settle();
    ASSERT_TRUE(inject.clickPage(PagePoint("hotkey-add")));
    ASSERT_EQ(When("added", Text("hotkey-entries") + ".length > 0", Text("hotkey-entries")),
              "Toggle microphone muteControl_L + AEdit Remove");
    const auto stored = [&] { return binding->hotkeyProfiles().get_hotkey_profiles(); };
    ASSERT_TRUE(RunUntil([&] { return stored().size() == 1 && stored()[0].hotkeys.size() == 1; }));
    EXPECT_EQ(stored()[0].hotkeys[0].keys, (std::vector<std::string>{"Keyboard:162", "Keyboard:65"}));
    EXPECT_EQ(stored()[0].hotkeys[0].action_mode, "ToggleInputMute");

    // The stored hotkey fires once per press, its repeat included.
    Settle();
    inject.key(kControlL, true);
    inject.key(kA, true);
    inject.key(kA, true);  // auto-repeat
    EXPECT_EQ(When("fired", "window.firedHotkeys.length > 0", "window.firedHotkeys[0].split(' ')[0]"), "ToggleInputMute");
    inject.key(kA, false);
    inject.key(kControlL, false);
    Settle();
    // A reply sent after the passes reaches the page after their events.
    Execute("CVClient.getHotkeyProfiles().then(function () {"
            "  CVClient.call_method('result', 'count', String(window.firedHotkeys.length)); });");
    EXPECT_EQ(Result("count"), "1");
    EXPECT_EQ(When("last", Text("hotkey-last") + " !== 'none yet'", Text("hotkey-last")), "Toggle microphone mute");
}

TEST_F(HotkeyIdentityPageTest, EscapeAndLeavingTheFieldCancelTheRecordingAndEditKeepsTheHotkey) {
    Injector inject;
    ASSERT_TRUE(inject.ok());
    OpenHotkeys();
    StartRecordingByClick(inject, "1");
    inject.key(kA, true);
    EXPECT_EQ(When("pressed", "document.getElementById('hotkey-keys').value === 'A'", Keys()), "A");
    // Escape cancels while the key is still held: nothing was taken, the field is empty again.
    inject.key(kEscape, true);
    EXPECT_EQ(When("cancelled", "!" + Recording(), Keys()), "");
    inject.key(kEscape, false);
    inject.key(kA, false);
    Settle();
    EXPECT_EQ(When("still-open", "true", "document.getElementById('settings-dialog').hidden"), "false");
    ASSERT_TRUE(inject.clickPage(PagePoint("hotkey-add")));
    EXPECT_EQ(When("nothing", Text("hotkey-status") + ".length > 0", Text("hotkey-status")),
              "Press the keys in the Keys field first.");

    // A recording left by a click elsewhere records nothing from then on.
    StartRecordingByClick(inject, "2");
    ASSERT_TRUE(inject.clickPage(PagePoint("hotkey-form-title")));
    EXPECT_EQ(When("left", "!" + Recording(), "document.activeElement.id"), "");
    Settle();
    inject.key(kA, true);
    ASSERT_TRUE(RunUntil([&] { return !binding->hotkeyInput()->provider("Keyboard")->pressed().empty(); }));
    binding->hotkeyInput()->runPass();
    inject.key(kA, false);
    Settle();
    EXPECT_EQ(When("untouched", "true", Keys()), "");

    // Recorded again, stored as push to talk, then edited to another action: the keys stay.
    Execute("document.getElementById('hotkey-action').value = 'PushToTalk';");
    StartRecordingByClick(inject, "3");
    inject.key(kControlL, true);
    EXPECT_EQ(When("ctrl-down", Keys() + " !== ''", Keys()), "Control_L");
    inject.key(kControlL, false);
    EXPECT_EQ(When("ctrl", "!" + Recording(), Keys()), "Control_L");
    Settle();
    ASSERT_TRUE(inject.clickPage(PagePoint("hotkey-add")));
    const auto stored = [&] { return binding->hotkeyProfiles().get_hotkey_profiles().at(0).hotkeys; };
    ASSERT_TRUE(RunUntil([&] { return stored().size() == 2; }));  // press and release
    for (const auto& hotkey : stored()) {
        EXPECT_EQ(hotkey.keys, std::vector<std::string>{"Keyboard:162"});
        EXPECT_EQ(hotkey.action_mode, "PushToTalk");
    }
    ASSERT_EQ(When("listed", Text("hotkey-entries") + ".length > 0", Text("hotkey-entries")), "Push to talkControl_LEdit Remove");
    Execute("document.querySelector('#hotkey-entries button').click();"
            "document.getElementById('hotkey-action').value = 'ToggleAway';"
            "document.getElementById('hotkey-add').click();");
    ASSERT_EQ(When("edited", Text("hotkey-entries") + ".indexOf('Toggle away') === 0", Text("hotkey-entries")),
              "Toggle awayControl_LEdit Remove");
    ASSERT_TRUE(RunUntil([&] { return stored().size() == 1; }));
    EXPECT_EQ(stored()[0].keys, std::vector<std::string>{"Keyboard:162"});
    EXPECT_EQ(stored()[0].action_mode, "ToggleAway");
    Execute("document.querySelector('#hotkey-entries button[aria-label^=Remove]').click();");
    ASSERT_EQ(When("removed", Text("hotkey-entries") + " === ''", "!document.getElementById('hotkey-entries-empty').hidden"),
              "true");
    EXPECT_TRUE(RunUntil([&] { return stored().empty(); }));
}

TEST_F(HotkeyIdentityPageTest, ProfilesAreAddedRenamedUsedAndDeletedAfterTheQuestion) {
    OpenHotkeys();
    // New: the name asked for in the question.
    Execute("document.getElementById('hotkey-profile-add').click();"
            "document.getElementById('ask-input').value = 'Gaming';"
            "document.querySelector('#ask-buttons [data-default]').click();");
    ASSERT_EQ(When("added", "document.getElementById('hotkey-profile').options.length === 2",
                   "Array.prototype.map.call(document.getElementById('hotkey-profile').options, function (o) { return o.text; })"
                   ".sort().join('|')"),
              "Default (in use)|Gaming");
    Execute("var s = document.getElementById('hotkey-profile');"
            "s.value = Array.prototype.filter.call(s.options, function (o) { return o.text === 'Gaming'; })[0].value;"
            "s.dispatchEvent(new Event('change'));"
            "document.getElementById('hotkey-profile-rename').click();"
            "document.getElementById('ask-input').value = 'Games';"
            "document.querySelector('#ask-buttons [data-default]').click();");
    ASSERT_EQ(When("renamed", "document.getElementById('hotkey-profile').selectedOptions[0].text === 'Games'",
                   "document.getElementById('hotkey-profile').selectedOptions[0].text"),
              "Games");
    Execute("document.getElementById('hotkey-profile-use').click();");
    ASSERT_EQ(When("used", "document.getElementById('hotkey-profile').selectedOptions[0].text === 'Games (in use)'",
                   "document.getElementById('hotkey-profile-delete').disabled"),
              "true");
    // The profile no longer in use is deleted once the question is answered.
    Execute("var s = document.getElementById('hotkey-profile');"
            "s.value = Array.prototype.filter.call(s.options, function (o) { return o.text === 'Default'; })[0].value;"
            "s.dispatchEvent(new Event('change'));"
            "document.getElementById('hotkey-profile-delete').click();");
    ASSERT_EQ(When("asked", "!document.getElementById('ask-dialog').hidden", Text("ask-text")),
              "Delete the profile \u201cDefault\u201d and its hotkeys?");
    Execute("document.querySelector('#ask-buttons [data-default]').click();");
    ASSERT_EQ(When("deleted", "document.getElementById('hotkey-profile').options.length === 1",
                   "document.getElementById('hotkey-profile').options[0].text"),
              "Games (in use)");
    const auto profiles = binding->hotkeyProfiles().get_hotkey_profiles();
    ASSERT_EQ(profiles.size(), 1u);
    EXPECT_EQ(profiles[0].name, "Games");
    EXPECT_TRUE(profiles[0].is_default);
}

// Delays on the test's steady clock, from the moment the test starts a round to the moment it
// sees the page's report. The host's main loop sleeps until one of its sources fires, and page
// reports arrive on the binding's own thread, so a 1 ms timer wakes the loop while a round is open:
// the figures are read to about a millisecond.
class DelaySamples {
public:
    using Clock = std::chrono::steady_clock;
    // Runs one round: `start` sends, `arrive` runs the loop until the report is seen and says
    // whether it was (its deadline only bounds a hang).
    bool measure(const std::function<void()>& start, const std::function<bool()>& arrive) {
        const guint wake = g_timeout_add(1, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
        const auto sent = Clock::now();
        start();
        const bool arrived = arrive();
        const auto got = Clock::now();
        g_source_remove(wake);
        if (arrived) ms_.push_back(std::chrono::duration<double, std::milli>(got - sent).count());
        return arrived;
    }
    size_t count() const { return ms_.size(); }
    double median() const { return sorted()[ms_.size() / 2]; }
    double min() const { return sorted().front(); }
    double max() const { return sorted().back(); }
    std::string line() const {
        char text[96];
        std::snprintf(text, sizeof text, "median %.2f ms, min %.2f ms, max %.2f ms (%zu rounds)", median(), min(), max(),
                      ms_.size());
        return text;
    }
    static std::string format(double value) {
        char text[32];
        std::snprintf(text, sizeof text, "%.2f", value);
        return text;
    }

private:
    std::vector<double> sorted() const {
        std::vector<double> s = ms_;
        std::sort(s.begin(), s.end());
        return s;
    }
    std::vector<double> ms_;
};

// How long a key injected into the X server takes to reach the page's "onHotkey" listener, next to
// a plain page round trip through the same report path. Reports the figures; asserts only that
// every press reaches the page exactly once.
TEST_F(HotkeyIdentityPageTest, InjectedKeyToThePagesOnHotkeyDelayIsReported) {
    constexpr int kRounds = 20;
    Injector inject;
    ASSERT_TRUE(inject.ok());
    ASSERT_EQ(When("profiles", "document.getElementById('hotkey-profile').options.length > 0",
                   "document.getElementById('hotkey-profile').options.length"),
              "1");
    Execute("window.hotkeyReports = 0;"
            "CVClient.on('onHotkey', function (a) {"
            "  window.hotkeyReports++; CVClient.call_method('result', 'hotkey', a.mode + ' ' + window.hotkeyReports); });"
            "CVClient.applyHotkeyProfile(2, { uuid: document.getElementById('hotkey-profile').value, is_default: true,"
            "  hotkeys: [{ keys: [{ identifier: 'Keyboard:162' }, { identifier: 'Keyboard:65' }],"
            "              down: { uuid: 'a0c3f1d2-5b6e-4f70-8a91-b2c3d4e5f607', mode: 'Mute', type: 0 } }] })"
            ".then(function (r) { CVClient.call_method('result', 'applied', String(r[0])); });");
    ASSERT_EQ(Result("applied"), "0");
    Settle();

    DelaySamples key;
    for (int round = 1; round <= kRounds; ++round) {
        inject.key(kControlL, true);
        ASSERT_TRUE(key.measure([&] { inject.key(kA, true); }, [&] { return RunUntil([&] { return results.has("hotkey"); }); }))
            << "round " << round;
        EXPECT_EQ(results.take("hotkey"), "Mute " + std::to_string(round));
        inject.key(kA, false);
        inject.key(kControlL, false);
        Settle();
        if (HasFatalFailure()) return;
    }

    // The yardstick: a message the page sends at once when told, through the same report path.
    DelaySamples plain;
    for (int round = 1; round <= kRounds; ++round) {
        const std::string value = "plain " + std::to_string(round);
        ASSERT_TRUE(plain.measure([&] { Execute("CVClient.call_method('result', 'plain', '" + value + "');"); },
                                  [&] { return RunUntil([&] { return results.has("plain"); }); }))
            << "round " << round;
        EXPECT_EQ(results.take("plain"), value);
    }
    // Releases and the plain messages fired nothing more.
    Execute("CVClient.getHotkeyProfiles().then(function () {"
            "  CVClient.call_method('result', 'reports', String(window.hotkeyReports)); });");
    EXPECT_EQ(Result("reports"), std::to_string(kRounds));

    const double ratio = key.median() / std::max(plain.median(), 0.001);
    RecordProperty("key_to_onhotkey_median_ms", DelaySamples::format(key.median()));
    RecordProperty("key_to_onhotkey_min_ms", DelaySamples::format(key.min()));
    RecordProperty("key_to_onhotkey_max_ms", DelaySamples::format(key.max()));
    RecordProperty("plain_round_trip_median_ms", DelaySamples::format(plain.median()));
    RecordProperty("key_to_plain_ratio", DelaySamples::format(ratio));
    std::printf("injected key to the page's onHotkey: %s\n", key.line().c_str());
    std::printf("plain page round trip (yardstick): %s\n", plain.line().c_str());
    std::printf("ratio of medians, key / plain: %.2f\n", ratio);
}

}  // namespace
