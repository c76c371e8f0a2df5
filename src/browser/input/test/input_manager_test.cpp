#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "clock/fake_clock.h"
#include "input/input_manager.h"

namespace com::corvelant::client::ui::input {
namespace {

using Keys = std::vector<std::string>;

// A manager whose passes the test runs itself, with a keyboard and a mouse fed through onKey.
struct Rig {
    FakeClock clock;
    int activity = 0;
    InputManager manager{{&clock, [this] { ++activity; }, false}};
    InputProvider& keyboard = manager.addProvider(
        std::make_unique<InputProvider>(manager, "Keyboard", 0));
    InputProvider& mouse =
        manager.addProvider(std::make_unique<InputProvider>(manager, "Mouse", 0));
    std::vector<std::string> fired;  // the action_uuid of every fired hotkey

    Rig() {
        manager.addListener([this](const HotKey& hotkey, bool down) {
            EXPECT_TRUE(down);
            fired.push_back(hotkey.action_uuid);
        });
    }
    void add(const std::string& id, Keys keys, const std::string& mode = "Down",
             bool action_auto = false, int32_t os = 0) {
        HotKey hotkey;
        hotkey.action_uuid = id;
        hotkey.keys = std::move(keys);
        hotkey.event_mode = mode;
        hotkey.action_auto = action_auto;
        hotkey.os = os;
        manager.addHotkey(hotkey);
    }
    void key(const std::string& code, bool released) {
        keyboard.onKey(code, released);
        manager.runPass();
    }
};

TEST(InputProvider, PressedListKeepsOrderWithoutDuplicates) {
    Rig rig;
    for (auto [code, released] : std::vector<std::pair<const char*, bool>>{
             {"162", false}, {"65", false}, {"162", false}, {"99", true}, {"162", true},
             {"16", false}})
        rig.keyboard.onKey(code, released);
    EXPECT_EQ(rig.keyboard.pressed(), (Keys{"Keyboard:65", "Keyboard:16"}));
}

TEST(InputManager, DownHotkeyFiresOnceWhenTheLastKeyGoesDown) {
    Rig rig;
    rig.add("ctrl-a", {"Keyboard:162", "Keyboard:65"});
    rig.key("162", false);
    EXPECT_TRUE(rig.fired.empty());
    rig.key("65", false);
    EXPECT_EQ(rig.fired, Keys{"ctrl-a"});
    rig.key("65", false);  // auto-repeat
    rig.manager.runPass();
    EXPECT_EQ(rig.fired, Keys{"ctrl-a"});
    EXPECT_EQ(rig.activity, 2);
}

TEST(InputManager, ExtraHeldKeyBlocksUnlessAuto) {
    for (bool action_auto : {false, true}) {
        SCOPED_TRACE(action_auto);
        Rig rig;
        rig.add("ctrl-a", {"Keyboard:162", "Keyboard:65"}, "Down", action_auto);
        rig.key("160", false);
        rig.key("162", false);
        rig.key("65", false);
        EXPECT_EQ(rig.fired.size(), action_auto ? 1u : 0u);
    }
}

TEST(InputManager, UpHotkeyFiresOnReleaseUnlessALargerComboWasHeld) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, bool>> steps;
        bool action_auto;
        std::size_t fires;
    };
    const Case cases[] = {
        {"release A", {{"162", false}, {"65", false}, {"65", true}}, false, 1},
        {"release Ctrl", {{"162", false}, {"65", false}, {"162", true}}, false, 1},
        {"third key held before", {{"162", false}, {"160", false}, {"65", false}, {"160", true},
                                   {"65", true}}, false, 0},
        {"third key held, auto", {{"162", false}, {"160", false}, {"65", false}, {"160", true},
                                  {"65", true}}, true, 1},
        {"press only", {{"162", false}, {"65", false}}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.add("up", {"Keyboard:162", "Keyboard:65"}, "Up", c.action_auto);
        for (auto [code, released] : c.steps) rig.key(code, released);
        EXPECT_EQ(rig.fired.size(), c.fires);
    }
}

TEST(InputManager, BothKeysReleasedInOnePassFireAnUpHotkeyOnce) {
    Rig rig;
    rig.add("up", {"Keyboard:162", "Keyboard:65"}, "Up");
    rig.key("162", false);
    rig.key("65", false);
    rig.keyboard.onKey("162", true);
    rig.keyboard.onKey("65", true);
    rig.manager.runPass();
    EXPECT_EQ(rig.fired, Keys{"up"});
}

TEST(InputManager, SeveralHotkeysFireInOnePassAndClearingStopsThem) {
    Rig rig;
    rig.add("a", {"Keyboard:65"}, "Down", true);
    rig.add("ctrl-a", {"Keyboard:162", "Keyboard:65"});
    rig.key("162", false);
    rig.key("65", false);
    EXPECT_EQ(rig.fired, (Keys{"ctrl-a", "a"}));  // most keys first
    rig.key("65", true);
    rig.manager.clearHotkeys();
    rig.key("65", false);
    EXPECT_EQ(rig.fired.size(), 2u);
}

TEST(InputManager, HotkeysFromOtherSystemsAreConverted) {
    struct Case {
        const char* name;
        int32_t os;
        Keys stored;
        std::string press1, press2;
        bool fires;
    };
    const Case cases[] = {
        {"macOS command and A", 1, {"Keyboard:M_COMMAND", "Keyboard:0"}, "91", "65", true},
        {"linux ctrl and A", 2, {"Keyboard:37", "Keyboard:38"}, "162", "65", true},
        {"linux keypad enter", 2, {"Keyboard:104"}, "1048589", "", true},
        {"linux main enter is not keypad", 2, {"Keyboard:36"}, "1048589", "", false},
        // A code that is no number is dropped: only A remains.
        {"macOS fn dropped", 1, {"Keyboard:M_FN", "Keyboard:0"}, "65", "", true},
        // A modifier name without the device is no keyboard key.
        {"bare modifier name", 1, {"M_COMMAND", "Keyboard:0"}, "91", "65", false},
        {"older windows form", 0, {"Keyboard162", "Keyboard65"}, "162", "65", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.add("h", c.stored, "Down", false, c.os);
        rig.key(c.press1, false);
        if (!c.press2.empty()) rig.key(c.press2, false);
        EXPECT_EQ(rig.fired.size(), c.fires ? 1u : 0u);
    }
}

TEST(InputManager, RecordingSkipsHeldKeysThenRecordsCombinations) {
    Rig rig;
    rig.add("ctrl-a", {"Keyboard:162", "Keyboard:65"});
    rig.mouse.onKey("1", false);  // the click that starts the recording
    rig.manager.runPass();
    auto recording = rig.manager.startRecording();
    std::vector<Keys> calls;
    recording->setCallback([&](const Keys& keys) { calls.push_back(keys); });
    rig.manager.runPass();
    EXPECT_TRUE(calls.empty());
    rig.mouse.onKey("1", true);
    rig.manager.runPass();  // released in this pass: the warm-up goes on
    rig.manager.runPass();  // nothing held, nothing released: the warm-up ends
    rig.key("162", false);
    rig.key("65", false);
    rig.key("65", true);
    EXPECT_EQ(calls, (std::vector<Keys>{{"Keyboard:162"}, {"Keyboard:162", "Keyboard:65"}}));
    EXPECT_TRUE(rig.fired.empty());
    rig.key("65", false);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls.back(), Keys{"Keyboard:65"});

    recording.reset();
    rig.key("162", true);
    rig.key("65", true);
    rig.key("162", false);
    rig.key("65", false);
    EXPECT_EQ(rig.fired, Keys{"ctrl-a"});
    EXPECT_EQ(calls.size(), 3u);
}

TEST(InputManager, WarmUpEndsAtItsDeadlineWhileAKeyIsHeld) {
    Rig rig;
    rig.key("162", false);
    auto recording = rig.manager.startRecording();
    std::vector<Keys> calls;
    recording->setCallback([&](const Keys& keys) { calls.push_back(keys); });
    rig.clock.advance(std::chrono::milliseconds(99));
    rig.key("65", false);
    EXPECT_TRUE(calls.empty());
    rig.clock.advance(std::chrono::milliseconds(1));
    rig.key("66", false);
    EXPECT_EQ(calls, std::vector<Keys>{{"Keyboard:66"}});
}

TEST(InputManager, SplitKeyForms) {
    struct Case {
        const char* text;
        SplitKeyResult expected;
    };
    const Case cases[] = {
        {"Keyboard:65", {"Keyboard", "65"}},
        {"Mouse:4", {"Mouse", "4"}},
        {"Keyboard65", {"Keyboard", "65"}},
        {"Mouse2", {"Mouse", "2"}},
        {"keyboard65", {"", ""}},
        {"GAMEPAD_JOYSTICK:3", {"GAMEPAD_JOYSTICK", "3"}},
        {"gamepad:7", {"Gamepad_Joystick", ":7"}},
        {"JOYSTICK12", {"Gamepad_Joystick", "12"}},
        {"Other:x:y", {"Other", "x:y"}},
        {"M_SHIFT", {"", ""}},
        {"", {"", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(InputManager::splitKey(c.text), c.expected);
    }
}

TEST(InputManager, NormalizeAndDisplayNames) {
    EXPECT_EQ(InputManager::normalizeKey("Keyboard:M_SHIFT", 1), "Keyboard:160");
    EXPECT_EQ(InputManager::normalizeKey("Keyboard:M_FN", 1), "Error:Error");
    EXPECT_EQ(InputManager::normalizeKey("Keyboard:104", 2), "Keyboard:1048589");
    EXPECT_EQ(InputManager::normalizeKey("Mouse:M_SHIFT", 0), "Mouse:56");
    EXPECT_EQ(InputManager::normalizeKey("Keyboard65", 0), "Keyboard:65");

    Rig rig;
    HotKey mac;
    mac.os = 1;
    EXPECT_EQ(rig.manager.keyDisplayName("Keyboard:0", mac), "65");
    EXPECT_EQ(rig.manager.keyDisplayName("Keyboard:M_FN", mac), "Missing hotkey plugin");
    EXPECT_EQ(rig.manager.keyDisplayName("Gamepad_Joystick:1", HotKey{}), "Missing hotkey plugin");
    EXPECT_EQ(rig.manager.keyDisplayName("Mouse:4", HotKey{}), "4");
}

TEST(InputManager, InputThreadWakesOnKeysAndStopsOnDestruction) {
    std::mutex mutex;
    std::condition_variable changed;
    int fired = 0;
    {
        InputManager manager;
        InputProvider& keyboard =
            manager.addProvider(std::make_unique<InputProvider>(manager, "Keyboard", 0));
        manager.addListener([&](const HotKey&, bool) {
            std::lock_guard<std::mutex> guard(mutex);
            ++fired;
            changed.notify_all();
        });
        HotKey hotkey;
        hotkey.keys = {"Keyboard:65"};
        manager.addHotkey(hotkey);
        keyboard.onKey("65", false);
        std::unique_lock<std::mutex> lock(mutex);
        // The deadline only bounds a hang.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return fired == 1; }));
    }
    EXPECT_EQ(fired, 1);
}

}  // namespace
}  // namespace com::corvelant::client::ui::input
