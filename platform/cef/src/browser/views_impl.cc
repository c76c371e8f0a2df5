// Top-level windows and browser views as GTK widgets (UI thread).
#include <gdk/gdkkeysyms.h>

#include "browser_impl.h"

namespace cef_internal {

// Builds top-level GTK windows and the browser views shown in them. A view is created with its
// browser, and AddChildView then puts the browser's widget into a window and links the two
// objects. The window owns the view and the view owns the browser, while the pointers back are
// bare and are cleared when their target goes. Closing runs from RequestClose through
// DestroyNative to GTK's "destroy" signal, where OnDestroy undoes the links and drops the
// reference by which an open window keeps itself alive. The last function translates GDK key
// values to Windows key codes for the key events.
class BrowserViewImpl : public CefBrowserView {
 public:
  BrowserViewImpl(CefRefPtr<BrowserImpl> browser, CefRefPtr<CefBrowserViewDelegate> delegate)
      : browser_(browser), delegate_(delegate) {
    SetBrowserView(browser_.get(), this);
  }
  ~BrowserViewImpl() override {
    // Clears the link only if it still points here, so a view registered later for the same
    // browser keeps its place.
    if (browser_ && GetBrowserView(browser_.get()) == this) SetBrowserView(browser_.get(), nullptr);
  }

  // Null once the browser has lost its widget, even though browser_ still holds the object.
  // DestroyNative therefore asks for it before destroying the browser.
  CefRefPtr<CefBrowser> GetBrowser() override {
    CefRefPtr<CefBrowser> b = AsBrowser(browser_.get());
    return (b && BrowserWidget(browser_.get())) ? b : nullptr;
  }
  CefRefPtr<CefBrowserView> AsBrowserView() override { return this; }
  CefRefPtr<CefPanel> AsPanel() override { return nullptr; }
  CefRefPtr<CefWindow> GetWindow() override;
  int GetID() override { return id_; }
  void SetID(int id) override { id_ = id; }
  CefRect GetBounds() override {
    GtkWidget* w = BrowserWidget(browser_.get());
    if (!w) return CefRect();
    GtkAllocation a;
    // The position is relative to the parent's GDK window, not to the screen.
    gtk_widget_get_allocation(w, &a);
    return CefRect(a.x, a.y, a.width, a.height);
  }
  void RequestFocus() override {
    if (GtkWidget* w = BrowserWidget(browser_.get())) gtk_widget_grab_focus(w);
  }
  // Goes from the browser widget's coordinates to those of its top-level widget. A view in no
  // window gives false and leaves the point alone.
  bool ConvertPointToWindow(CefPoint& point) override {
    GtkWidget* w = BrowserWidget(browser_.get());
    if (!w || !window_) return false;
    GtkWidget* top = gtk_widget_get_toplevel(w);
    int x = 0, y = 0;
    if (!gtk_widget_translate_coordinates(w, top, point.x, point.y, &x, &y)) return window_ != nullptr;
    point = CefPoint(x, y);
    return true;
  }
  CefRefPtr<CefViewDelegate> GetDelegate() override { return delegate_.get(); }

  BrowserImpl* browser() const { return browser_.get(); }
  CefRefPtr<CefBrowserViewDelegate> delegate() const { return delegate_; }
  // Set by AddChildView and cleared by OnDestroy. Not counted, because the window already holds
  // the view through child_.
  WindowImpl* window_ = nullptr;

 private:
  CefRefPtr<BrowserImpl> browser_;
  CefRefPtr<CefBrowserViewDelegate> delegate_;
  int id_ = 0;
  IMPLEMENT_REFCOUNTING_DELETE_ON_UI_THREAD(BrowserViewImpl);
};

class WindowImpl : public CefWindow {
 public:
  explicit WindowImpl(CefRefPtr<CefWindowDelegate> delegate) : delegate_(delegate) {}

