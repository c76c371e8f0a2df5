// Keys pressed on the test's virtual display through the X server's test extension, as a
// person's keyboard would. A held key repeats on an X server; a person's held key is one press
// here, so the injector turns the repeat off while it lives.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
// Xlib's macros clash with the test framework's names.
#undef None
#undef Bool
#undef Status

namespace binding_page {

// X11 key codes of the virtual display's keyboard map.
inline constexpr unsigned kControlL = 37, kA = 38;

class Injector {
public:
    Injector() : display_(XOpenDisplay(nullptr)) {
        if (display_) XAutoRepeatOff(display_);
    }
    ~Injector() {
        if (!display_) return;
        XAutoRepeatOn(display_);
        XCloseDisplay(display_);
    }
    Injector(const Injector&) = delete;
    Injector& operator=(const Injector&) = delete;
    bool ok() const { return display_ != nullptr; }
    void key(unsigned code, bool down) {
        XTestFakeKeyEvent(display_, code, down, CurrentTime);
        XSync(display_, False);
    }

private:
    Display* display_;
};

}  // namespace binding_page
