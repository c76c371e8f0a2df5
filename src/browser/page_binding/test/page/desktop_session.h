// What a desktop adds to the test's virtual display around the program's window: a window manager
// (openbox, as a user's desktop has one) that frames, maximises and moves the window, the
// toolkit's tooltip window as it is shown on the screen, and a picture of the screen as a person
// sees it. The window manager runs in its own process, started and ended here (it ends with this
// process however this process ends). Every wait is bounded. UI thread (the test's).
#pragma once

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "x_key_injector.h"  // Xlib, its test extension, and no macros of theirs

#include <chrono>
#include <functional>
#include <string>
#include <thread>

extern char** environ;

namespace binding_page {

// A rectangle of the screen.
struct ScreenBox {
    int x = 0, y = 0, width = 0, height = 0;
    bool empty() const { return width <= 0 || height <= 0; }
    bool overlaps(const ScreenBox& o) const {
        return !empty() && !o.empty() && x < o.x + o.width && o.x < x + width && y < o.y + o.height && o.y < y + height;
    }
    std::string text() const {
        return std::to_string(width) + "x" + std::to_string(height) + "+" + std::to_string(x) + "+" + std::to_string(y);
    }
};

class DesktopSession {
public:
    DesktopSession() = default;
    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;
    ~DesktopSession() { StopWindowManager(); }

    // Starts openbox on the display and waits until it has framed the program's window; empty
    // when it did, otherwise what did not happen. `pump` runs the test's loop a little.
    std::string StartWindowManager(const std::function<void()>& pump) {
        const pid_t parent = getpid();
        wm_ = fork();
        if (wm_ < 0) return "no process for the window manager";
        if (wm_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(127);
            char* argv[] = {const_cast<char*>("/usr/bin/openbox"), nullptr};
            execve(argv[0], argv, environ);
            _exit(127);
        }
        if (!Until([&] { return Framed(); }, pump)) return "the window manager did not frame the window";
        return "";
    }
    void StopWindowManager() {
        if (wm_ <= 0) return;
        kill(wm_, SIGTERM);
        int status = 0;
        for (int i = 0; i < 100 && waitpid(wm_, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (waitpid(wm_, &status, WNOHANG) == 0) {
            kill(wm_, SIGKILL);
            waitpid(wm_, &status, 0);
        }
        wm_ = -1;
    }

    // The program's window (the one shown top-level window that is not a popup), or null.
    static GtkWidget* Window() {
        GtkWidget* found = nullptr;
        GList* tops = gtk_window_list_toplevels();
        for (GList* l = tops; l && !found; l = l->next) {
            GtkWidget* widget = GTK_WIDGET(l->data);
            if (gtk_widget_get_visible(widget) && gtk_widget_get_window(widget) &&
                gtk_window_get_window_type(GTK_WINDOW(widget)) == GTK_WINDOW_TOPLEVEL)
                found = widget;
        }
        g_list_free(tops);
        return found;
    }
    // The page's area of the window on the screen.
    static ScreenBox PageBox() {
        ScreenBox box;
        GtkWidget* window = Window();
        if (!window) return box;
        gdk_window_get_origin(gtk_widget_get_window(window), &box.x, &box.y);
        box.width = gdk_window_get_width(gtk_widget_get_window(window));
        box.height = gdk_window_get_height(gtk_widget_get_window(window));
        return box;
    }
    // The window with its frame (the window manager's title bar) on the screen.
    static ScreenBox FrameBox() {
        ScreenBox box;
        GtkWidget* window = Window();
        if (!window) return box;
        GdkRectangle r;
        gdk_window_get_frame_extents(gtk_widget_get_window(window), &r);
        return {r.x, r.y, r.width, r.height};
    }
    static bool Maximized() {
        GtkWidget* window = Window();
        return window && (gdk_window_get_state(gtk_widget_get_window(window)) & GDK_WINDOW_STATE_MAXIMIZED);
    }

    // Where the toolkit's tooltip is shown on the screen; empty while none is.
    static ScreenBox Tooltip() {
        ScreenBox box;
        GList* tops = gtk_window_list_toplevels();
        for (GList* l = tops; l; l = l->next) {
            GtkWidget* widget = GTK_WIDGET(l->data);
            if (std::string(G_OBJECT_TYPE_NAME(widget)) != "GtkTooltipWindow") continue;
            if (!gtk_widget_get_mapped(widget) || !gtk_widget_get_window(widget)) continue;
            gdk_window_get_origin(gtk_widget_get_window(widget), &box.x, &box.y);
            box.width = gdk_window_get_width(gtk_widget_get_window(widget));
            box.height = gdk_window_get_height(gtk_widget_get_window(widget));
        }
        g_list_free(tops);
        return box;
    }

    // The screen as a person sees it, as a PNG at `path`; false when it could not be taken.
    static bool Screenshot(const std::string& path) {
        GdkWindow* root = gdk_get_default_root_window();
        GdkPixbuf* shot =
            gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
        if (!shot) return false;
        const bool saved = gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr);
        g_object_unref(shot);
        return saved;
    }

private:
    // Whether the program's window sits in a frame of the window manager.
    static bool Framed() {
        GtkWidget* window = Window();
        if (!window) return false;
        Display* display = GDK_WINDOW_XDISPLAY(gtk_widget_get_window(window));
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, GDK_WINDOW_XID(gtk_widget_get_window(window)), &root, &parent, &children, &count))
            return false;
        if (children) XFree(children);
        return parent != root;
    }
    static bool Until(const std::function<bool()>& done, const std::function<void()>& pump) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            pump();
        }
        return true;
    }

    pid_t wm_ = -1;
};

}  // namespace binding_page
