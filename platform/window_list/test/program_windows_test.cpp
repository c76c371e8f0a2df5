// The windows of a program on a real X server (a virtual display of the test's own): windows the
// test makes with Xlib as other programs would, with and without a window manager's client list.
#include "window_list/program_windows.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// Xlib's macros clash with the test framework's names.
#undef None
#undef Bool
#undef Status

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

// GLib and GTK keep no frame pointers: their lasting allocations are matched by full stacks.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace cvplatform {
namespace {

constexpr char kClass[] = "CvListTest";

class ProgramWindows : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
        display_ = XOpenDisplay(nullptr);
        ASSERT_NE(display_, nullptr);
        root_ = DefaultRootWindow(display_);
    }
    void TearDown() override {
        if (display_) XCloseDisplay(display_);
    }

    struct Made {
        const char* wm_class = kClass;
        long pid = 0;  // 0: no _NET_WM_PID
        bool mapped = true;
        bool override_redirect = false;
        ::Window parent = 0;
    };
    ::Window make(int x, int y, int width, int height, const Made& how) {
        XSetWindowAttributes attributes{};
        attributes.override_redirect = how.override_redirect;
        const ::Window w =
            XCreateWindow(display_, how.parent ? how.parent : root_, x, y, unsigned(width), unsigned(height), 0,
                          CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
        if (how.wm_class) {
            std::string name = "test", klass = how.wm_class;
            XClassHint hint{name.data(), klass.data()};
            XSetClassHint(display_, w, &hint);
        }
        if (how.pid) {
            const unsigned long pid = static_cast<unsigned long>(how.pid);
            XChangeProperty(display_, w, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&pid), 1);
        }
        if (how.mapped) XMapWindow(display_, w);
        XSync(display_, False);
        return w;
    }
    void set_client_list(const std::vector<::Window>& clients) {
        std::vector<unsigned long> ids(clients.begin(), clients.end());
        XChangeProperty(display_, root_, XInternAtom(display_, "_NET_CLIENT_LIST", False), XA_WINDOW, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(ids.data()), int(ids.size()));
        XSync(display_, False);
    }

    static std::vector<std::tuple<int, int, int, int>> listed() {
        std::vector<std::tuple<int, int, int, int>> out;
        for (const ScreenRect& r : program_windows_on_screen(nullptr, kClass))
            out.emplace_back(r.x, r.y, r.width, r.height);
        std::sort(out.begin(), out.end());
        return out;
    }

    Display* display_ = nullptr;
    ::Window root_ = 0;
};

TEST_F(ProgramWindows, ListsTheProgramsWindowsOfOtherProcessesThatAreOnTheScreen) {
    const long other = long(getpid()) + 1;
    make(100, 50, 300, 200, {.pid = other});
    make(20, 30, 400, 300, {});                                           // no process id: another program's
    make(200, 200, 300, 200, {.wm_class = "Other", .pid = other});        // another program
    make(300, 300, 300, 200, {.pid = other, .mapped = false});            // not on the screen
    make(400, 400, 100, 100, {.pid = other, .override_redirect = true});  // a menu
    make(500, 500, 300, 200, {.pid = long(getpid())});                    // this process's own
    EXPECT_EQ(listed(), (std::vector<std::tuple<int, int, int, int>>{{20, 30, 400, 300}, {100, 50, 300, 200}}));
    EXPECT_TRUE(program_windows_on_screen(nullptr, "").empty());
}

// Under a window manager the root's children are its frames: its client list names the windows,
// at their place inside their frames.
TEST_F(ProgramWindows, FollowsTheWindowManagersClientListWhereItKeepsOne) {
    const long other = long(getpid()) + 1;
    const ::Window frame = make(400, 300, 520, 420, {.wm_class = nullptr});
    const ::Window framed = make(10, 30, 500, 380, {.pid = other, .parent = frame});
    const ::Window plain = make(100, 50, 300, 200, {.pid = other});
    make(20, 30, 400, 300, {.pid = other});  // not a client of the window manager
    set_client_list({framed, plain});
    EXPECT_EQ(listed(), (std::vector<std::tuple<int, int, int, int>>{{100, 50, 300, 200}, {410, 330, 500, 380}}));

    // A client that has gone is left out.
    XDestroyWindow(display_, plain);
    XSync(display_, False);
    EXPECT_EQ(listed(), (std::vector<std::tuple<int, int, int, int>>{{410, 330, 500, 380}}));
}

}  // namespace
}  // namespace cvplatform
