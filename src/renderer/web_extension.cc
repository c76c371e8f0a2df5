// The web-process entry: WebKit's web process calls CefCreateWebProcessApp once, and the
// renderer's application object serves every context and message of the process.
// CV_RENDERER_HOME_ORIGIN names the origin whose main frame gets the page API object.
#include "cef/cef_app.h"
#include "client_app_renderer.h"

#ifndef CV_RENDERER_HOME_ORIGIN
#define CV_RENDERER_HOME_ORIGIN "cvui://default"
#endif

CefRefPtr<CefApp> CefCreateWebProcessApp(CefRefPtr<CefCommandLine> command_line) {
  if (command_line->GetSwitchValue("type") != CefString("renderer")) return nullptr;
  return new cv_renderer::ClientAppRenderer(CV_RENDERER_HOME_ORIGIN);
}
