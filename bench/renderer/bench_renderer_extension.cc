// Renderer side of the page API benchmark: the page API as the program hosts it, plus a bare
// "bench.ping" -> "bench.pong" answer (the yardstick) and, for every new context, the time
// installing "cvclient_internal" took, sent as "bench.install" [microseconds].
#include <chrono>

#include "cef/cef_app.h"
#include "cv_api_binding_renderer.h"

namespace {

class BenchRendererApp : public CefApp, public CefRenderProcessHandler {
 public:
  BenchRendererApp() : binding_(new cv_renderer::CVApiBindingRenderer(CV_RENDERER_HOME_ORIGIN)) {}

  CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }
  void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                        CefRefPtr<CefV8Context> context) override {
    auto t0 = std::chrono::steady_clock::now();
    binding_->OnContextCreated(browser, frame, context);
    double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    if (!frame->IsMain()) return;
    CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create("bench.install");
    m->GetArgumentList()->SetDouble(0, us);
    frame->SendProcessMessage(PID_BROWSER, m);
  }
  void OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                         CefRefPtr<CefV8Context> context) override {
    binding_->OnContextReleased(browser, frame, context);
  }
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefProcessId source,
                                CefRefPtr<CefProcessMessage> message) override {
    if (message->GetName() == CefString("bench.ping")) {
      frame->SendProcessMessage(PID_BROWSER, CefProcessMessage::Create("bench.pong"));
      return true;
    }
    return binding_->OnProcessMessageReceived(browser, frame, source, message);
  }

 private:
  CefRefPtr<cv_renderer::CVApiBindingRenderer> binding_;
  IMPLEMENT_REFCOUNTING(BenchRendererApp);
};

}  // namespace

CefRefPtr<CefApp> CefCreateWebProcessApp(CefRefPtr<CefCommandLine> command_line) {
  if (command_line->GetSwitchValue("type") != CefString("renderer")) return nullptr;
  return new BenchRendererApp();
}
