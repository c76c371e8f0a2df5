// Real window, real drag: an address and a file dragged with the pointer (the X server's test
// extension) from a small window of the test's own and dropped onto the program's window leave
// our page in place and working. Before, the engine loaded what was dropped in its place: an
// allowed host's address that does not resolve put the engine's error page where the page was,
// for good.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#undef None
#undef Bool
#undef Status
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "page_host/page_host.h"
#include "shell/client_handler.h"
#include "shell/main_context.h"
#include "shell/views_window.h"
#include "tempdir/temp_dir.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libjavascriptcoregtk-4.1.so\n"; }
// GLib and GTK keep no frame pointers: full allocation stacks, so that their lasting state meets
// its suppressions.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace com::corvelant::client::ui {
namespace {

using cv_testing::kPageOrigin;

struct Folders {
    cvtest::TempDir extension;
};

class DropPage : private Folders, public cv_testing::PageHost {
protected:
    DropPage() : Folders(), PageHost(extension.path()) {}
};

// Where the program's window is: right of the drag's source.
const CefRect kWindowBounds(300, 50, 400, 420);

class WindowDelegate : public ViewsWindow::Delegate {
public:
    CefRect GetInitialBounds() override { return kWindowBounds; }
    void OnViewsWindowCreated(CefRefPtr<ViewsWindow>) override { created = true; }
    void OnViewsWindowDestroyed(CefRefPtr<ViewsWindow>) override { destroyed = true; }
    void SavePlacement(const PlacementInfo&) override {}
    bool LoadPlacement(PlacementInfo&) override { return false; }
    bool created = false, destroyed = false;
};

class BrowserDelegate : public ClientHandler::Delegate {
public:
    void OnBrowserCreated(CefRefPtr<CefBrowser> b) override { browser = b; }
    void OnBrowserClosing(CefRefPtr<CefBrowser>) override {}
    void OnBrowserClosed(CefRefPtr<CefBrowser>) override { browser = nullptr; }
    void OnSetDraggableRegions(const std::vector<CefDraggableRegion>&) override {}
    void OnPageMessage(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefProcessId, CefRefPtr<CefProcessMessage>) override {}
    CefRefPtr<CefBrowser> browser;
};

// The program's own handler, with the titles it saw kept.
class TitledHandler : public ClientHandler {
public:
    TitledHandler(Delegate* delegate, std::string start) : ClientHandler(delegate, std::move(start)) {}
    void OnTitleChange(CefRefPtr<CefBrowser> browser, const CefString& title) override {
        ClientHandler::OnTitleChange(browser, title);
        this->title = title.ToString();
    }
    bool OnDragEnter(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDragData> drag, cef_drag_operations_mask_t mask) override {
        ++drags_asked;
        return ClientHandler::OnDragEnter(browser, drag, mask);
    }
    bool OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request,
                        bool user_gesture, bool is_redirect) override {
        const bool refused = ClientHandler::OnBeforeBrowse(browser, frame, request, user_gesture, is_redirect);
        navigations.push_back((refused ? "refused " : "loaded ") + request->GetURL().ToString());
        return refused;
    }
    std::string title;
    int drags_asked = 0;
    std::vector<std::string> navigations;
};

// A small window that offers `uri` (as a text/uri-list) to whatever it is dragged onto.
class DragSource {
public:
    explicit DragSource(std::string uri) : uri_(std::move(uri)) {
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
        gtk_window_set_default_size(GTK_WINDOW(window_), 120, 120);
        gtk_window_move(GTK_WINDOW(window_), 20, 60);
        GtkWidget* box = gtk_event_box_new();
        gtk_container_add(GTK_CONTAINER(window_), box);
        static GtkTargetEntry targets[] = {{const_cast<char*>("text/uri-list"), 0, 0}};
        gtk_drag_source_set(box, GDK_BUTTON1_MASK, targets, 1, static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_LINK));
        g_signal_connect(box, "drag-data-get", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint,
                                                             guint, gpointer self) {
                             const std::string list = static_cast<DragSource*>(self)->uri_ + "\r\n";
                             gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                                                    reinterpret_cast<const guchar*>(list.data()), static_cast<gint>(list.size()));
                         }),
                         this);
        g_signal_connect(box, "drag-begin", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer self) {
                             static_cast<DragSource*>(self)->began = true;
                         }),
                         this);
        g_signal_connect(box, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer self) {
                             static_cast<DragSource*>(self)->ended = true;
                         }),
                         this);
        gtk_widget_show_all(window_);
    }
    ~DragSource() { gtk_widget_destroy(window_); }
    DragSource(const DragSource&) = delete;
    DragSource& operator=(const DragSource&) = delete;
    bool shown() const { return gtk_widget_get_mapped(window_); }

    bool began = false, ended = false;

