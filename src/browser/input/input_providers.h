// The providers of the two devices the hotkey service reads: "Keyboard" (key codes in our code
// set, shown as their number until a platform source names them) and "Mouse" (buttons 1 to 5).
#pragma once

#include "input/input_manager.h"

namespace com::corvelant::client::ui::input {

class MouseInputProvider : public InputProvider {
public:
    explicit MouseInputProvider(InputManager& owner) : InputProvider(owner, "Mouse", 0) {}
    std::string keyDisplayName(const std::string& code) override { return "MOUSE BUTTON " + code; }
};

class KeyboardInputProvider : public InputProvider {
public:
    explicit KeyboardInputProvider(InputManager& owner) : InputProvider(owner, "Keyboard", 0) {}
};

}  // namespace com::corvelant::client::ui::input