  // Separate from the constructor because it hands this to the delegate: the caller must hold a
  // reference first, or a temporary one taken there could delete the object. Call it once, before
  // any other method.
  bool Init() {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (delegate_ && delegate_->IsFrameless(this)) gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
    if (delegate_ && !delegate_->CanResize(this)) gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
    CefSize preferred = delegate_ ? delegate_->GetPreferredSize(this) : CefSize();
    // Without a delegate, or with an empty preferred size, the window starts at 800 by 600.
    gtk_window_set_default_size(GTK_WINDOW(window_), preferred.IsEmpty() ? 800 : preferred.width,
                                preferred.IsEmpty() ? 600 : preferred.height);
    gtk_widget_add_events(window_, GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK | GDK_STRUCTURE_MASK);
    // The signals carry a bare this, which stays valid because self_ holds the object until
    // OnDestroy has run.
    g_signal_connect(window_, "delete-event", G_CALLBACK(OnDeleteEvent), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(OnDestroy), this);
    g_signal_connect(window_, "key-press-event", G_CALLBACK(OnKey), this);
    g_signal_connect(window_, "key-release-event", G_CALLBACK(OnKey), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(OnWindowState), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(OnConfigure), this);
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(OnFocusIn), this);
    g_signal_connect(window_, "focus-out-event", G_CALLBACK(OnFocusOut), this);
    self_ = this;  // the native window keeps this object until it is destroyed
    return true;
  }

  // CefView
  CefRefPtr<CefBrowserView> AsBrowserView() override { return nullptr; }
  CefRefPtr<CefPanel> AsPanel() override { return this; }
  CefRefPtr<CefWindow> GetWindow() override { return this; }
  int GetID() override { return id_; }
  void SetID(int id) override { id_ = id; }
  CefRect GetBounds() override {
    if (!window_) return CefRect();
    int x, y, w, h;
    gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
    gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
    return CefRect(x, y, w, h);
  }
  void RequestFocus() override { Activate(); }
  // The point is in window coordinates already, so there is nothing to convert.
  bool ConvertPointToWindow(CefPoint&) override { return window_ != nullptr; }
  CefRefPtr<CefViewDelegate> GetDelegate() override { return delegate_.get(); }

  // CefPanel
  CefRefPtr<CefWindow> AsWindow() override { return this; }
  void AddChildView(CefRefPtr<CefView> view) override;

