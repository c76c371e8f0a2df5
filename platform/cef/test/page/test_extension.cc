// Renderer side of the page tests, loaded into WebKit's web process. Each script context gets a
// read-only object `cvtest` with:
//   cvtest.call(name, arg, callback) -> callback id; throws "Invalid argument, expected string"
//     when name is not a string; sends "test.call" [id, name, arg] to the browser process and
//     calls callback(result) when "test.reply" [id, result] comes back.
// and announces itself to the browser process ("test.context" [browser id, is main frame]).
// A released context is reported as "test.context_released" [browser id]. "test.nav" from the
// browser process is answered with "test.nav" [IsLoading, CanGoBack] of the renderer's browser;
// "test.reload_bypassing_cache" makes that browser reload past the cache.
#include <map>

#include "cef/cef_app.h"
#include "cef/cef_v8.h"

namespace {

class TestRenderer : public CefApp, public CefRenderProcessHandler, public CefV8Handler {
 public:
  CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }

  void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                        CefRefPtr<CefV8Context> context) override {
    CefRefPtr<CefV8Value> obj = CefV8Value::CreateObject(nullptr, nullptr);
    obj->SetValue("call", CefV8Value::CreateFunction("cvtest.call", this), V8_PROPERTY_ATTRIBUTE_READONLY);
    context->GetGlobal()->SetValue("cvtest", obj, V8_PROPERTY_ATTRIBUTE_READONLY);
    CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create("test.context");
    m->GetArgumentList()->SetInt(0, browser->GetIdentifier());
    m->GetArgumentList()->SetBool(1, frame->IsMain());
    frame->SendProcessMessage(PID_BROWSER, m);
  }

  void OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame>,
                         CefRefPtr<CefV8Context> context) override {
    for (auto it = callbacks_.begin(); it != callbacks_.end();)
      it = it->second.first->IsSame(context) ? callbacks_.erase(it) : std::next(it);
    CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create("test.context_released");
    m->GetArgumentList()->SetInt(0, browser->GetIdentifier());
    if (CefRefPtr<CefFrame> main = browser->GetMainFrame()) main->SendProcessMessage(PID_BROWSER, m);
  }

  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefProcessId,
                                CefRefPtr<CefProcessMessage> message) override {
    if (message->GetName() == CefString("test.nav")) {
      CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create("test.nav");
      m->GetArgumentList()->SetBool(0, browser->IsLoading());
      m->GetArgumentList()->SetBool(1, browser->CanGoBack());
      frame->SendProcessMessage(PID_BROWSER, m);
      return true;
    }
    if (message->GetName() == CefString("test.reload_bypassing_cache")) {
      browser->ReloadIgnoreCache();
      return true;
    }
    if (message->GetName() != CefString("test.reply")) return false;
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    auto it = callbacks_.find(static_cast<uint32_t>(args->GetInt(0)));
    if (it == callbacks_.end()) return true;
    auto [context, fn] = it->second;
    callbacks_.erase(it);
    context->Enter();
    CefRefPtr<CefV8Value> value = args->GetType(1) == VTYPE_STRING ? CefV8Value::CreateString(args->GetString(1))
                                                                   : CefV8Value::CreateInt(args->GetInt(1));
    fn->ExecuteFunction(nullptr, {value});
    context->Exit();
    return true;
  }

  bool Execute(const CefString&, CefRefPtr<CefV8Value>, const CefV8ValueList& arguments,
               CefRefPtr<CefV8Value>& retval, CefString& exception) override {
    if (arguments.size() != 3 || !arguments[0]->IsString() || !arguments[2]->IsFunction()) {
      exception = "Invalid argument, expected string";
      return true;
    }
    CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
    uint32_t id = next_id_++;
    callbacks_[id] = {context, arguments[2]};
    CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create("test.call");
    CefRefPtr<CefListValue> args = m->GetArgumentList();
    args->SetInt(0, static_cast<int>(id));
    args->SetString(1, arguments[0]->GetStringValue());
    if (arguments[1]->IsInt())
      args->SetInt(2, arguments[1]->GetIntValue());
    else
      args->SetString(2, arguments[1]->GetStringValue());
    context->GetFrame()->SendProcessMessage(PID_BROWSER, m);
    retval = CefV8Value::CreateUInt(id);
    return true;
  }

 private:
  std::map<uint32_t, std::pair<CefRefPtr<CefV8Context>, CefRefPtr<CefV8Value>>> callbacks_;
  uint32_t next_id_ = 1;
  IMPLEMENT_REFCOUNTING(TestRenderer);
};

}  // namespace

CefRefPtr<CefApp> CefCreateWebProcessApp(CefRefPtr<CefCommandLine> command_line) {
  if (command_line->GetSwitchValue("type") != CefString("renderer")) return nullptr;
  return new TestRenderer();
}