private:
    std::string uri_;
    GtkWidget* window_ = nullptr;
};

// The pointer, as a person's mouse: moved, pressed, moved while held, let go. Each step lets the
// windows see it before the next.
class Pointer {
public:
    Pointer() : display_(XOpenDisplay(nullptr)) {}
    ~Pointer() {
        if (display_) XCloseDisplay(display_);
    }
    Pointer(const Pointer&) = delete;
    Pointer& operator=(const Pointer&) = delete;
    bool ok() const { return display_ != nullptr; }
    void move(int x, int y) {
        XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
        XSync(display_, False);
    }
    void button(bool down) {
        XTestFakeButtonEvent(display_, 1, down, CurrentTime);
        XSync(display_, False);
    }

private:
    Display* display_;
};

// Runs the UI loop for a few turns (the X events just sent are read and handled).
void Turns(int n) {
    for (int i = 0; i < n; ++i)
        while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

class DropOntoTheWindow : public DropPage, public ::testing::WithParamInterface<const char*> {};

TEST_P(DropOntoTheWindow, LeavesOurPageInPlaceAndWorking) {
    const std::string start = std::string(kPageOrigin) + "/index.html";
    Serve("/index.html", "<!DOCTYPE html><title>ours</title><body style='margin:0;height:100vh'>our page</body>");
    // The program's context: its start address, and its allowed hosts, of which the dropped
    // address's host is one.
    CefRefPtr<CefCommandLine> line = CefCommandLine::CreateCommandLine();
    line->AppendSwitchWithValue("initial-url-override", start);
    MainContext context(line, ProcessRole::Browser);
    ASSERT_FALSE(context.GetDeploymentSettings().allowed_host_suffixes.empty());

    WindowDelegate window_delegate;
    BrowserDelegate browser_delegate;
    CefRefPtr<TitledHandler> handler(new TitledHandler(&browser_delegate, start));
    CefRefPtr<ViewsWindow> window = ViewsWindow::Create(&window_delegate, handler, start, CefBrowserSettings(), nullptr);
    ASSERT_TRUE(window);
    ASSERT_TRUE(RunUntil([&] { return window_delegate.created; }));
    window->Show();
    ASSERT_TRUE(RunUntil([&] { return handler->title == "ours" && browser_delegate.browser; }));

    DragSource source(GetParam());
    ASSERT_TRUE(RunUntil([&] { return source.shown(); }));
    Pointer pointer;
    ASSERT_TRUE(pointer.ok());
    // Pressed on the source, moved past the drag threshold, across to the window, let go there.
    pointer.move(80, 120);
    Turns(5);
    pointer.button(true);
    Turns(5);
    const int to_x = kWindowBounds.x + kWindowBounds.width / 2, to_y = kWindowBounds.y + kWindowBounds.height / 2;
    // Each step is seen before the next: the drag begins on the source, and the window is asked
    // about it once the pointer is over it.
    for (int step = 1; step <= 20; ++step) {
        pointer.move(80 + (to_x - 80) * step / 20, 120 + (to_y - 120) * step / 20);
        Turns(5);
        if (step == 4) ASSERT_TRUE(RunUntil([&] { return source.began; }, 30));
    }
    ASSERT_TRUE(RunUntil([&] {
        pointer.move(to_x + (handler->drags_asked % 2), to_y);  // a hand's small moves, until the window is asked
        Turns(1);
        return handler->drags_asked > 0;
    }, 30));
    pointer.button(false);
    ASSERT_TRUE(RunUntil([&] { return source.ended; }));

    // The page is ours and answers: a script of ours runs in it, its address is the start.
    browser_delegate.browser->GetMainFrame()->ExecuteJavaScript("document.title = 'still ' + document.title;", "", 0);
    EXPECT_TRUE(RunUntil([&] { return handler->title.rfind("still", 0) == 0; }, 30)) << handler->title;
    EXPECT_EQ(handler->title, "still ours");
    EXPECT_EQ(browser_delegate.browser->GetMainFrame()->GetURL().ToString(), start);
    // Nothing but our page was loaded (what was dropped was refused, if it was tried at all).
    for (const auto& navigation : handler->navigations)
        EXPECT_TRUE(navigation == "loaded " + start || navigation.rfind("refused ", 0) == 0) << navigation;

    window->Close(true);
    EXPECT_TRUE(RunUntil([&] { return window_delegate.destroyed; }));
}

INSTANTIATE_TEST_SUITE_P(AnAddressAndAFile, DropOntoTheWindow,
                         ::testing::Values("https://corvelant.invalid/dropped", "file:///etc/hostname"));

}  // namespace
}  // namespace com::corvelant::client::ui
