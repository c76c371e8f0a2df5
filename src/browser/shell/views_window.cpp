/*
 * Runs the program's main window with CEF Views on top of GTK. Create makes the browser view and
 * then the window; OnWindowCreated picks the bounds, puts the browser view inside, shows the
 * window and connects two GTK signals. Those signals keep last_normal_bounds_ and the logged state
 * current, and CanClose hands the resulting placement to the delegate before it asks the browser
 * to close. The methods that act on the window do nothing to it while window_ is null, which is
 * the case before creation and after destruction.
 */
#include "shell/views_window.h"

#include <gtk/gtk.h>

#include "app_logger/app_logger.h"
#include "badge/badge_images.h"
#include "badge/window_badge.h"
#include "folders/folders.h"
#include "window_list/program_windows.h"

namespace com::corvelant::client::ui {

namespace {

// The ids name two views in one tree, so they have to differ for a lookup by id to work.
constexpr int kWindowViewId = 1;
constexpr int kBrowserViewId = 2;

// Measures the primary monitor, or the first one when none is primary, which need not be the
// monitor the window is on. An empty rectangle means that no display or monitor was found, and
// OnWindowCreated tests for that.
CefRect work_area_of(CefRefPtr<CefWindow> window) {
    GtkWidget* widget = window ? static_cast<GtkWidget*>(window->GetWindowHandle()) : nullptr;
    GdkDisplay* display = widget ? gtk_widget_get_display(widget) : gdk_display_get_default();
    if (!display) return CefRect();
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return CefRect();
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    return CefRect(area.x, area.y, area.width, area.height);
}

// The windows of the program's other starts (other users' programs on this screen).
std::vector<CefRect> other_program_windows(CefRefPtr<CefWindow> window) {
    std::vector<CefRect> others;
    const char* program_class = gdk_get_program_class();
    // Without a class there is nothing to match other windows by; the empty list leaves the new
    // window centred.
    if (!program_class) return others;
    const auto windows = cvplatform::program_windows_on_screen(window->GetWindowHandle(), program_class);
    for (const cvplatform::ScreenRect& r : windows) others.emplace_back(r.x, r.y, r.width, r.height);
    return others;
}

const char* state_name(int state) {
    return state == kShowStateMaximized ? "maximised" : state == kShowStateMinimized ? "minimised" : "normal";
}

}  // namespace

bool is_reload_shortcut(const CefKeyEvent& event) {
    // Comparing the masked bits with the whole mask demands both keys; a plain non-zero test would
    // accept either one. Bits outside the mask, such as Alt, are ignored.
    constexpr uint32_t kNeeded = EVENTFLAG_SHIFT_DOWN | EVENTFLAG_CONTROL_DOWN;
    return event.type == KEYEVENT_RAWKEYDOWN && event.windows_key_code == 0x52 &&
           (event.modifiers & kNeeded) == kNeeded;
}

CefRefPtr<ViewsWindow> ViewsWindow::Create(Delegate* delegate, CefRefPtr<CefClient> client, const std::string& url,
                                           const CefBrowserSettings& settings,
                                           CefRefPtr<CefRequestContext> request_context) {
    CefRefPtr<ViewsWindow> views_window(new ViewsWindow(delegate));
    CefRefPtr<CefBrowserView> browser_view =
        CefBrowserView::CreateBrowserView(client, url, settings, nullptr, request_context, views_window);
    if (!browser_view) return nullptr;
    // Has to be set before the window is created, because OnWindowCreated adds browser_view_ as
    // its child.
    views_window->browser_view_ = browser_view;
    browser_view->SetID(kBrowserViewId);
    if (!CefWindow::CreateTopLevelWindow(views_window)) return nullptr;
    return views_window;
}

void ViewsWindow::OnWindowCreated(CefRefPtr<CefWindow> window) {
    // Set before the delegate is told, so a delegate that calls back into this object acts on a
    // real window.
    window_ = window;
    window_->SetID(kWindowViewId);
    delegate_->OnViewsWindowCreated(this);

    // Held to the minimum from the start: every size below is at least that.
    minimum_size_ = kMinimumWindowSize;
    const CefRect initial = delegate_->GetInitialBounds();
    PlacementInfo placement;
    bool loaded = delegate_->LoadPlacement(placement);
    if (loaded && !placement_usable(placement, work_area_of(window_), kMinimumWindowSize)) {
        app_log(spdlog::level::warn, "the saved window placement does not fit the screen; the default is used");
        // From here on loaded means usable: clearing it selects the default size and also keeps
        // the stored maximised state from being applied.
        loaded = false;
    }
    CefSize size;
    bool cascaded = false;
    if (loaded) {
        size = CefSize(placement.normal_bounds.width, placement.normal_bounds.height);
        window_->SetBounds(placement.normal_bounds);
        // Recorded by hand because the window may be maximised below before a configure event
        // arrives in the normal state; a close would then have no normal bounds to save.
        last_normal_bounds_ = placement.normal_bounds;
    } else {
        // A width or height below 1 discards both: 0 x 500 gives 1024 x 768, not 1024 x 500.
        size = initial.width < 1 || initial.height < 1 ? kDefaultWindowSize : CefSize(initial.width, initial.height);
        const CefRect area = work_area_of(window_);
        // The position (0, 0) counts as none given. With no work area to reckon with, the centring
        // is left to CEF.
        if (initial.x == 0 && initial.y == 0 && area.IsEmpty()) {
            window_->CenterWindow(size);
        } else if (initial.x == 0 && initial.y == 0) {
            // Centred, unless another user's program has its window there already.
            const CefRect centred(area.x + (area.width - size.width) / 2, area.y + (area.height - size.height) / 2,
                                  size.width, size.height);
            // With a work area of 1280 x 1024 at the origin and a size of 1024 x 768, centred is
            // at (128, 128); if another window is there, placed becomes (160, 160).
            const CefRect placed = cascade_placement(centred, other_program_windows(window_), area);
            cascaded = !(placed == centred);
            window_->SetBounds(placed);
        } else {
            // A position that was given is used as it stands, with no cascade.
            window_->SetBounds(CefRect(initial.x, initial.y, size.width, size.height));
        }
    }
    window_->AddChildView(browser_view_);
    window_->SetTitle("Corvelant");
    window_->Show();
    // A stored minimised state opens normal: a start the user cannot see, with no window to click
    // on, would look like a start that failed.
    if (loaded && placement.show_state == kShowStateMaximized) window_->Maximize();
    // Read back after Show, since the window manager may have given other bounds than those asked
    // for.
    if (!loaded) last_normal_bounds_ = window_->GetBounds();

    if (GtkWidget* native = static_cast<GtkWidget*>(window_->GetWindowHandle())) {
        // Each connection holds a reference, dropped with the native window.
        auto hold = [](ViewsWindow* self) -> gpointer {
            self->AddRef();
            return self;
        };
        // GLib calls this once for each connection when its closure goes away, so each Release
        // balances one hold(this). The plus sign turns the lambda into the plain function pointer
        // that the C interface takes.
        auto drop = +[](gpointer data, GClosure*) { static_cast<ViewsWindow*>(data)->Release(); };
        g_signal_connect_data(native, "configure-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                                  static_cast<ViewsWindow*>(data)->OnNativeConfigure();
                                  // FALSE lets the event travel on; TRUE would stop the handlers
                                  // that come after this one.
                                  return FALSE;
                              }),
                              hold(this), drop, GConnectFlags(0));
        g_signal_connect_data(native, "window-state-event",
                              G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                                  // After the browser layer's own handler has recorded the state.
                                  static_cast<ViewsWindow*>(data)->OnNativeStateChanged();
                                  return FALSE;
                              }),
                              hold(this), drop, G_CONNECT_AFTER);
    }

    browser_view_->RequestFocus();
    // A frameless window has no title bar to grab, so an area of the initial size is draggable
    // until SetDraggableRegions replaces it with the page's own regions.
    window_->SetDraggableRegions({CefDraggableRegion(CefRect(0, 0, size.width, size.height), true)});
    const CefRect shown = window_->GetBounds();
    app_log(spdlog::level::info, "main window: {}x{} at ({}, {}), frameless, minimum {}x{}, {}, shown {}", size.width,
            size.height, shown.x, shown.y, minimum_size_.width, minimum_size_.height,
            loaded     ? "saved placement"
            : cascaded ? "default placement, cascaded off another window of the program"
                       : "default placement",
            loaded && placement.show_state == kShowStateMaximized ? "maximised" : "normal");
}

