// The per-browser client and its handlers, called on the UI thread at the matching WebKit events:
//   life span   OnAfterCreated when the browser exists (before its first load starts), DoClose
//               and OnBeforeClose while closing (see CefBrowserHost::CloseBrowser); OnBeforePopup
//               for a page's request for a new window ("create" of the web view) - no popup is
//               ever created, whatever it returns.
//   load        "load-changed" (started: OnLoadingStateChange(true) and OnLoadStart, whose
//               transition type is always TT_EXPLICIT as WebKit does not tell it there; finished:
//               OnLoadEnd and OnLoadingStateChange(false)), "load-failed" (OnLoadError with a
//               network error number).
//   display     "notify::uri" (OnAddressChange), "notify::title" (OnTitleChange),
//               "enter-fullscreen"/"leave-fullscreen" (OnFullscreenModeChange),
//               "notify::estimated-load-progress" (OnLoadingProgressChange), the page's console
//               warnings and errors (OnConsoleMessage with LOGSEVERITY_WARNING or _ERROR, the
//               text, the script's address and line; at most 2 KiB of text, and at most 20
//               messages a second per page: the rest are counted in the browser layer's log).
//               Tool tips, status texts and favicons are not reported.
//   drag        the first "drag-motion" of a drag over the view (OnDragEnter; true refuses the
//               drop; the drag data is empty, as GTK hands it over only on drop);
//               OnDraggableRegionsChanged with the regions the page marks (see
//               cef_views.h), after each document load and on each resize.
//   request     "decide-policy" for navigations (OnBeforeBrowse; true cancels), "authenticate"
//               (GetAuthCredentials; false cancels), "web-process-terminated"
//               (OnRenderProcessTerminated). The page's window.close() ("close") starts
//               CloseBrowser(false).
// The frame handed to load, request and display callbacks is the main frame.
#ifndef CV_PLATFORM_CEF_CLIENT_H
#define CV_PLATFORM_CEF_CLIENT_H

#include <vector>

#include "cef/cef_base.h"
#include "cef/cef_browser.h"
#include "cef/cef_geometry.h"
#include "cef/cef_request.h"

typedef enum {
  DRAG_OPERATION_NONE = 0,
  DRAG_OPERATION_COPY = 1,
  DRAG_OPERATION_LINK = 2,
  DRAG_OPERATION_MOVE = 16,
  DRAG_OPERATION_EVERY = 0x7fffffff,
} cef_drag_operations_mask_t;

typedef enum {
  TS_ABNORMAL_TERMINATION = 0,
  TS_PROCESS_WAS_KILLED = 1,
  TS_PROCESS_CRASHED = 2,
  TS_PROCESS_OOM = 3,
} cef_termination_status_t;

typedef enum {
  WOD_UNKNOWN = 0,
  WOD_CURRENT_TAB = 1,
  WOD_NEW_FOREGROUND_TAB = 3,
  WOD_NEW_WINDOW = 6,
} cef_window_open_disposition_t;

// What is dragged over the view.
class CefDragData : public virtual CefBaseRefCounted {
 public:
  virtual bool IsLink() = 0;
  virtual bool IsFile() = 0;
  virtual CefString GetLinkURL() = 0;
  virtual bool GetFileNames(std::vector<CefString>& names) = 0;
};

class CefDisplayHandler : public virtual CefBaseRefCounted {
 public:
  virtual void OnAddressChange(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString&) {}
  virtual void OnTitleChange(CefRefPtr<CefBrowser>, const CefString&) {}
  virtual void OnFaviconURLChange(CefRefPtr<CefBrowser>, const std::vector<CefString>&) {}
  virtual void OnFullscreenModeChange(CefRefPtr<CefBrowser>, bool) {}
  virtual bool OnTooltip(CefRefPtr<CefBrowser>, CefString&) { return false; }
  virtual void OnStatusMessage(CefRefPtr<CefBrowser>, const CefString&) {}
  virtual bool OnConsoleMessage(CefRefPtr<CefBrowser>, int, const CefString&, const CefString&, int) { return false; }
  virtual bool OnAutoResize(CefRefPtr<CefBrowser>, const CefSize&) { return false; }
  virtual void OnLoadingProgressChange(CefRefPtr<CefBrowser>, double) {}
};

