// The X11 providers on a real X server: keys and buttons injected through the server's test
// extension reach the input service in our code set, fire hotkeys and are named from the keyboard map.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
// Xlib's macros clash with the test framework's names.
#undef None
#undef Bool
#undef Status

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "input/key_code_table.h"
#include "input/x11_input.h"

namespace com::corvelant::client::ui::input {
namespace {

using namespace std::chrono_literals;

class Injector {
public:
    Injector() : display_(XOpenDisplay(nullptr)) {}
    ~Injector() {
        if (display_) XCloseDisplay(display_);
    }
    bool ok() const { return display_ != nullptr; }
    void keys(std::initializer_list<std::pair<unsigned, bool>> events) {
        for (auto [code, down] : events) XTestFakeKeyEvent(display_, code, down, CurrentTime);
        XSync(display_, False);
    }
    void button(unsigned number, bool down) {
        XTestFakeButtonEvent(display_, number, down, CurrentTime);
        XSync(display_, False);
    }

private:
    Display* display_;
};

struct Rig {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> fired;
    int activity = 0;
    std::shared_ptr<X11Input> input;
    std::unique_ptr<InputManager> manager;

    bool open(std::string& error) {
        input = X11Input::open("", error);
        if (!input) return false;
        manager = std::make_unique<InputManager>(InputManagerOptions{nullptr, [this] {
            std::lock_guard<std::mutex> guard(mutex);
            ++activity;
        }});
        manager->addProvider(std::make_unique<X11KeyboardInputProvider>(*manager, input));
        manager->addProvider(std::make_unique<X11MouseInputProvider>(*manager, input));
        manager->addListener([this](const HotKey& hotkey, bool) {
            std::lock_guard<std::mutex> guard(mutex);
            fired.push_back(hotkey.action_uuid);
            cv.notify_all();
        });
        return true;
    }
    void add(const std::string& id, std::vector<std::string> keys) {
        HotKey hotkey;
        hotkey.action_uuid = id;
        hotkey.keys = std::move(keys);
        hotkey.event_mode = "Down";
        manager->addHotkey(hotkey);
    }
    // Waits for `count` fired hotkeys; the deadline only bounds a hang.
    std::vector<std::string> firedAtLeast(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait_for(lock, 20s, [&] { return fired.size() >= count; });
        return fired;
    }
    // Waits until every key is up in the providers, then runs a pass so the manager holds none.
    void settle() {
        auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline &&
               (!manager->provider("Keyboard")->pressed().empty() ||
                !manager->provider("Mouse")->pressed().empty()))
            std::this_thread::sleep_for(2ms);
        manager->runPass();
    }
};

TEST(X11Input, InjectedKeysAndButtonsFireHotkeysInOurCodeSet) {
    Rig rig;
    std::string error;
    ASSERT_TRUE(rig.open(error)) << error;
    Injector inject;
    ASSERT_TRUE(inject.ok());
    rig.add("ctrl-a", {"Keyboard:162", "Keyboard:65"});
    rig.add("keypad-enter", {"Keyboard:1048589"});
    rig.add("enter", {"Keyboard:13"});
    rig.add("right", {"Mouse:2"});
    rig.add("side", {"Mouse:4"});

    // X11 key codes: 37 Control_L, 38 a, 104 KP_Enter, 36 Return. Buttons: 3 right, 8 side, 4 wheel.
    inject.keys({{37, true}, {38, true}, {38, true}});  // auto-repeat fires nothing more
    EXPECT_EQ(rig.firedAtLeast(1), (std::vector<std::string>{"ctrl-a"}));
    inject.keys({{38, false}, {37, false}});
    rig.settle();
    inject.keys({{104, true}});
    EXPECT_EQ(rig.firedAtLeast(2).back(), "keypad-enter");
    inject.keys({{104, false}});
    rig.settle();
    inject.keys({{36, true}});
    EXPECT_EQ(rig.firedAtLeast(3).back(), "enter");
    inject.keys({{36, false}});
    rig.settle();
    inject.button(4, true);  // a wheel step is no button of ours
    inject.button(4, false);
    inject.button(3, true);
    EXPECT_EQ(rig.firedAtLeast(4).back(), "right");
    inject.button(3, false);
    rig.settle();
    inject.button(8, true);
    EXPECT_EQ(rig.firedAtLeast(5).back(), "side");
    inject.button(8, false);
    rig.settle();
    EXPECT_EQ(rig.firedAtLeast(5).size(), 5u);
    std::lock_guard<std::mutex> guard(rig.mutex);
    EXPECT_GT(rig.activity, 0);
}

TEST(X11Input, DisplayNamesComeFromTheKeyboardMap) {
    Rig rig;
    std::string error;
    ASSERT_TRUE(rig.open(error)) << error;
    struct Case {
        const char* key;
        const char* name;
    };
    const Case cases[] = {
        {"Keyboard:65", "A"},          {"Keyboard:162", "Control_L"}, {"Keyboard:13", "Return"},
        {"Keyboard:1048589", "KP_Enter"}, {"Keyboard:104", "KP_Up"}, {"Keyboard:27", "Escape"},
        {"Keyboard:abc", "abc"},       {"Keyboard:0", "0"},           {"Keyboard:99999999999", "99999999999"},
        {"Mouse:4", "MOUSE BUTTON 4"}, {"Pedal:1", "Missing hotkey plugin"},
    };
    for (const Case& c : cases) EXPECT_EQ(rig.manager->keyDisplayName(c.key, HotKey{}), c.name) << c.key;
}

TEST(X11Input, ButtonAndKeyCodeMapping) {
    const std::pair<uint32_t, uint32_t> buttons[] = {{1, 1}, {2, 3}, {3, 2}, {4, 0}, {7, 0}, {8, 4}, {9, 5}, {10, 0}};
    for (auto [x11, ours] : buttons) EXPECT_EQ(X11Input::buttonNumber(x11), ours) << x11;
    const std::pair<uint32_t, uint32_t> keys[] = {{65, 38}, {13, 36}, {kKeypadEnter, 104}, {162, 37}, {0, 0}};
    for (auto [ours, x11] : keys) EXPECT_EQ(X11Input::x11KeyCode(ours), x11) << ours;
}

}  // namespace
}  // namespace com::corvelant::client::ui::input
