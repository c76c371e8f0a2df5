#include "window_list/program_windows.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstring>

namespace cvplatform {

namespace {

// The 32-bit items of a property, as Xlib hands them over (in longs).
std::vector<unsigned long> property_items(Display* display, ::Window window, Atom property, Atom type, long most) {
    std::vector<unsigned long> items;
    if (property == None) return items;
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, most, False, type, &actual, &format, &count, &after, &data) !=
        Success)
        return items;
    if (data && actual == type && format == 32) {
        const auto* values = reinterpret_cast<const unsigned long*>(data);
        items.assign(values, values + count);
    }
    if (data) XFree(data);
    return items;
}

bool has_class(Display* display, ::Window window, const std::string& program_class) {
    XClassHint hint{};
    if (!XGetClassHint(display, window, &hint)) return false;
    const bool same = hint.res_class && program_class == hint.res_class;
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return same;
}

}  // namespace

std::vector<ScreenRect> program_windows_on_screen(void* window, const std::string& program_class) {
    std::vector<ScreenRect> found;
    GdkDisplay* gdk_display =
        window && GTK_IS_WIDGET(window) ? gtk_widget_get_display(GTK_WIDGET(window)) : gdk_display_get_default();
    if (!gdk_display || !GDK_IS_X11_DISPLAY(gdk_display) || program_class.empty()) return found;
    Display* display = gdk_x11_display_get_xdisplay(gdk_display);
    const ::Window root = DefaultRootWindow(display);
    const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", True);
    const unsigned long own_pid = static_cast<unsigned long>(::getpid());

    // A window that goes away meanwhile makes its requests fail: trapped, and the window left out.
    gdk_x11_display_error_trap_push(gdk_display);
    std::vector<unsigned long> windows =
        property_items(display, root, XInternAtom(display, "_NET_CLIENT_LIST", True), XA_WINDOW, kMostWindows);
    if (windows.empty()) {
        ::Window root_return = 0, parent = 0;
        ::Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, root, &root_return, &parent, &children, &count) && children)
            windows.assign(children, children + std::min<unsigned int>(count, kMostWindows));
        if (children) XFree(children);
    }
    for (const unsigned long id : windows) {
        const ::Window w = static_cast<::Window>(id);
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, w, &attributes)) continue;
        if (attributes.map_state != IsViewable || attributes.override_redirect) continue;
        if (!has_class(display, w, program_class)) continue;
        const auto pid = property_items(display, w, pid_atom, XA_CARDINAL, 1);
        if (!pid.empty() && pid.front() == own_pid) continue;
        int x = 0, y = 0;
        ::Window child = 0;
        if (!XTranslateCoordinates(display, w, root, 0, 0, &x, &y, &child)) continue;
        found.push_back({x, y, attributes.width, attributes.height});
    }
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
    return found;
}

}  // namespace cvplatform
