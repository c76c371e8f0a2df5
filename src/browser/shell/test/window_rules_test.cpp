#include "shell/window_rules.h"

#include <gtest/gtest.h>

#include "shell/views_window.h"

namespace com::corvelant::client::ui {
namespace {

using A = WindowAction;

// Each mode from each state a window can be in. The tray's click shows a minimised window with
// mode 0: it must come back on screen, in front (a bare Show left it minimised).
TEST(WindowRules, ShowModesFromEveryState) {
    struct {
        int mode;
        bool maximized, minimized;
        std::vector<WindowAction> actions;
    } cases[] = {
        {0, false, false, {A::Show, A::Raise}},
        {0, true, false, {A::Raise}},  // a maximised window stays as it is
        {0, false, true, {A::Show, A::Raise}},
        {0, true, true, {A::Show, A::Raise}},  // back on screen, still maximised
        {1, false, false, {A::Show, A::Minimize}},
        {1, true, false, {A::Minimize}},
        {1, false, true, {}},
        {1, true, true, {}},
        {2, false, false, {A::Maximize}},
        {2, true, false, {A::Restore}},  // mode 2 toggles
        {2, false, true, {A::Show, A::Maximize, A::Raise}},
        {2, true, true, {A::Show, A::Raise}},
        {5, false, false, {A::Show, A::Raise}},
        {5, false, true, {A::Show, A::Raise}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(show_actions(c.mode, c.maximized, c.minimized), c.actions)
            << c.mode << " maximised " << c.maximized << " minimised " << c.minimized;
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