  // CefWindow
  // Showing a minimised window brings it back on screen, as it was before (a maximised one
  // stays maximised): mapping alone leaves it minimised.
  void Show() override {
    if (!window_) return;
    // Hands over the size limits before the window is mapped, so it does not appear at a size they
    // forbid.
    ApplyGeometry();
    if (minimized_) gtk_window_deiconify(GTK_WINDOW(window_));
    gtk_widget_show_all(window_);
  }
  void Hide() override {
    if (window_) gtk_widget_hide(window_);
  }
  bool IsVisible() override { return window_ && gtk_widget_get_visible(window_); }
  void CenterWindow(const CefSize& size) override {
    if (!window_) return;
    // Clamped first, so the centring below uses the size the window will really get.
    CefSize s = Clamp(size);
    GdkDisplay* d = gtk_widget_get_display(window_);
    GdkMonitor* m = gdk_display_get_primary_monitor(d);
    // Some displays name no primary monitor; the first one serves instead.
    if (!m && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
    // With no monitor at all the area equals the window, both differences below are 0 and the
    // window goes to 0, 0.
    GdkRectangle area{0, 0, s.width, s.height};
    if (m) gdk_monitor_get_workarea(m, &area);
    gtk_window_resize(GTK_WINDOW(window_), s.width, s.height);
    // A work area of 1920 by 1040 at (0, 40) puts an 800 by 600 window at x = 560 and y = 40 + 220
    // = 260.
    gtk_window_move(GTK_WINDOW(window_), area.x + (area.width - s.width) / 2, area.y + (area.height - s.height) / 2);
  }
  void Close() override { RequestClose(false); }
  bool IsClosed() override { return closed_; }
  void Activate() override {
    if (window_) gtk_window_present(GTK_WINDOW(window_));
  }
  // Maximizing and minimizing are requests to the window manager; the state changes (and
  // IsMaximized/IsMinimized say so) only when it carries them out.
  void Maximize() override {
    if (window_) gtk_window_maximize(GTK_WINDOW(window_));
  }
  void Minimize() override {
    if (window_) gtk_window_iconify(GTK_WINDOW(window_));
  }
  void Restore() override {
    if (!window_) return;
    // Unconditional: a request the window manager has not carried out yet is withdrawn too.
    gtk_window_deiconify(GTK_WINDOW(window_));
    gtk_window_unmaximize(GTK_WINDOW(window_));
    if (fullscreen_) gtk_window_unfullscreen(GTK_WINDOW(window_));
    // Cleared at once; OnWindowState writes the real state when the window manager reports a
    // change.
    fullscreen_ = false;
  }
  bool IsMaximized() override { return window_ && maximized_; }
  bool IsMinimized() override { return window_ && minimized_; }
  void SetFullscreen(bool fullscreen) override {
    if (!window_) return;
    // Unlike maximized_ and minimized_, this changes with the request, so IsFullscreen answers
    // true before the window manager has acted.
    fullscreen_ = fullscreen;
    if (fullscreen)
      gtk_window_fullscreen(GTK_WINDOW(window_));
    else
      gtk_window_unfullscreen(GTK_WINDOW(window_));
  }
  bool IsFullscreen() override { return window_ && fullscreen_; }
  void SetTitle(const CefString& title) override {
    // Kept apart from the native window, so GetTitle still works after that is gone.
    title_ = title;
    if (window_) gtk_window_set_title(GTK_WINDOW(window_), title.ToString().c_str());
  }
  CefString GetTitle() override { return title_; }
  void SetBounds(const CefRect& bounds) override {
    if (!window_) return;
    // Refreshes min_ and max_, which Clamp uses below.
    ApplyGeometry();
    gtk_window_move(GTK_WINDOW(window_), bounds.x, bounds.y);
    // A rectangle without a positive width and height moves the window and leaves its size as it
    // is.
    if (bounds.width > 0 && bounds.height > 0) {
      CefSize s = Clamp(CefSize(bounds.width, bounds.height));
      gtk_window_resize(GTK_WINDOW(window_), s.width, s.height);
    }
  }
  void SetDraggableRegions(const std::vector<CefDraggableRegion>& regions) override { regions_ = regions; }
  std::vector<CefDraggableRegion> GetDraggableRegions() override { return regions_; }
  CefWindowHandle GetWindowHandle() override { return window_; }

  void RequestClose(bool force) {
    if (closed_ || !window_) return;
    // The delegate is asked even when force is set; its refusal just doesn't count then.
    bool can = !delegate_ || delegate_->CanClose(this);
    if (!can && !force) return;
    DestroyNative();
  }

 private:
  // The order decides when limits conflict: the maximum comes last and wins. For example, 300 by
  // 200 with a minimum of 400 by 300 and a maximum of 1000 by 250 becomes 400 by 300, then 400 by
  // 250.
  CefSize Clamp(CefSize s) {
    if (s.width < 1) s.width = 1;
    if (s.height < 1) s.height = 1;
    if (!min_.IsEmpty()) s = CefSize(std::max(s.width, min_.width), std::max(s.height, min_.height));
    if (!max_.IsEmpty()) s = CefSize(std::min(s.width, max_.width), std::min(s.height, max_.height));
    return s;
  }

  // Asks the delegate for the size limits and hands changed ones to GTK.
  void ApplyGeometry() {
    if (!window_ || !delegate_) return;
    CefSize min = delegate_->GetMinimumSize(this), max = delegate_->GetMaximumSize(this);
    // hints_set_ lets the first call through even if both limits are empty and so equal the
    // initial members.
    if (min == min_ && max == max_ && hints_set_) return;
    min_ = min;
    max_ = max;
    hints_set_ = true;
    GdkGeometry g{};
    // An empty limit leaves its bit out. A mask of 0 tells GTK that there are no limits, which
    // also lifts earlier ones.
    int mask = 0;
    if (!min.IsEmpty()) {
      g.min_width = min.width;
      g.min_height = min.height;
      mask |= GDK_HINT_MIN_SIZE;
    }
    if (!max.IsEmpty()) {
      g.max_width = max.width;
      g.max_height = max.height;
      mask |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &g, static_cast<GdkWindowHints>(mask));
    int w, h;
    gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
    CefSize c = Clamp(CefSize(w, h));
    // Brings the present size inside the new limits. The configure event this causes calls
    // ApplyGeometry again, which returns early unless the delegate's limits have changed.
    if (c.width != w || c.height != h) gtk_window_resize(GTK_WINDOW(window_), c.width, c.height);
  }

  void DestroyNative() {
    // Set first, so a RequestClose made from one of the callbacks below returns at once.
    closed_ = true;
    // OnDestroy drops self_, which may be the last other reference, while this method is still
    // running.
    CefRefPtr<WindowImpl> keep = this;
    if (child_) {
      // Fetched while the browser is still open, since GetBrowser may give null afterwards. The
      // delegate then hears of the end only for a browser that was open until now.
      CefRefPtr<CefBrowser> browser = child_->GetBrowser();
      // OnDestroy makes this call again for the same browser, so DestroyBrowser must bear being
      // repeated.
      DestroyBrowser(child_->browser());
      if (browser && child_->delegate()) child_->delegate()->OnBrowserDestroyed(child_.get(), browser);
    }
    if (window_) gtk_widget_destroy(window_);  // "destroy" finishes the job
  }

  static gboolean OnDeleteEvent(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<WindowImpl*>(data)->RequestClose(false);
    // TRUE also stops GTK's default handler, which would destroy the window even when the delegate
    // refused.
    return TRUE;  // the window goes only through RequestClose
  }

  // Also covers a widget destroyed by other means than RequestClose, which is why it sets closed_
  // and ends the browser itself.
  static void OnDestroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<WindowImpl*>(data);
    CefRefPtr<WindowImpl> keep = self;
    self->closed_ = true;
    // Cleared before the delegate is called: the window's methods test this pointer, so calls from
    // OnWindowDestroyed do not touch the dying widget.
    self->window_ = nullptr;
    if (self->child_) {
      DestroyBrowser(self->child_->browser());
      self->child_->window_ = nullptr;
    }
    if (self->delegate_) self->delegate_->OnWindowDestroyed(self);
    self->child_ = nullptr;
    // Gives up the window's hold on itself; keep defers a possible deletion until this function
    // returns.
    self->self_ = nullptr;
  }

