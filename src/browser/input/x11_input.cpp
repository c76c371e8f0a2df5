#include "input/x11_input.h"

#include "input/key_code_table.h"
#include "input/x11_input_source.h"

namespace com::corvelant::client::ui::input {

std::shared_ptr<X11Input> X11Input::open(const std::string& display_name, std::string& error) {
    std::shared_ptr<X11Input> input(new X11Input());
    X11Input* raw = input.get();
    // The source lives inside the X11Input and is joined by its destructor, so the raw pointer
    // outlives every callback.
    input->source_ = cvplatform::X11InputSource::open(
        display_name,
        {[raw](uint32_t code, bool released) { raw->onKey(code, released); },
         [raw](uint32_t button, bool released) { raw->onButton(button, released); }},
        error);
    if (!input->source_) return nullptr;
    return input;
}

X11Input::~X11Input() { source_.reset(); }

uint32_t X11Input::buttonNumber(uint32_t x11_button) {
    switch (x11_button) {
        case 1: return 1;
        case 3: return 2;
        case 2: return 3;
        case 8: return 4;
        case 9: return 5;
        default: return 0;
    }
}

uint32_t X11Input::x11KeyCode(uint32_t code) {
    if (code == 0) return 0;
    for (std::size_t i = 0; i < key_code_table_size; ++i)
        if (key_code_table[i].result == code && key_code_table[i].x11 != kNoX11Code)
            return key_code_table[i].x11;
    return 0;
}

std::string X11Input::keyName(uint32_t x11_keycode) {
    return source_ ? source_->keyName(x11_keycode) : std::string();
}

void X11Input::attach(InputProvider* provider, bool keyboard) {
    std::lock_guard<std::mutex> guard(mutex_);
    (keyboard ? keyboard_ : mouse_) = provider;
}

void X11Input::detach(InputProvider* provider) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (keyboard_ == provider) keyboard_ = nullptr;
    if (mouse_ == provider) mouse_ = nullptr;
}

void X11Input::onKey(uint32_t x11_keycode, bool released) {
    const uint32_t code = convertKeyCode(x11_keycode, KeyColumn::X11);
    if (code == 0) return;
    std::lock_guard<std::mutex> guard(mutex_);
    if (keyboard_) keyboard_->onKey(std::to_string(code), released);
}

void X11Input::onButton(uint32_t x11_button, bool released) {
    const uint32_t number = buttonNumber(x11_button);
    if (number == 0) return;
    std::lock_guard<std::mutex> guard(mutex_);
    if (mouse_) mouse_->onKey(std::to_string(number), released);
}

X11KeyboardInputProvider::X11KeyboardInputProvider(InputManager& owner, std::shared_ptr<X11Input> input)
    : KeyboardInputProvider(owner), input_(std::move(input)) {
    input_->attach(this, /*keyboard=*/true);
}

X11KeyboardInputProvider::~X11KeyboardInputProvider() { input_->detach(this); }

std::string X11KeyboardInputProvider::keyDisplayName(const std::string& code) {
    uint32_t value = 0;
    if (code.empty() || code.size() > 10 || code.find_first_not_of("0123456789") != std::string::npos)
        return code;
    const uint64_t parsed = std::stoull(code);
    if (parsed > UINT32_MAX) return code;
    value = static_cast<uint32_t>(parsed);
    std::string name = input_->keyName(X11Input::x11KeyCode(value));
    if (name.empty()) return code;
    // Letter keys show as their capital, as printed on the key.
    if (name.size() == 1 && name[0] >= 'a' && name[0] <= 'z') name[0] = static_cast<char>(name[0] - 'a' + 'A');
    return name;
}

X11MouseInputProvider::X11MouseInputProvider(InputManager& owner, std::shared_ptr<X11Input> input)
    : MouseInputProvider(owner), input_(std::move(input)) {
    input_->attach(this, /*keyboard=*/false);
}

X11MouseInputProvider::~X11MouseInputProvider() { input_->detach(this); }

}  // namespace com::corvelant::client::ui::input
