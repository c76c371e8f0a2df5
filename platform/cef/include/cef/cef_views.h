// Top-level windows and the browser view inside them, as GTK windows (UI thread only).
//
// A CefWindow is a GtkWindow; IsFrameless() true makes it undecorated. One browser view fills
// the window (AddChildView takes a CefBrowserView; other views are not offered).
//
// Decided here:
// - CreateTopLevelWindow calls OnWindowCreated before it returns; OnWindowDestroyed follows when
//   the native window is gone. A close request (the window manager's, or Close()) asks CanClose
//   and keeps the window when it answers false; a browser inside is closed with the window.
// - The minimum and maximum size come from the delegate's GetMinimumSize/GetMaximumSize (an
//   empty size: no limit), asked again at every Show, SetBounds and size change; SetBounds and
//   user resizing are held to them.
// - Draggable regions are in window coordinates (the browser view fills the window, so
//   ConvertPointToWindow changes nothing); a primary-button press in a draggable point starts
//   the window manager's move. The page marks regions with the CSS custom property
//   "--app-region: drag" (or "no-drag"), since WebKit has no draggable-region style.
// - Key presses reach OnKeyEvent first, as KEYEVENT_RAWKEYDOWN with the Windows key code
//   (letters as upper-case ASCII, digits as ASCII, F1..F12 as 0x70..0x7B, other common keys
//   mapped) and EVENTFLAG_* modifiers; a true answer consumes the key. Key releases arrive as
//   KEYEVENT_KEYUP. Accelerators (OnAccelerator) are never reported.
// - View ids start at 0; GetWindowHandle gives the GtkWindow*.
#ifndef CV_PLATFORM_CEF_VIEWS_H
#define CV_PLATFORM_CEF_VIEWS_H

#include <vector>

#include "cef/cef_base.h"
#include "cef/cef_browser.h"
#include "cef/cef_client.h"
#include "cef/cef_geometry.h"
#include "cef/cef_request.h"

typedef enum {
  KEYEVENT_RAWKEYDOWN = 0,
  KEYEVENT_KEYDOWN = 1,
  KEYEVENT_KEYUP = 2,
  KEYEVENT_CHAR = 3,
} cef_key_event_type_t;

typedef enum {
  EVENTFLAG_NONE = 0,
  EVENTFLAG_CAPS_LOCK_ON = 1 << 0,
  EVENTFLAG_SHIFT_DOWN = 1 << 1,
  EVENTFLAG_CONTROL_DOWN = 1 << 2,
  EVENTFLAG_ALT_DOWN = 1 << 3,
  EVENTFLAG_LEFT_MOUSE_BUTTON = 1 << 4,
  EVENTFLAG_MIDDLE_MOUSE_BUTTON = 1 << 5,
  EVENTFLAG_RIGHT_MOUSE_BUTTON = 1 << 6,
  EVENTFLAG_COMMAND_DOWN = 1 << 7,
  EVENTFLAG_NUM_LOCK_ON = 1 << 8,
} cef_event_flags_t;

struct CefKeyEvent {
  cef_key_event_type_t type = KEYEVENT_RAWKEYDOWN;
  uint32_t modifiers = 0;
  int windows_key_code = 0;
  // The GDK key value.
  int native_key_code = 0;
  bool is_system_key = false;
  char16_t character = 0;
  char16_t unmodified_character = 0;
  bool focus_on_editable_field = false;
};

// Maps a GDK key value to the Windows key code (0 when unmapped).
int CefWindowsKeyCodeFromGdk(unsigned int gdk_keyval);

class CefWindow;
class CefPanel;
class CefBrowserView;
class CefView;

class CefViewDelegate : public virtual CefBaseRefCounted {
 public:
  virtual CefSize GetPreferredSize(CefRefPtr<CefView>) { return CefSize(); }
  virtual CefSize GetMinimumSize(CefRefPtr<CefView>) { return CefSize(); }
  virtual CefSize GetMaximumSize(CefRefPtr<CefView>) { return CefSize(); }
  virtual int GetHeightForWidth(CefRefPtr<CefView>, int) { return 0; }
  virtual void OnParentViewChanged(CefRefPtr<CefView>, bool, CefRefPtr<CefView>) {}
  virtual void OnChildViewChanged(CefRefPtr<CefView>, bool, CefRefPtr<CefView>) {}
  virtual void OnFocus(CefRefPtr<CefView>) {}
  virtual void OnBlur(CefRefPtr<CefView>) {}
};

class CefPanelDelegate : public CefViewDelegate {};

