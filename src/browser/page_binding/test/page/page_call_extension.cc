// The web-process side of the browser binding's real-page test: the program's renderer page API,
// plus one thing no page can do: when a sub-frame's context is created, a "CVClient." call is
// sent from that frame (which has no page object) straight to the browser process.
#include "cef/cef_app.h"
#include "cv_api_binding_renderer.h"

namespace {

class TestRendererApp : public CefApp, public CefRenderProcessHandler {
 public:
  TestRendererApp() : binding_(new cv_renderer::CVApiBindingRenderer("cvpage://app")) {}

  CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }
  void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                        CefRefPtr<CefV8Context> context) override {
    binding_->OnContextCreated(browser, frame, context);
    if (frame && !frame->IsMain()) {
      CefRefPtr<CefProcessMessage> call = CefProcessMessage::Create("CVClient.requestSendChannelTextMsg");
      CefRefPtr<CefListValue> args = call->GetArgumentList();
      args->SetInt(0, 1);
      args->SetString(1, "from the frame");
      args->SetString(2, "5");
      args->SetInt(3, 1);
      frame->SendProcessMessage(PID_BROWSER, call);
    }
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
  IMPLEMENT_REFCOUNTING(TestRendererApp);
};

}  // namespace

CefRefPtr<CefApp> CefCreateWebProcessApp(CefRefPtr<CefCommandLine> command_line) {
  if (command_line->GetSwitchValue("type") != CefString("renderer")) return nullptr;
  return new TestRendererApp();
}
