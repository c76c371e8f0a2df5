// The application objects of the program's processes, one per process role: the browser
// process's (command-line switches), the page's renderer (window functions and the page API, see
// client_app_renderer.h) and every other sub-process's. All of them register the program's
// custom schemes alike, as the browser layer asks of every process.
#ifndef CV_RENDERER_CLIENT_APP_H
#define CV_RENDERER_CLIENT_APP_H

#include "cef/cef_app.h"

namespace cv_renderer {

// The four schemes the program serves, in registration order.
inline constexpr const char* kCustomSchemes[] = {"cvui", "cvic", "cvif", "cv3image"};

// Standard, secure, CORS-enabled, CSP-bypassing and fetch-enabled (0x79). Secure and
// CORS-enabled keep the page's fetches of its own schemes working with web security on.
inline constexpr int kCustomSchemeOptions = CEF_SCHEME_OPTION_STANDARD | CEF_SCHEME_OPTION_SECURE |
                                            CEF_SCHEME_OPTION_CORS_ENABLED | CEF_SCHEME_OPTION_CSP_BYPASSING |
                                            CEF_SCHEME_OPTION_FETCH_ENABLED;

class ClientAppBase : public CefApp {
 public:
  void OnRegisterCustomSchemes(CefSchemeRegistrar* registrar) override;
};

class ClientAppBrowser : public ClientAppBase, public CefBrowserProcessHandler {
 public:
  // Adds the browser process's switches, whatever the process type. Web security is not
  // switched off: the page reaches only its own schemes.
  void OnBeforeCommandLineProcessing(const CefString& process_type, CefRefPtr<CefCommandLine> command_line) override;
  CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() override { return this; }

 private:
  IMPLEMENT_REFCOUNTING(ClientAppBrowser);
};

class ClientAppOther : public ClientAppBase {
 private:
  IMPLEMENT_REFCOUNTING(ClientAppOther);
};

}  // namespace cv_renderer

#endif  // CV_RENDERER_CLIENT_APP_H
