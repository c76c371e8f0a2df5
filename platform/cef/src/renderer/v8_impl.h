// Internal: script values and contexts over JavaScriptCore (web process main thread).
#ifndef CV_PLATFORM_CEF_V8_IMPL_H
#define CV_PLATFORM_CEF_V8_IMPL_H

#include <jsc/jsc.h>

#include "cef/cef_v8.h"

namespace cef_internal {

class V8ContextImpl : public CefV8Context {
 public:
  // Takes its own references. browser and frame may be null (contexts made for tests).
  V8ContextImpl(JSCContext* context, CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame);
  ~V8ContextImpl() override;

  bool IsValid() override { return context_ != nullptr; }
  CefRefPtr<CefBrowser> GetBrowser() override { return browser_; }
  CefRefPtr<CefFrame> GetFrame() override { return frame_; }
  CefRefPtr<CefV8Value> GetGlobal() override;
  bool Enter() override;
  bool Exit() override;
  bool IsSame(CefRefPtr<CefV8Context> that) override { return that.get() == this; }
  bool Eval(const CefString& code, const CefString& script_url, int start_line, CefRefPtr<CefV8Value>& retval,
            CefRefPtr<CefV8Exception>& exception) override;

  JSCContext* jsc() const { return context_; }
  // The page script's string conversion, made once per context (see WellFormed in v8_impl.cc);
  // held until the context is invalidated.
  JSCValue* well_formed() const { return well_formed_; }
  void set_well_formed(JSCValue* convert);
  // The context is gone (released): later calls fail, and it is no longer found as current.
  void Invalidate();

  // The live context object for a JavaScriptCore context, or null.
  static V8ContextImpl* Find(JSCContext* context);

 private:
  JSCContext* context_;
  JSCValue* well_formed_ = nullptr;
  CefRefPtr<CefBrowser> browser_;
  CefRefPtr<CefFrame> frame_;
  IMPLEMENT_REFCOUNTING(V8ContextImpl);
};

// Wraps a value (takes a new reference); null for a null value.
CefRefPtr<CefV8Value> WrapValue(JSCValue* value);
JSCValue* UnwrapValue(CefRefPtr<CefV8Value> value);

}  // namespace cef_internal

#endif  // CV_PLATFORM_CEF_V8_IMPL_H
