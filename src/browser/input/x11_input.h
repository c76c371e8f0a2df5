// The keyboard and mouse providers fed by the X server's input (platform/input). X11 key codes
// become our code set through the X11 column of `key_code_table` (keypad Enter: 1048589); keys the
// table does not know are not reported. X11 buttons become our button numbers: 1 left, 2 right,
// 3 middle, 4 and 5 the side buttons (X11 8 and 9); wheel steps are not buttons here.
//
// `X11Input` owns the source and hands its events to the providers attached to it; a provider
// detaches itself when destroyed, so events stop reaching it before it goes. The source's thread
// calls `InputProvider::onKey` holding only X11Input's lock. Keyboard display names come from the
// X keyboard map ("A", "Control_L", "KP_Enter").
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "input/input_providers.h"

namespace cvplatform {
class X11InputSource;
}

namespace com::corvelant::client::ui::input {

class X11Input {
public:
    // Null with `error` set when the display cannot be read (no display, no XInput 2).
    static std::shared_ptr<X11Input> open(const std::string& display_name, std::string& error);
    ~X11Input();
    X11Input(const X11Input&) = delete;
    X11Input& operator=(const X11Input&) = delete;

    // Our button number of an X11 button; 0 for buttons we do not report.
    static uint32_t buttonNumber(uint32_t x11_button);
    // The X11 key code of a code of ours; 0 when the table has none.
    static uint32_t x11KeyCode(uint32_t code);

    std::string keyName(uint32_t x11_keycode);

private:
    friend class X11KeyboardInputProvider;
    friend class X11MouseInputProvider;
    X11Input() = default;
    void attach(InputProvider* provider, bool keyboard);
    void detach(InputProvider* provider);
    void onKey(uint32_t x11_keycode, bool released);
    void onButton(uint32_t x11_button, bool released);

    std::mutex mutex_;
    InputProvider* keyboard_ = nullptr;
    InputProvider* mouse_ = nullptr;
    std::unique_ptr<cvplatform::X11InputSource> source_;
};

class X11KeyboardInputProvider : public KeyboardInputProvider {
public:
    X11KeyboardInputProvider(InputManager& owner, std::shared_ptr<X11Input> input);
    ~X11KeyboardInputProvider() override;
    std::string keyDisplayName(const std::string& code) override;

private:
    std::shared_ptr<X11Input> input_;
};

class X11MouseInputProvider : public MouseInputProvider {
public:
    X11MouseInputProvider(InputManager& owner, std::shared_ptr<X11Input> input);
    ~X11MouseInputProvider() override;

private:
    std::shared_ptr<X11Input> input_;
};

}  // namespace com::corvelant::client::ui::input
