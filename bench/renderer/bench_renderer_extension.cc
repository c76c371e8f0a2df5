// Renderer side of the page API benchmark: the page API as the program hosts it, plus a bare
// "bench.ping" -> "bench.pong" answer (the yardstick) and, for every new context, the time
// installing "cvclient_internal" took, sent as "bench.install" [microseconds]. The main frame's
// script also gets "benchCollect()": a full collection of the script engine's heap soon after
// (from the web process's next idle turn), so that a benchmark can tell memory the page holds
// from garbage the engine has not collected yet. It returns whether the engine offers one.
#include <dlfcn.h>
#include <jsc/jsc.h>

#include <chrono>

#include "cef/cef_app.h"
#include "cv_api_binding_renderer.h"

namespace {

// The engine's collection for debugging, looked up at run time: not part of its interface, so a
// build without it still loads (benchCollect then answers false).
using CollectFn = void (*)(JSCContext*, bool);
CollectFn EngineCollect() {
    static CollectFn collect =
        reinterpret_cast<CollectFn>(dlsym(RTLD_DEFAULT, "_Z24jscContextGarbageCollectP11_JSCContextb"));
    return collect;
}

class CollectHandler : public CefV8Handler {
 public:
  bool Execute(const CefString&, CefRefPtr<CefV8Value>, const CefV8ValueList&, CefRefPtr<CefV8Value>& retval,
               CefString&) override {
    JSCContext* context = jsc_context_get_current();
    const bool can = EngineCollect() != nullptr && context != nullptr;
    if (can) {
      // Outside the script that asked: the collection then sees no values of its running call.
      g_timeout_add(0, [](gpointer data) -> gboolean {
        EngineCollect()(JSC_CONTEXT(data), true);
        g_object_unref(data);
        return G_SOURCE_REMOVE;
      }, g_object_ref(context));
    }
    retval = CefV8Value::CreateBool(can);
    return true;
  }
  IMPLEMENT_REFCOUNTING(CollectHandler);
};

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
    context->GetGlobal()->SetValue("benchCollect", CefV8Value::CreateFunction("benchCollect", new CollectHandler()),
                                   V8_PROPERTY_ATTRIBUTE_READONLY);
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
