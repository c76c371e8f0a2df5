#include "shell/window_rules.h"

#include <gtest/gtest.h>

#include "shell/views_window.h"

namespace com::corvelant::client::ui {
namespace {

using A = WindowAction;

TEST(WindowRules, ShowModes) {
    struct {
        int mode;
        bool maximized;
        std::vector<WindowAction> actions;
    } cases[] = {
        {0, false, {A::Show}},
        {0, true, {}},  // a maximised window stays as it is
        {1, false, {A::Show, A::Minimize}},
        {1, true, {A::Minimize}},
        {2, false, {A::Maximize}},
        {2, true, {A::Restore}},  // mode 2 toggles
        {5, false, {A::Show}},
    };
    for (const auto& c : cases) EXPECT_EQ(show_actions(c.mode, c.maximized), c.actions) << c.mode << c.maximized;
}

TEST(WindowRules, ReloadShortcutNeedsControlAndShift) {
    auto key = [](int code, uint32_t modifiers, cef_key_event_type_t type = KEYEVENT_RAWKEYDOWN) {
        CefKeyEvent e;
        e.type = type;
        e.windows_key_code = code;
        e.modifiers = modifiers;
        return e;
    };
    EXPECT_TRUE(is_reload_shortcut(key(0x52, EVENTFLAG_CONTROL_DOWN | EVENTFLAG_SHIFT_DOWN)));
    EXPECT_TRUE(is_reload_shortcut(key(0x52, EVENTFLAG_CONTROL_DOWN | EVENTFLAG_SHIFT_DOWN | EVENTFLAG_ALT_DOWN)));
    EXPECT_FALSE(is_reload_shortcut(key(0x52, EVENTFLAG_CONTROL_DOWN)));
    EXPECT_FALSE(is_reload_shortcut(key(0x52, EVENTFLAG_SHIFT_DOWN)));
    EXPECT_FALSE(is_reload_shortcut(key(0x53, EVENTFLAG_CONTROL_DOWN | EVENTFLAG_SHIFT_DOWN)));
    EXPECT_FALSE(is_reload_shortcut(key(0x52, EVENTFLAG_CONTROL_DOWN | EVENTFLAG_SHIFT_DOWN, KEYEVENT_KEYUP)));
}

}  // namespace
}  // namespace com::corvelant::client::ui
