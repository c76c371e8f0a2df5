// Keys pressed, the pointer moved and its buttons clicked on the test's virtual display through
// the X server's test extension, as a person's keyboard and mouse would. A held key repeats on an
// X server; a person's held key is one press here, so the injector turns the repeat off while it
// lives.
#pragma once

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
// Xlib's macros clash with the test framework's names.
#undef None
#undef Bool
#undef Status

#include <sstream>
#include <string>

namespace binding_page {

// X11 key codes of the virtual display's keyboard map.
inline constexpr unsigned kControlL = 37, kA = 38, kEscape = 9, kRight = 114, kTab = 23, kReturn = 36, kShiftL = 50,
                        kDelete = 119, kV = 55;
inline constexpr unsigned kUp = 111, kDown = 116, kLeft = 113, kHome = 110, kEnd = 115;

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
    // Clicks at `point` ("x y") of the page, which fills the browser's one window; false when
    // the window or the point is not known.
    bool clickPage(const std::string& point) {
        int x = 0, y = 0;
        if (!onScreen(point, x, y)) return false;
        click(x, y);
        return true;
    }
    // Gives the browser's window the keyboard, as a person's click on it would (the virtual
    // display has no window manager to do it), and its page the focus inside the window; false
    // when there is no window.
    bool focusPage() {
        GtkWidget* window = nullptr;
        GList* tops = gtk_window_list_toplevels();
        for (GList* l = tops; l && !window; l = l->next) {
            GtkWidget* widget = GTK_WIDGET(l->data);
            if (gtk_widget_get_visible(widget) && gtk_widget_get_window(widget)) window = widget;
        }
        g_list_free(tops);
        if (!window) return false;
        XSetInputFocus(display_, gdk_x11_window_get_xid(gtk_widget_get_window(window)), RevertToParent, CurrentTime);
        XSync(display_, False);
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
        if (child) gtk_widget_grab_focus(child);
        return true;
    }
    // Two clicks at `point` of the page as quickly as a person double-clicks.
    bool doubleClickPage(const std::string& point) {
        int x = 0, y = 0;
        if (!onScreen(point, x, y)) return false;
        click(x, y);
        click(x, y);
        return true;
    }
    // A drag, as a person does it: the first button pressed at `point` of the page, the pointer
    // moved to other points while it is held, and let go; false when the window or a point is
    // not known.
    bool pressPage(const std::string& point) {
        if (!movePage(point)) return false;
        XTestFakeButtonEvent(display_, 1, True, CurrentTime);
        XSync(display_, False);
        return true;
    }
    bool movePage(const std::string& point) {
        int x = 0, y = 0;
        if (!onScreen(point, x, y)) return false;
        XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
        XSync(display_, False);
        return true;
    }
    void release() {
        XTestFakeButtonEvent(display_, 1, False, CurrentTime);
        XSync(display_, False);
    }
    // Moves the pointer to (x, y) of the screen and clicks its first button there.
    void click(int x, int y) {
        XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
        XTestFakeButtonEvent(display_, 1, True, CurrentTime);
        XTestFakeButtonEvent(display_, 1, False, CurrentTime);
        XSync(display_, False);
    }

private:
    // The screen point of `point` ("x y") of the page in the browser's one window.
    static bool onScreen(const std::string& point, int& x, int& y) {
        int left = 0, top = 0;
        bool found = false;
        GList* tops = gtk_window_list_toplevels();
        for (GList* l = tops; l && !found; l = l->next) {
            GtkWidget* widget = GTK_WIDGET(l->data);
            if (!gtk_widget_get_visible(widget) || !gtk_widget_get_window(widget)) continue;
            gdk_window_get_origin(gtk_widget_get_window(widget), &left, &top);
            found = true;
        }
        g_list_free(tops);
        std::istringstream in(point);
        if (!found || !(in >> x >> y)) return false;
        x += left;
        y += top;
        return true;
    }

    Display* display_;
};

}  // namespace binding_page
