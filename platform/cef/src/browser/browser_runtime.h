// Internal: state of the browser process shared by the browser, scheme and views parts.
// Everything here is used on the UI thread unless a comment says otherwise.
#ifndef CV_PLATFORM_CEF_BROWSER_RUNTIME_H
#define CV_PLATFORM_CEF_BROWSER_RUNTIME_H

#include <webkit2/webkit2.h>

#include <map>
#include <string>

#include "cef/cef_app.h"
#include "cef/cef_client.h"
#include "cef/cef_request.h"
#include "cef/cef_task.h"
#include "cef/cef_v8.h"
#include "cef/cef_views.h"

namespace cef_internal {

struct BrowserProcess {
  CefRefPtr<CefApp> app;
  CefSettings settings;
  bool has_display = false;
  WebKitWebContext* web_context = nullptr;
  std::string extension_dir;
  std::vector<std::string> argv;  // handed to the web process
  // scheme -> CEF_SCHEME_OPTION_* bits, for every scheme known to WebKit's context.
  std::map<std::string, int> schemes;
  // (scheme, domain) -> factory.
  std::map<std::pair<std::string, std::string>, CefRefPtr<CefSchemeHandlerFactory>> factories;
  GMainLoop* loop = nullptr;
};

// Null outside cef_initialize .. cef_shutdown.
BrowserProcess* Process();

// Makes WebKit's context answer `scheme` through the factories (once per scheme).
void EnsureSchemeRegistered(const std::string& scheme);
// A request's headers in our map form (null headers give an empty map).
CefRequest::HeaderMap HeadersFrom(SoupMessageHeaders* headers);
// The URI-scheme callback of WebKit's context.
void HandleSchemeRequest(WebKitURISchemeRequest* request);

// Our own log lines: the settings' log file, else standard error.
void Log(const char* format, ...) G_GNUC_PRINTF(1, 2);

// Network error number for a WebKit or GLib error.
cef_errorcode_t ErrorCodeFromGError(const GError* error);
// The error domain our scheme handler fails requests with (code = -network error).
GQuark NetErrorQuark();

class BrowserImpl;
class BrowserViewImpl;
class WindowImpl;

// A browser made for a view; the view shows browser->widget().
CefRefPtr<BrowserImpl> CreateBrowser(CefRefPtr<CefClient> client, const CefString& url,
                                     const CefBrowserSettings& settings, CefRefPtr<CefRequestContext> context);
GtkWidget* BrowserWidget(BrowserImpl* browser);
// The browser shown by a web view, or null.
BrowserImpl* BrowserForView(WebKitWebView* view);
CefRefPtr<CefBrowser> AsBrowser(BrowserImpl* browser);
void SetBrowserView(BrowserImpl* browser, BrowserViewImpl* view);
BrowserViewImpl* GetBrowserView(BrowserImpl* browser);
// Starts the first load (after OnAfterCreated).
void StartBrowser(BrowserImpl* browser);
// The browser is gone with its window: OnBeforeClose, then the web view is destroyed.
void DestroyBrowser(BrowserImpl* browser);
// Every browser still open (for shutdown).
std::vector<CefRefPtr<CefBrowser>> OpenBrowsers();

// The window a browser view sits in, or null; closing it (asks CanClose unless forced).
WindowImpl* WindowOfView(BrowserViewImpl* view);
void RequestWindowClose(WindowImpl* window, bool force);
BrowserImpl* AsBrowserImpl(CefBrowser* browser);

}  // namespace cef_internal

#endif  // CV_PLATFORM_CEF_BROWSER_RUNTIME_H
