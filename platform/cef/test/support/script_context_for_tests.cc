/*
 * Wraps a bare JSCContext in the renderer's own V8ContextImpl, so that tests can evaluate script
 * and then invalidate the context.
 */
#include "script_context_for_tests.h"

#include "v8_impl.h"

namespace cef_testing {

struct ScriptContextForTests::Jsc {
  JSCContext* context = jsc_context_new();
  ~Jsc() { g_object_unref(context); }
};

ScriptContextForTests::ScriptContextForTests(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame)
    : jsc_(new Jsc()), context_(new cef_internal::V8ContextImpl(jsc_->context, browser, frame)) {}

ScriptContextForTests::~ScriptContextForTests() {
  // Invalidates first, because a test may still hold the context; the JSCContext reference goes
  // last.
  Release();
  context_ = nullptr;
  delete jsc_;
}

CefRefPtr<CefV8Value> ScriptContextForTests::Eval(const std::string& code, std::string* exception) {
  // Enter fails once Release has run. On success the matching Exit below comes before either
  // return.
  if (!context_->Enter()) {
    if (exception) *exception = "released";
    return nullptr;
  }
  CefRefPtr<CefV8Value> result;
  CefRefPtr<CefV8Exception> thrown;
  bool ok = context_->Eval(code, "test.js", 1, result, thrown);
  context_->Exit();
  if (!ok) {
    if (exception) *exception = thrown ? thrown->GetMessage().ToString() : "";
    return nullptr;
  }
  return result;
}

void ScriptContextForTests::Release() {
  static_cast<cef_internal::V8ContextImpl*>(context_.get())->Invalidate();
}

}  // namespace cef_testing
