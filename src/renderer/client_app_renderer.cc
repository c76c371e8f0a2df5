/*
 * Connects the renderer process's CEF callbacks to the window functions and the page API binding.
 * Context creation installs the globals and then informs the binding; release and process messages
 * go straight to it. Calls to the window functions return through Execute, which turns them into
 * messages for the browser process.
 */
#include "client_app_renderer.h"

namespace cv_renderer {

namespace {
// Each string is both the V8 function name that Execute compares and the name of the message sent.
constexpr const char kMinimize[] = "Window.Minimize";
constexpr const char kMaximize[] = "Window.Maximize";
}  // namespace

ClientAppRenderer::ClientAppRenderer(std::string home_origin)
    : binding_(new CVApiBindingRenderer(std::move(home_origin))) {}

void ClientAppRenderer::OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                         CefRefPtr<CefV8Context> context) {
  if (context) {
    CefRefPtr<CefV8Value> global = context->GetGlobal();
    if (global) {
      // Scripts see "minimize", but Execute receives the name given to CreateFunction.
      global->SetValue("minimize", CefV8Value::CreateFunction(kMinimize, this), V8_PROPERTY_ATTRIBUTE_READONLY);
      global->SetValue("maximize", CefV8Value::CreateFunction(kMaximize, this), V8_PROPERTY_ATTRIBUTE_READONLY);
      global->SetValue("os", CefV8Value::CreateString("linux"), V8_PROPERTY_ATTRIBUTE_READONLY);
    }
  }
  binding_->OnContextCreated(browser, frame, context);
}

void ClientAppRenderer::OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                          CefRefPtr<CefV8Context> context) {
  binding_->OnContextReleased(browser, frame, context);
}

bool ClientAppRenderer::OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                                 CefProcessId source, CefRefPtr<CefProcessMessage> message) {
  (void)binding_->OnProcessMessageReceived(browser, frame, source, message);
  return false;
}

bool ClientAppRenderer::Execute(const CefString& name, CefRefPtr<CefV8Value>, const CefV8ValueList&,
                                CefRefPtr<CefV8Value>&, CefString&) {
  const std::string text = name.ToString();
  if (text != kMinimize && text != kMaximize) return false;
  CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
  CefRefPtr<CefFrame> frame = context ? context->GetFrame() : nullptr;
  // Without a current context or frame nothing is sent, yet the call still counts as handled.
  if (frame) frame->SendProcessMessage(PID_BROWSER, CefProcessMessage::Create(text));
  return true;
}

}  // namespace cv_renderer