class CefLifeSpanHandler : public virtual CefBaseRefCounted {
 public:
  virtual bool OnBeforePopup(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString& target_url,
                             const CefString& target_frame_name, cef_window_open_disposition_t target_disposition,
                             bool user_gesture) {
    (void)target_url, (void)target_frame_name, (void)target_disposition, (void)user_gesture;
    return false;
  }
  virtual void OnAfterCreated(CefRefPtr<CefBrowser>) {}
  virtual bool DoClose(CefRefPtr<CefBrowser>) { return false; }
  virtual void OnBeforeClose(CefRefPtr<CefBrowser>) {}
};

class CefLoadHandler : public virtual CefBaseRefCounted {
 public:
  virtual void OnLoadingStateChange(CefRefPtr<CefBrowser>, bool is_loading, bool can_go_back, bool can_go_forward) {
    (void)is_loading, (void)can_go_back, (void)can_go_forward;
  }
  virtual void OnLoadStart(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, cef_transition_type_t) {}
  virtual void OnLoadEnd(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int http_status_code) { (void)http_status_code; }
  virtual void OnLoadError(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, cef_errorcode_t error_code,
                           const CefString& error_text, const CefString& failed_url) {
    (void)error_code, (void)error_text, (void)failed_url;
  }
};

class CefDragHandler : public virtual CefBaseRefCounted {
 public:
  virtual bool OnDragEnter(CefRefPtr<CefBrowser>, CefRefPtr<CefDragData>, cef_drag_operations_mask_t) { return false; }
  virtual void OnDraggableRegionsChanged(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                         const std::vector<CefDraggableRegion>&) {}
};

class CefRequestHandler : public virtual CefBaseRefCounted {
 public:
  virtual bool OnBeforeBrowse(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefRequest>, bool user_gesture,
                              bool is_redirect) {
    (void)user_gesture, (void)is_redirect;
    return false;
  }
  // Never called (WebKit offers no such hook).
  virtual bool OnOpenURLFromTab(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString&,
                                cef_window_open_disposition_t, bool) {
    return false;
  }
  // Never called.
  virtual CefRefPtr<CefResourceRequestHandler> GetResourceRequestHandler(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                                                         CefRefPtr<CefRequest>) {
    return nullptr;
  }
  virtual bool GetAuthCredentials(CefRefPtr<CefBrowser>, const CefString& origin_url, bool is_proxy,
                                  const CefString& host, int port, const CefString& realm, const CefString& scheme,
                                  CefRefPtr<CefAuthCallback> callback) {
    (void)origin_url, (void)is_proxy, (void)host, (void)port, (void)realm, (void)scheme, (void)callback;
    return false;
  }
  virtual void OnRenderProcessTerminated(CefRefPtr<CefBrowser>, cef_termination_status_t) {}
};

class CefClient : public virtual CefBaseRefCounted {
 public:
  virtual CefRefPtr<CefDisplayHandler> GetDisplayHandler() { return nullptr; }
  virtual CefRefPtr<CefDragHandler> GetDragHandler() { return nullptr; }
  virtual CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() { return nullptr; }
  virtual CefRefPtr<CefLoadHandler> GetLoadHandler() { return nullptr; }
  virtual CefRefPtr<CefRequestHandler> GetRequestHandler() { return nullptr; }
  // A message from the page's renderer; true when handled (nothing else acts on it here).
  virtual bool OnProcessMessageReceived(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefProcessId,
                                        CefRefPtr<CefProcessMessage>) {
    return false;
  }
};

#endif  // CV_PLATFORM_CEF_CLIENT_H
