// The web-process entry that hosts the page API until the program's renderer application does:
// WebKit's web process calls CefCreateWebProcessApp once, and the application hands every context
// and message to one CVApiBindingRenderer. CV_RENDERER_HOME_ORIGIN names the origin whose main
// frame gets the page object.
#include "cef/cef_app.h"
#include "cv_api_binding_renderer.h"

#ifndef CV_RENDERER_HOME_ORIGIN
#define CV_RENDERER_HOME_ORIGIN "cvui://default"
#endif

namespace {

class RendererApp : public CefApp, public CefRenderProcessHandler {
 public:
  RendererApp() : binding_(new cv_renderer::CVApiBindingRenderer(CV_RENDERER_HOME_ORIGIN)) {}

  CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }
  void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                        CefRefPtr<CefV8Context> context) override {
    binding_->OnContextCreated(browser, frame, context);
  }
  void OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                         CefRefPtr<CefV8Context> context) override {
    binding_->OnContextReleased(browser, frame, context);
  }
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefProcessId source,
                                CefRefPtr<CefProcessMessage> message) override {
    return binding_->OnProcessMessageReceived(browser, frame, source, message);
  }

 private:
  CefRefPtr<cv_renderer::CVApiBindingRenderer> binding_;
  IMPLEMENT_REFCOUNTING(RendererApp);
};

}  // namespace

CefRefPtr<CefApp> CefCreateWebProcessApp(CefRefPtr<CefCommandLine> command_line) {
  if (command_line->GetSwitchValue("type") != CefString("renderer")) return nullptr;
  return new RendererApp();
}