class CefWindowDelegate : public CefPanelDelegate {
 public:
  virtual void OnWindowCreated(CefRefPtr<CefWindow>) {}
  virtual void OnWindowDestroyed(CefRefPtr<CefWindow>) {}
  virtual CefRefPtr<CefWindow> GetParentWindow(CefRefPtr<CefWindow>, bool* is_menu, bool* can_activate_menu) {
    (void)is_menu, (void)can_activate_menu;
    return nullptr;
  }
  virtual bool IsFrameless(CefRefPtr<CefWindow>) { return false; }
  virtual bool CanResize(CefRefPtr<CefWindow>) { return true; }
  virtual bool CanMaximize(CefRefPtr<CefWindow>) { return true; }
  virtual bool CanMinimize(CefRefPtr<CefWindow>) { return true; }
  virtual bool CanClose(CefRefPtr<CefWindow>) { return true; }
  virtual bool OnAccelerator(CefRefPtr<CefWindow>, int) { return false; }
  virtual bool OnKeyEvent(CefRefPtr<CefWindow>, const CefKeyEvent&) { return false; }
};

class CefBrowserViewDelegate : public CefViewDelegate {
 public:
  virtual void OnBrowserCreated(CefRefPtr<CefBrowserView>, CefRefPtr<CefBrowser>) {}
  virtual void OnBrowserDestroyed(CefRefPtr<CefBrowserView>, CefRefPtr<CefBrowser>) {}
  // Never called: no popup is created.
  virtual CefRefPtr<CefBrowserViewDelegate> GetDelegateForPopupBrowserView(CefRefPtr<CefBrowserView>,
                                                                          const CefBrowserSettings&,
                                                                          CefRefPtr<CefClient>, bool) {
    return nullptr;
  }
  // Never called.
  virtual bool OnPopupBrowserViewCreated(CefRefPtr<CefBrowserView>, CefRefPtr<CefBrowserView>, bool) { return false; }
};

class CefView : public virtual CefBaseRefCounted {
 public:
  virtual CefRefPtr<CefBrowserView> AsBrowserView() = 0;
  virtual CefRefPtr<CefPanel> AsPanel() = 0;
  virtual CefRefPtr<CefWindow> GetWindow() = 0;
  virtual int GetID() = 0;
  virtual void SetID(int id) = 0;
  virtual CefRect GetBounds() = 0;
  virtual void RequestFocus() = 0;
  // From this view's coordinates to its window's; false when the view is in no window.
  virtual bool ConvertPointToWindow(CefPoint& point) = 0;
  virtual CefRefPtr<CefViewDelegate> GetDelegate() = 0;
};

class CefPanel : public virtual CefView {
 public:
  virtual CefRefPtr<CefWindow> AsWindow() = 0;
  // Only a browser view can be added; it fills the panel. Ignored for anything else.
  virtual void AddChildView(CefRefPtr<CefView> view) = 0;
};

class CefWindow : public virtual CefPanel {
 public:
  // Null when no display is available.
  static CefRefPtr<CefWindow> CreateTopLevelWindow(CefRefPtr<CefWindowDelegate> delegate);

  virtual void Show() = 0;
  virtual void Hide() = 0;
  virtual bool IsVisible() = 0;
  virtual void CenterWindow(const CefSize& size) = 0;
  virtual void Close() = 0;
  virtual bool IsClosed() = 0;
  virtual void Activate() = 0;
  // Maximize and Minimize ask the window manager; IsMaximized and IsMinimized report the state
  // it has given the window (so they stay false where no window manager carries them out).
  virtual void Maximize() = 0;
  virtual void Minimize() = 0;
  virtual void Restore() = 0;
  virtual bool IsMaximized() = 0;
  virtual bool IsMinimized() = 0;
  virtual void SetFullscreen(bool fullscreen) = 0;
  virtual bool IsFullscreen() = 0;
  virtual void SetTitle(const CefString& title) = 0;
  virtual CefString GetTitle() = 0;
  virtual void SetBounds(const CefRect& bounds) = 0;
  virtual void SetDraggableRegions(const std::vector<CefDraggableRegion>& regions) = 0;
  virtual std::vector<CefDraggableRegion> GetDraggableRegions() = 0;
  virtual CefWindowHandle GetWindowHandle() = 0;
};

class CefBrowserView : public virtual CefView {
 public:
  // The browser exists when this returns (the view's GetBrowser); its first load starts once
  // OnAfterCreated has run. Null when no display is available or before cef_initialize.
  // extra_info does not reach the renderer (WebKit has no per-page start data): the render
  // process handler's OnBrowserCreated gets an empty dictionary.
  static CefRefPtr<CefBrowserView> CreateBrowserView(CefRefPtr<CefClient> client, const CefString& url,
                                                     const CefBrowserSettings& settings,
                                                     CefRefPtr<CefDictionaryValue> extra_info,
                                                     CefRefPtr<CefRequestContext> request_context,
                                                     CefRefPtr<CefBrowserViewDelegate> delegate);
  static CefRefPtr<CefBrowserView> GetForBrowser(CefRefPtr<CefBrowser> browser);

  virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
};

#endif  // CV_PLATFORM_CEF_VIEWS_H
