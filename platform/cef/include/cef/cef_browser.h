// Browsers and frames.
//
// In the browser process a browser is a WebKitWebView; its identifier is WebKit's page id, the
// same number the web process sees for the page, so both sides name a browser alike. Frames of
// the browser process are handles on the web process's frames: the main frame always exists
// (identifier 0 on the wire), other frames appear when they send a message.
//
// SendProcessMessage may be called on any thread; the message is copied at once (the caller's
// message stays valid and unchanged) and sent from the UI thread (the web process's main thread
// in the renderer). Messages from one thread to one frame arrive in sending order. A message to a
// browser that has closed is dropped. Process messages arrive at CefClient (browser process) and
// CefRenderProcessHandler (renderer) on those same threads.
//
// In the renderer (call there on the renderer thread) a browser sees its page's document, not the
// view: IsLoading is true until the main frame's document is complete. CanGoBack is the view's,
// as the browser process last reported it (after each committed or finished load and each
// change of the session history), and ReloadIgnoreCache is carried out by the browser process.
#ifndef CV_PLATFORM_CEF_BROWSER_H
#define CV_PLATFORM_CEF_BROWSER_H

#include <cstdint>
#include <vector>

#include "cef/cef_base.h"
#include "cef/cef_process_message.h"
#include "cef/cef_string.h"

class CefBrowserHost;
class CefV8Context;
class CefClient;

// The top-level window's GtkWindow* (GtkWidget*), or null.
using CefWindowHandle = void*;
using cef_color_t = uint32_t;

typedef enum {
  STATE_DEFAULT = 0,
  STATE_ENABLED = 1,
  STATE_DISABLED = 2,
} cef_state_t;

struct CefBrowserSettings {
  size_t size = sizeof(CefBrowserSettings);
  // ARGB; the view's background before the page paints. Alpha 0 keeps WebKit's default.
  cef_color_t background_color = 0;
  // STATE_DISABLED lets pages read from any origin (WebKit's disable-web-security).
  cef_state_t web_security = STATE_DEFAULT;
  cef_state_t javascript = STATE_DEFAULT;
  cef_state_t local_storage = STATE_DEFAULT;
};

class CefBrowser;

class CefFrame : public virtual CefBaseRefCounted {
 public:
  virtual bool IsValid() = 0;
  virtual bool IsMain() = 0;
  // 0 for the main frame in the browser process; WebKit's frame id in the renderer.
  virtual int64_t GetIdentifier() = 0;
  virtual CefString GetURL() = 0;
  virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
  virtual void SendProcessMessage(CefProcessId target_process, CefRefPtr<CefProcessMessage> message) = 0;
  // Runs script in the frame's page; the result is not reported. Browser process: main frame.
  virtual void ExecuteJavaScript(const CefString& code, const CefString& script_url, int start_line) = 0;
  // Renderer only (null in the browser process): the frame's current script context.
  virtual CefRefPtr<CefV8Context> GetV8Context() = 0;
  // Browser process, main frame: loads `url` in place of the frame's document (later, on the UI
  // thread). Elsewhere nothing.
  virtual void LoadURL(const CefString& url) { (void)url; }
};

class CefBrowser : public virtual CefBaseRefCounted {
 public:
  // Null in the renderer.
  virtual CefRefPtr<CefBrowserHost> GetHost() = 0;
  virtual int GetIdentifier() = 0;
  virtual bool IsSame(CefRefPtr<CefBrowser> that) = 0;
  virtual bool IsPopup() = 0;
  virtual bool HasDocument() = 0;
  virtual bool IsLoading() = 0;
  virtual CefRefPtr<CefFrame> GetMainFrame() = 0;
  virtual void Reload() = 0;
  virtual void ReloadIgnoreCache() = 0;
  virtual void StopLoad() = 0;
  virtual bool CanGoBack() = 0;
  virtual void GoBack() = 0;
};

typedef enum {
  FILE_DIALOG_OPEN = 0,
  FILE_DIALOG_OPEN_MULTIPLE = 1,
  FILE_DIALOG_OPEN_FOLDER = 2,
  FILE_DIALOG_SAVE = 3,
} cef_file_dialog_mode_t;
using FileDialogMode = cef_file_dialog_mode_t;

class CefRunFileDialogCallback : public virtual CefBaseRefCounted {
 public:
  // On the UI thread; file_paths is empty when the dialog was cancelled.
  virtual void OnFileDialogDismissed(int selected_accept_filter, const std::vector<CefString>& file_paths) = 0;
};

class CefBrowserHost : public virtual CefBaseRefCounted {
 public:
  virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
  // Starts closing: the life-span handler's DoClose, then (DoClose false) the top-level window
  // is closed, which asks its delegate CanClose unless `force_close`; OnBeforeClose follows when
  // the browser is gone. A second call while closing does nothing.
  virtual void CloseBrowser(bool force_close) = 0;
  // For a window's close handler: true when the browser is closing or closed (the window may go);
  // otherwise starts CloseBrowser(false) and returns false.
  virtual bool TryCloseBrowser() = 0;
  virtual CefWindowHandle GetWindowHandle() = 0;
  virtual CefRefPtr<CefClient> GetClient() = 0;
  // A GTK file chooser, modal to the browser's window. accept_filters: MIME types ("image/*"),
  // extensions (".png") or "Description|.a;.b"; entries of other forms are skipped.
  virtual void RunFileDialog(FileDialogMode mode, const CefString& title, const CefString& default_file_path,
                             const std::vector<CefString>& accept_filters, int selected_accept_filter,
                             CefRefPtr<CefRunFileDialogCallback> callback) = 0;
};

#endif  // CV_PLATFORM_CEF_BROWSER_H