  // Runs before GTK's default handler passes the key to the focused widget, so a TRUE from the
  // delegate keeps the key from the page.
  static gboolean OnKey(GtkWidget*, GdkEventKey* e, gpointer data) {
    auto* self = static_cast<WindowImpl*>(data);
    if (!self->delegate_) return FALSE;
    CefKeyEvent ev;
    ev.type = e->type == GDK_KEY_PRESS ? KEYEVENT_RAWKEYDOWN : KEYEVENT_KEYUP;
    ev.windows_key_code = CefWindowsKeyCodeFromGdk(e->keyval);
    // This is the GDK key value, not the keyboard's hardware code.
    ev.native_key_code = static_cast<int>(e->keyval);
    uint32_t m = 0;
    // GDK reports the modifiers as they were just before the event: the press of Shift itself does
    // not carry the Shift flag yet.
    if (e->state & GDK_SHIFT_MASK) m |= EVENTFLAG_SHIFT_DOWN;
    if (e->state & GDK_CONTROL_MASK) m |= EVENTFLAG_CONTROL_DOWN;
    if (e->state & GDK_MOD1_MASK) m |= EVENTFLAG_ALT_DOWN;
    if (e->state & GDK_LOCK_MASK) m |= EVENTFLAG_CAPS_LOCK_ON;
    if (e->state & (GDK_SUPER_MASK | GDK_META_MASK)) m |= EVENTFLAG_COMMAND_DOWN;
    ev.modifiers = m;
    ev.is_system_key = (e->state & GDK_MOD1_MASK) != 0;
    guint32 ch = gdk_keyval_to_unicode(e->keyval);
    // The field holds one 16-bit unit: U+00E9 fits, U+1F600 gives 0. Keys without a character,
    // such as the arrows, give 0 too.
    ev.character = ch <= 0xFFFF ? static_cast<char16_t>(ch) : 0;
    // Lower-cased, so Shift with the A key gives 'A' above and 'a' here.
    guint32 unmod = gdk_keyval_to_unicode(gdk_keyval_to_lower(e->keyval));
    ev.unmodified_character = unmod <= 0xFFFF ? static_cast<char16_t>(unmod) : 0;
    return self->delegate_->OnKeyEvent(self, ev);
  }

