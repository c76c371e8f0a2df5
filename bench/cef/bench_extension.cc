// Renderer side of the browser-layer benchmark: answers "bench.ping" with "bench.pong" (same
// arguments), and gives pages cvbench.call(callback), which asks the browser process and calls
// back when "bench.reply" arrives.
#include "cef/cef_app.h"
#include "cef/cef_v8.h"

namespace {

// Serves as app, render-process handler and V8 handler in one object, so a page's call and the
// browser's reply meet in the same two fields. Execute stores the callback with its context and
// sends "bench.call"; the reply message runs that callback and clears both. Only one call can wait
// at a time, as a new one replaces the stored pair.
class BenchRenderer : public CefApp, public CefRenderProcessHandler, public CefV8Handler {
 public:
  CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }

  void OnContextCreated(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, CefRefPtr<CefV8Context> context) override {
    if (!frame->IsMain()) return;
    CefRefPtr<CefV8Value> obj = CefV8Value::CreateObject(nullptr, nullptr);
    obj->SetValue("call", CefV8Value::CreateFunction("cvbench.call", this), V8_PROPERTY_ATTRIBUTE_READONLY);
    context->GetGlobal()->SetValue("cvbench", obj, V8_PROPERTY_ATTRIBUTE_READONLY);
  }

  bool OnProcessMessageReceived(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, CefProcessId,
                                CefRefPtr<CefProcessMessage> message) override {
    if (message->GetName() == CefString("bench.ping")) {
      CefRefPtr<CefProcessMessage> pong = CefProcessMessage::Create("bench.pong");
      CefRefPtr<CefListValue> in = message->GetArgumentList();
      // Values are read and written as integers; an empty list gives a pong without arguments.
      for (size_t i = 0; i < in->GetSize(); ++i) pong->GetArgumentList()->SetInt(i, in->GetInt(i));
      frame->SendProcessMessage(PID_BROWSER, pong);
      return true;
    }
    if (message->GetName() == CefString("bench.reply") && callback_) {
      // A message arrives outside any script context, so the stored one has to be entered before
      // the function runs and left afterwards.
      context_->Enter();
      callback_->ExecuteFunction(nullptr, {});
      context_->Exit();
      callback_ = nullptr;
      context_ = nullptr;
      return true;
    }
    return false;
  }

  bool Execute(const CefString&, CefRefPtr<CefV8Value>, const CefV8ValueList& args, CefRefPtr<CefV8Value>&,
               CefString& exception) override {
    if (args.size() != 1 || !args[0]->IsFunction()) {
      // True means the call was handled; the text set here is thrown to the page as an exception.
      exception = "expected a function";
      return true;
    }
    context_ = CefV8Context::GetCurrentContext();
    callback_ = args[0];
    context_->GetFrame()->SendProcessMessage(PID_BROWSER, CefProcessMessage::Create("bench.call"));
    return true;
  }

 private:
  CefRefPtr<CefV8Context> context_;
  CefRefPtr<CefV8Value> callback_;
  IMPLEMENT_REFCOUNTING(BenchRenderer);
};

}  // namespace

CefRefPtr<CefApp> CefCreateWebProcessApp(CefRefPtr<CefCommandLine>) { return new BenchRenderer(); }
