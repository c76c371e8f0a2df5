// The renderer's application object: in every script context it puts the read-only window
// functions "minimize" and "maximize" (each sends one process message, "Window.Minimize" or
// "Window.Maximize", to the browser process) and the string "os" ("linux"), then hands the
// context, and every process message, to the page API (CVApiBindingRenderer).
//
// Runs on the web process's main thread.
#ifndef CV_RENDERER_CLIENT_APP_RENDERER_H
#define CV_RENDERER_CLIENT_APP_RENDERER_H

#include <string>

#include "cef/cef_v8.h"
#include "client_app.h"
#include "cv_api_binding_renderer.h"

namespace cv_renderer {

class ClientAppRenderer : public ClientAppBase, public CefRenderProcessHandler, public CefV8Handler {
 public:
  // `home_origin`: the origin whose main frame gets the page API object.
  explicit ClientAppRenderer(std::string home_origin);

  CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }

  void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                        CefRefPtr<CefV8Context> context) override;
  void OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                         CefRefPtr<CefV8Context> context) override;
  // Always false (not handled), whatever the page API did with the message.
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefProcessId source,
                                CefRefPtr<CefProcessMessage> message) override;

  bool Execute(const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
               CefRefPtr<CefV8Value>& retval, CefString& exception) override;

  CVApiBindingRenderer& binding() { return *binding_; }

 private:
  CefRefPtr<CVApiBindingRenderer> binding_;
  IMPLEMENT_REFCOUNTING(ClientAppRenderer);
};

}  // namespace cv_renderer

#endif  // CV_RENDERER_CLIENT_APP_RENDERER_H
