// Answering the program's file dialog on its virtual display as a person does: the keys go to the
// dialog's location field once the dialog is mapped and holds the input focus, what the field holds
// is read back (the entry's text, selected, is the display's primary selection) and typed again
// while it is not the path, and Enter is pressed only then. Every wait is a wait for a state of the
// dialog, bounded only against a hang. Header only; tests link X11 and the XTest extension.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace x_dialog {

inline bool wait_until(const std::function<bool()>& done, int bound_s) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(bound_s);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// The visible top-level window titled `title`, or 0; `seen` gets the titles of the others.
inline Window window_titled(Display* display, const std::string& title, std::string* seen = nullptr) {
    Window root = DefaultRootWindow(display), parent = 0, *children = nullptr, found = 0;
    unsigned count = 0;
    if (!XQueryTree(display, root, &root, &parent, &children, &count)) return 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        char* name = nullptr;
        if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
            XFetchName(display, children[i], &name) && name && title == name)
            found = children[i];
        else if (seen && name)
            *seen += std::string(name) + "; ";
        if (name) XFree(name);
    }
    if (children) XFree(children);
    return found;
}

// Whether the input focus is `window` or inside it.
inline bool focus_inside(Display* display, Window window) {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    for (int depth = 0; focus != 0 && focus != PointerRoot && depth < 64; ++depth) {
        if (focus == window) return true;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, focus, &root, &parent, &children, &count)) return false;
        if (children) XFree(children);
        if (parent == root) return false;
        focus = parent;
    }
    return false;
}

// Presses and lets go of `symbol`, with Shift when the keyboard map has it shifted, and with
// Control when `control`.
inline void press(Display* display, KeySym symbol, bool control = false) {
    const KeyCode code = XKeysymToKeycode(display, symbol);
    const bool shift = XkbKeycodeToKeysym(display, code, 0, 0) != symbol;
    const KeyCode shift_code = XKeysymToKeycode(display, XK_Shift_L), control_code = XKeysymToKeycode(display, XK_Control_L);
    if (control) XTestFakeKeyEvent(display, control_code, 1, CurrentTime);
    if (shift) XTestFakeKeyEvent(display, shift_code, 1, CurrentTime);
    XTestFakeKeyEvent(display, code, 1, CurrentTime);
    XTestFakeKeyEvent(display, code, 0, CurrentTime);
    if (shift) XTestFakeKeyEvent(display, shift_code, 0, CurrentTime);
    if (control) XTestFakeKeyEvent(display, control_code, 0, CurrentTime);
    XSync(display, 0);
}

inline void type(Display* display, const std::string& text) {
    for (const char c : text) {
        const KeySym symbol = c == '/' ? XK_slash : c == '.' ? XK_period : c == '_' ? XK_underscore
                              : c == '-' ? XK_minus : c == ' ' ? XK_space : static_cast<KeySym>(c);
        press(display, symbol);
    }
}

// The display's primary selection as text ("" when nobody holds it or it did not come in time).
inline std::string primary_selection(Display* display) {
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", 0), property = XInternAtom(display, "CV_SELECTION", 0);
    XSelectInput(display, window, PropertyChangeMask);
    XConvertSelection(display, XA_PRIMARY, utf8, property, window, CurrentTime);
    XFlush(display);
    std::string text;
    bool answered = false;
    wait_until([&] {
        XEvent event;
        while (XCheckTypedWindowEvent(display, window, SelectionNotify, &event)) {
            answered = true;
            if (event.xselection.property == 0) return true;
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, left = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(display, window, property, 0, 1 << 16, 1, AnyPropertyType, &type, &format, &items,
                                   &left, &data) == Success && data) {
                text.assign(reinterpret_cast<const char*>(data), items);
                XFree(data);
            }
        }
        return answered;
    }, 10);
    XDestroyWindow(display, window);
    return text;
}

// Answers the open file dialog titled `title` on `display_name` with `path`, typed into its
// location field; what went wrong ("" when it took the path and closed).
inline std::string type_into_file_dialog(const std::string& display_name, const std::string& title,
                                         const std::string& path, int bound_s) {
    // A window listed by XQueryTree may be gone by the next request on it (the dialog closing, a
    // tooltip): Xlib's default handler ends this process on that error. The requests here only
    // look and type, so their errors are ignored and the loop looks again.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    Display* display = XOpenDisplay(display_name.c_str());
    if (!display) return "no display " + display_name;
    std::string seen, outcome = "the dialog did not close";
    Window dialog = 0;
    if (!wait_until([&] {
            seen.clear();
            return (dialog = window_titled(display, title, &seen)) != 0;
        }, bound_s)) {
        XCloseDisplay(display);
        return "no dialog among: " + seen;
    }
    // What was seen last, told when the dialog stays.
    int focus_asked = 0, typed = 0, entered = 0;
    std::string held;
    // Ctrl+L shows the location field and gives it the focus, but hides it again when it has the
    // focus already: it is pressed once the dialog has the focus, and again only after the field
    // read back wrong three times running (the focus elsewhere in the dialog).
    bool location_asked = false;
    int misses = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(bound_s);
    while (std::chrono::steady_clock::now() < deadline) {
        dialog = window_titled(display, title);
        if (!dialog) {
            outcome = "";
            break;
        }
        if (!focus_inside(display, dialog)) {
            ++focus_asked;
            location_asked = false;
            XSetInputFocus(display, dialog, 0 /* RevertToNone: Xlib's None is undefined here */, CurrentTime);
            XSync(display, 0);
            wait_until([&] { return focus_inside(display, dialog) || !window_titled(display, title); }, 5);
            continue;
        }
        if (!location_asked) {
            press(display, XK_l, true);
            location_asked = true;
        }
        // The location field's text all selected: what it holds is then the primary selection.
        press(display, XK_a, true);
        if ((held = primary_selection(display)) != path) {
            type(display, path);
            ++typed;
            press(display, XK_a, true);
            // Typed again until the field holds the path (the dialog may load its folder and clear it).
            if ((held = primary_selection(display)) != path) {
                if (++misses % 3 == 0) location_asked = false;
                continue;
            }
        }
        misses = 0;
        press(display, XK_Return);
        ++entered;
        // The path taken, the dialog goes; while it stays, its field is read again above.
        wait_until([&] { return !window_titled(display, title); }, 10);
    }
    XCloseDisplay(display);
    if (!outcome.empty())
        outcome += " (focus asked " + std::to_string(focus_asked) + " times, the path typed " + std::to_string(typed) +
                   " times, Enter pressed " + std::to_string(entered) + " times; the field last held \"" + held + "\")";
    return outcome;
}

}  // namespace x_dialog