// Leaving the special states out keeps the bounds to return to: a window of 800 x 600 that is
// maximised to 1280 x 1024 is still saved as 800 x 600, with the maximised state beside it.
void ViewsWindow::OnNativeConfigure() {
    if (window_ && !window_->IsMaximized() && !window_->IsMinimized() && !window_->IsFullscreen())
        last_normal_bounds_ = window_->GetBounds();
}

void ViewsWindow::OnNativeStateChanged() {
    if (!window_) return;
    // Minimised is tested first because CurrentPlacement reports what the window is beneath.
    const int state = window_->IsMinimized() ? kShowStateMinimized : CurrentPlacement().show_state;
    // GTK sends this event for other changes too, such as focus, so an unchanged state is not
    // logged again.
    if (state == last_logged_state_) return;
    last_logged_state_ = state;
    app_log(spdlog::level::info, "main window state: {}", state_name(state));
}

PlacementInfo ViewsWindow::CurrentPlacement() {
    PlacementInfo placement;
    placement.normal_bounds = last_normal_bounds_;
    placement.minimized_position = CefPoint(-1, -1);
    placement.maximized_position = CefPoint(-1, -1);
    // A minimised window is stored as what it is beneath (the next start never comes up minimised).
    placement.show_state = window_ && window_->IsMaximized() ? kShowStateMaximized : kShowStateNormal;
    return placement;
}