  // A tooltip is shown for the element under a pointer that stands still. Once the window moves,
  // changes its size or its state (maximised, restored, minimised), that element is elsewhere and
  // the tooltip would stay over whatever came under it until the pointer moves (the toolkit hides
  // one only on the pointer's own events): it goes now. The next motion over an element with a
  // title shows that element's tooltip again.
  void HideTooltip() {
    GtkWidget* view = child_ ? BrowserWidget(child_->browser()) : nullptr;
    // A view whose tooltips are off is left alone, or the last step would switch them on.
    if (!view || !gtk_widget_get_has_tooltip(view)) return;
    gtk_widget_set_has_tooltip(view, FALSE);
    gtk_widget_trigger_tooltip_query(view);  // nothing under the pointer has a tooltip now
    gtk_widget_set_has_tooltip(view, TRUE);
  }

  static gboolean OnWindowState(GtkWidget*, GdkEventWindowState* e, gpointer data) {
    auto* self = static_cast<WindowImpl*>(data);
    // Only bits in changed_mask have changed; the others must not be taken for news.
    if (e->changed_mask & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_FULLSCREEN))
      self->HideTooltip();
    if (e->changed_mask & GDK_WINDOW_STATE_MAXIMIZED)
      self->maximized_ = e->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
    if (e->changed_mask & GDK_WINDOW_STATE_ICONIFIED)
      self->minimized_ = e->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
    if (e->changed_mask & GDK_WINDOW_STATE_FULLSCREEN)
      self->fullscreen_ = e->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
    // FALSE lets GTK go on and handle the event itself.
    return FALSE;
  }

  static gboolean OnConfigure(GtkWidget*, GdkEvent* e, gpointer data) {
    auto* self = static_cast<WindowImpl*>(data);
    const CefRect placed(e->configure.x, e->configure.y, e->configure.width, e->configure.height);
    // Configure events can repeat the same rectangle, and hiding on each of them would remove a
    // tooltip from a window that stands still.
    if (!(placed == self->placed_)) self->HideTooltip();
    self->placed_ = placed;
    // Asks the delegate again on each configure event, so limits that change over time are picked
    // up.
    self->ApplyGeometry();
    return FALSE;
  }

  static gboolean OnFocusIn(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<WindowImpl*>(data);
    if (self->delegate_) self->delegate_->OnFocus(self);
    return FALSE;
  }
  static gboolean OnFocusOut(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<WindowImpl*>(data);
    if (self->delegate_) self->delegate_->OnBlur(self);
    return FALSE;
  }

  static gboolean OnButtonPress(GtkWidget* widget, GdkEventButton* e, gpointer data) {
    auto* self = static_cast<WindowImpl*>(data);
    // Only a single press of the primary button starts a move; the extra events GDK sends for
    // double and triple clicks have another type and go to the page.
    if (!self->window_ || e->button != 1 || e->type != GDK_BUTTON_PRESS) return FALSE;
    int x = static_cast<int>(e->x), y = static_cast<int>(e->y);
    // The event is relative to the browser's widget, but the regions are compared in window
    // coordinates.
    gtk_widget_translate_coordinates(widget, self->window_, x, y, &x, &y);
    if (!CefIsPointDraggable(self->regions_, x, y)) return FALSE;
    // The window manager takes over the drag from here and needs the pointer's place on the screen
    // and the time of the press.
    gtk_window_begin_move_drag(GTK_WINDOW(self->window_), static_cast<gint>(e->button), static_cast<gint>(e->x_root),
                               static_cast<gint>(e->y_root), e->time);
    // TRUE keeps the press from the page; the FALSE returns above let it through.
    return TRUE;
  }

  friend class BrowserViewImpl;
  CefRefPtr<CefWindowDelegate> delegate_;
  GtkWidget* window_ = nullptr;
  CefRefPtr<BrowserViewImpl> child_;
  // A deliberate ring to itself: set in Init and cleared in OnDestroy, so a window on screen
  // survives its creator dropping the last reference.
  CefRefPtr<WindowImpl> self_;
  std::vector<CefDraggableRegion> regions_;
  CefString title_;
  // The limits last handed to GTK, kept so that ApplyGeometry notices a change.
  CefSize min_, max_;
  CefRect placed_;  // where the last configure event put the window
  bool hints_set_ = false;
  int id_ = 0;
  bool closed_ = false, maximized_ = false, minimized_ = false, fullscreen_ = false;
  IMPLEMENT_REFCOUNTING_DELETE_ON_UI_THREAD(WindowImpl);

 public:
  static gboolean ButtonPressThunk(GtkWidget* w, GdkEventButton* e, gpointer d) { return OnButtonPress(w, e, d); }
};

