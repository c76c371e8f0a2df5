// Browser and frame doubles for renderer tests on plain script contexts: the frame records the
// process messages sent from it.
#ifndef CV_RENDERER_TEST_DOUBLES_H
#define CV_RENDERER_TEST_DOUBLES_H

#include <memory>
#include <string>
#include <vector>

#include "cef/cef_app.h"
#include "script_context_for_tests.h"

namespace cv_renderer_test {

class FakeBrowser : public CefBrowser {
 public:
  explicit FakeBrowser(int id) : id_(id) {}
  // Null here and in GetMainFrame: code run against this double gets no host and no main frame to
  // call through.
  CefRefPtr<CefBrowserHost> GetHost() override { return nullptr; }
  int GetIdentifier() override { return id_; }
  // Identity is the id alone, so two doubles built with the same id count as one browser; null
  // matches nothing.
  bool IsSame(CefRefPtr<CefBrowser> that) override { return that && that->GetIdentifier() == id_; }
  bool IsPopup() override { return false; }
  bool HasDocument() override { return true; }
  bool IsLoading() override { return false; }
  CefRefPtr<CefFrame> GetMainFrame() override { return nullptr; }
  void Reload() override {}
  void ReloadIgnoreCache() override {}
  void StopLoad() override {}
  bool CanGoBack() override { return false; }
  void GoBack() override {}

 private:
  int id_;
  IMPLEMENT_REFCOUNTING(FakeBrowser);
};

// Holds a counted reference to its browser while the browser holds none back, so the pair forms no
// reference cycle.
class RecordingFrame : public CefFrame {
 public:
  RecordingFrame(CefRefPtr<CefBrowser> browser, bool main, std::string url)
      : browser_(browser), main_(main), url_(std::move(url)) {}
  bool IsValid() override { return true; }
  bool IsMain() override { return main_; }
  // Two ids cover all frames, 0 for a main frame and 7 for any other, so two subframes cannot be
  // told apart by id.
  int64_t GetIdentifier() override { return main_ ? 0 : 7; }
  CefString GetURL() override { return url_; }
  CefRefPtr<CefBrowser> GetBrowser() override { return browser_; }
  void SendProcessMessage(CefProcessId target, CefRefPtr<CefProcessMessage> message) override {
    // Only messages to the browser process are kept, in sending order; those for another target
    // are dropped.
    if (target == PID_BROWSER) sent.push_back(message);
  }
  void ExecuteJavaScript(const CefString&, const CefString&, int) override {}
  CefRefPtr<CefV8Context> GetV8Context() override { return nullptr; }

  std::vector<CefRefPtr<CefProcessMessage>> sent;

 private:
  CefRefPtr<CefBrowser> browser_;
  bool main_;
  std::string url_;
  IMPLEMENT_REFCOUNTING(RecordingFrame);
};

inline constexpr char kHome[] = "cvpage://app";

// One page: a browser, a frame on `url` and a script context in it.
struct TestPage {
  // Members are built in the order they are declared, and each needs the ones before it: the frame
  // takes the browser, and the script context takes both. Moving a field would hand on a reference
  // that is not yet set.
  TestPage(int browser_id, bool main = true, std::string url = std::string(kHome) + "/index.html")
      : browser(new FakeBrowser(browser_id)),
        frame(new RecordingFrame(browser, main, std::move(url))),
        script(std::make_unique<cef_testing::ScriptContextForTests>(browser, frame)) {}

  // Runs `code`; the thrown message, or "" when it did not throw.
  std::string Throws(const std::string& code) {
    std::string e;
    script->Eval(code, &e);
    return e;
  }
  CefRefPtr<CefV8Value> Eval(const std::string& code) { return script->Eval(code); }
  std::string EvalString(const std::string& code) {
    CefRefPtr<CefV8Value> v = script->Eval(code);
    // A null value is read as a throw and becomes "<threw>", so a comparison fails with readable
    // text instead of a call through null.
    return v ? v->GetStringValue().ToString() : "<threw>";
  }

  CefRefPtr<FakeBrowser> browser;
  CefRefPtr<RecordingFrame> frame;
  std::unique_ptr<cef_testing::ScriptContextForTests> script;
};

}  // namespace cv_renderer_test

#endif  // CV_RENDERER_TEST_DOUBLES_H
