// A script context on a plain JavaScriptCore context, without WebKit or a display, for unit tests
// of renderer code: the browser and frame are whatever doubles the test passes (either may be
// null). Main thread only, like every script context.
#ifndef CV_PLATFORM_CEF_TEST_SUPPORT_SCRIPT_CONTEXT_FOR_TESTS_H
#define CV_PLATFORM_CEF_TEST_SUPPORT_SCRIPT_CONTEXT_FOR_TESTS_H

#include <string>

#include "cef/cef_v8.h"

namespace cef_testing {

class ScriptContextForTests {
 public:
  ScriptContextForTests(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame);
  ~ScriptContextForTests();
  ScriptContextForTests(const ScriptContextForTests&) = delete;
  ScriptContextForTests& operator=(const ScriptContextForTests&) = delete;

  CefRefPtr<CefV8Context> context() const { return context_; }
  // Runs `code` inside the context (entered for the call). Null when it threw; the thrown
  // message then goes to `exception` when given.
  CefRefPtr<CefV8Value> Eval(const std::string& code, std::string* exception = nullptr);
  // The context goes away as when its frame loads a new document: it can no longer be entered.
  void Release();

 private:
  struct Jsc;
  Jsc* jsc_;
  CefRefPtr<CefV8Context> context_;
};

}  // namespace cef_testing

#endif  // CV_PLATFORM_CEF_TEST_SUPPORT_SCRIPT_CONTEXT_FOR_TESTS_H