// Null before the view is added to a window and again after that window is destroyed.
CefRefPtr<CefWindow> BrowserViewImpl::GetWindow() { return window_; }

// Accepts one browser view for the window's whole life, as child_ is cleared only in OnDestroy.
// Another kind of view, a view already in a window, one whose browser has no widget, or a window
// already destroyed is logged and changes nothing.
void WindowImpl::AddChildView(CefRefPtr<CefView> view) {
  auto* bv = dynamic_cast<BrowserViewImpl*>(view.get());
  GtkWidget* widget = bv ? BrowserWidget(bv->browser()) : nullptr;
  if (!window_ || !bv || child_ || !widget || bv->window_) {
    Log("AddChildView: only one open browser view per window is supported");
    return;
  }
  // Both links are set before the delegates are called, so they can already use GetWindow on the
  // view.
  child_ = bv;
  bv->window_ = this;
  gtk_container_add(GTK_CONTAINER(window_), widget);
  // GDK delivers only the events a widget asks for, and OnButtonPress depends on these.
  gtk_widget_add_events(widget, GDK_BUTTON_PRESS_MASK);
  g_signal_connect(widget, "button-press-event", G_CALLBACK(ButtonPressThunk), this);
  gtk_widget_show(widget);
  // The window's delegate hears first, then the view's about its parent and then about the
  // browser. OnBrowserCreated thus comes when the view joins a window, not when CreateBrowserView
  // makes it.
  if (delegate_) delegate_->OnChildViewChanged(this, true, view);
  if (auto d = bv->delegate()) {
    d->OnParentViewChanged(view, true, this);
    if (CefRefPtr<CefBrowser> b = bv->GetBrowser()) d->OnBrowserCreated(bv, b);
  }
}

WindowImpl* WindowOfView(BrowserViewImpl* view) { return view ? view->window_ : nullptr; }
// The window must not be null, although WindowOfView can return null: check its result first.
void RequestWindowClose(WindowImpl* window, bool force) { window->RequestClose(force); }

}  // namespace cef_internal

using namespace cef_internal;

CefRefPtr<CefWindow> CefWindow::CreateTopLevelWindow(CefRefPtr<CefWindowDelegate> delegate) {
  BrowserProcess* p = Process();
  // No window can be made before the library is initialised, after it is shut down, or without a
  // display.
  if (!p || !p->has_display) return nullptr;
  CefRefPtr<WindowImpl> w = new WindowImpl(delegate);
  w->Init();
  // Called after Init, so the native handle exists and the delegate can add a view or show the
  // window, which is still hidden.
  if (delegate) delegate->OnWindowCreated(w.get());
  return w.get();
}