void ViewsWindow::OnWindowDestroyed(CefRefPtr<CefWindow>) {
    // The delegate is told while both members are still set; clearing them afterwards drops the
    // references and makes later calls do nothing.
    delegate_->OnViewsWindowDestroyed(this);
    browser_view_ = nullptr;
    window_ = nullptr;
}

bool ViewsWindow::CanClose(CefRefPtr<CefWindow>) {
    // Takes the bounds once more, in case the last move or resize has not yet come through as an
    // event.
    OnNativeConfigure();
    delegate_->SavePlacement(CurrentPlacement());
    CefRefPtr<CefBrowser> browser = browser_view_ ? browser_view_->GetBrowser() : nullptr;
    // TryCloseBrowser starts the close and returns false while it is pending, which keeps the
    // window open until the page has agreed. CanClose can therefore run more than once for one
    // close, and it saves the placement each time.
    if (browser) return browser->GetHost()->TryCloseBrowser();
    return true;
}

bool ViewsWindow::OnKeyEvent(CefRefPtr<CefWindow>, const CefKeyEvent& event) {
    if (window_ && browser_view_ && is_reload_shortcut(event)) {
        if (CefRefPtr<CefBrowser> browser = browser_view_->GetBrowser()) browser->ReloadIgnoreCache();
    }
    // The key is reported as not handled even after a reload, so it goes on to its normal
    // processing.
    return false;
}

// Goes through the browser, not the window, so that without force the page's unload handlers can
// still hold up the close.
void ViewsWindow::Close(bool force) {
    CefRefPtr<CefBrowser> browser = browser_view_ ? browser_view_->GetBrowser() : nullptr;
    if (browser) browser->GetHost()->CloseBrowser(force);
}

void ViewsWindow::SetDraggableRegions(const std::vector<CefDraggableRegion>& regions) {
    if (!window_ || !browser_view_) return;
    std::vector<CefDraggableRegion> converted;
    converted.reserve(regions.size());
    // The page gives its regions in the browser view's coordinates while the window needs its own,
    // so each origin is converted and the size kept. An empty list is passed on as well and clears
    // the regions set before.
    for (const auto& region : regions) {
        CefPoint origin(region.bounds.x, region.bounds.y);
        browser_view_->ConvertPointToWindow(origin);
        converted.emplace_back(CefRect(origin.x, origin.y, region.bounds.width, region.bounds.height),
                               region.draggable);
    }
    window_->SetDraggableRegions(converted);
}

void ViewsWindow::Show() {
    if (window_) window_->Show();
}
void ViewsWindow::SetBadgeCount(int count) {
    // The program folder's strip, read once; drawn in memory when the file is missing.
    static const BadgeImages images = load_badge_images(get_executable_directory());
    // Stored before drawing, so badge_count() is right even when the badge could not be drawn.
    badge_count_ = count;
    const auto cell = badge_cell_png(images.strip, count);
    if (!cvplatform::set_window_badge(window_ ? window_->GetWindowHandle() : nullptr, images.icon_png, count,
                                      cell.value_or(std::string())))
        app_log(spdlog::level::warn, "the badge for {} could not be drawn", count);
}
void ViewsWindow::Hide() {
    if (window_) window_->Hide();
}
void ViewsWindow::Minimize() {
    if (window_) window_->Minimize();
}
void ViewsWindow::Maximize() {
    if (window_) window_->Maximize();
}
void ViewsWindow::Restore() {
    if (window_) window_->Restore();
}
void ViewsWindow::Activate() {
    if (window_) window_->Activate();
}
// Without a window both queries answer false, the same as for a window in its normal state.
bool ViewsWindow::IsMaximized() { return window_ && window_->IsMaximized(); }
bool ViewsWindow::IsMinimized() { return window_ && window_->IsMinimized(); }
void ViewsWindow::SetBounds(const CefRect& bounds) {
    // last_normal_bounds_ is not touched here; it follows through the configure event that the
    // change brings.
    if (window_) window_->SetBounds(bounds);
}
void ViewsWindow::SetFullscreen(bool fullscreen) {
    if (window_) window_->SetFullscreen(fullscreen);
}

}  // namespace com::corvelant::client::ui