// The dictionary argument is ignored. Null comes back if no browser could be made.
CefRefPtr<CefBrowserView> CefBrowserView::CreateBrowserView(CefRefPtr<CefClient> client, const CefString& url,
                                                            const CefBrowserSettings& settings,
                                                            CefRefPtr<CefDictionaryValue>,
                                                            CefRefPtr<CefRequestContext> request_context,
                                                            CefRefPtr<CefBrowserViewDelegate> delegate) {
  CefRefPtr<BrowserImpl> browser = CreateBrowser(client, url, settings, request_context);
  if (!browser) return nullptr;
  // The view registers itself with the browser before StartBrowser, so it can be found from the
  // browser when the first load begins.
  CefRefPtr<BrowserViewImpl> view = new BrowserViewImpl(browser, delegate);
  StartBrowser(browser.get());
  return view.get();
}

CefRefPtr<CefBrowserView> CefBrowserView::GetForBrowser(CefRefPtr<CefBrowser> browser) {
  BrowserImpl* b = browser ? AsBrowserImpl(browser.get()) : nullptr;
  return b ? GetBrowserView(b) : nullptr;
}

// Windows has one code per letter key, so both cases map to the capital: c and C give 'A' + 2 =
// 0x43.
int CefWindowsKeyCodeFromGdk(unsigned int k) {
  if (k >= GDK_KEY_a && k <= GDK_KEY_z) return static_cast<int>('A' + (k - GDK_KEY_a));
  if (k >= GDK_KEY_A && k <= GDK_KEY_Z) return static_cast<int>('A' + (k - GDK_KEY_A));
  if (k >= GDK_KEY_0 && k <= GDK_KEY_9) return static_cast<int>('0' + (k - GDK_KEY_0));
  // Keypad digits have codes of their own: keypad 5 gives 0x65, while the 5 in the top row gives
  // 0x35.
  if (k >= GDK_KEY_KP_0 && k <= GDK_KEY_KP_9) return static_cast<int>(0x60 + (k - GDK_KEY_KP_0));
  // F5 gives 0x70 + 4 = 0x74; F13 and above fall through to 0.
  if (k >= GDK_KEY_F1 && k <= GDK_KEY_F12) return static_cast<int>(0x70 + (k - GDK_KEY_F1));
  switch (k) {
    case GDK_KEY_BackSpace: return 0x08;
    case GDK_KEY_Tab:
    // GDK reports Shift with Tab as this separate key value, yet it is the same key.
    case GDK_KEY_ISO_Left_Tab: return 0x09;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter: return 0x0D;
    case GDK_KEY_Shift_L:
    // Left and right share one code here, as they do for Control and Alt; only the two Super keys
    // are told apart.
    case GDK_KEY_Shift_R: return 0x10;
    case GDK_KEY_Control_L:
    case GDK_KEY_Control_R: return 0x11;
    case GDK_KEY_Alt_L:
    case GDK_KEY_Alt_R: return 0x12;
    case GDK_KEY_Pause: return 0x13;
    case GDK_KEY_Caps_Lock: return 0x14;
    case GDK_KEY_Escape: return 0x1B;
    case GDK_KEY_space: return 0x20;
    case GDK_KEY_Page_Up: return 0x21;
    case GDK_KEY_Page_Down: return 0x22;
    case GDK_KEY_End: return 0x23;
    case GDK_KEY_Home: return 0x24;
    case GDK_KEY_Left: return 0x25;
    case GDK_KEY_Up: return 0x26;
    case GDK_KEY_Right: return 0x27;
    case GDK_KEY_Down: return 0x28;
    case GDK_KEY_Insert: return 0x2D;
    case GDK_KEY_Delete: return 0x2E;
    case GDK_KEY_Super_L: return 0x5B;
    case GDK_KEY_Super_R: return 0x5C;
    // Keys not listed, punctuation among them, give 0; OnKey still passes their key value and
    // character.
    default: return 0;
  }
}
