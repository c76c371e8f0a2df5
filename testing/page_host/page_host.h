// PageHost: a GoogleTest fixture that runs a real page in WebKit under a virtual display of the
// test process's own (started once per process, on the first test that runs; listing the tests
// needs no display). Each test:
//   - names the folder of its web extension (the renderer code under test) in the constructor;
//   - serves pages from memory with Serve("/index.html", body) under kPageOrigin;
//   - opens one browser window with Open(url) and waits on the UI loop with RunUntil;
//   - sees every process message the renderer sends through on_message, on the UI thread.
// Runs on the test's main thread, which is the browser layer's UI thread.
#ifndef CV_TESTING_PAGE_HOST_PAGE_HOST_H
#define CV_TESTING_PAGE_HOST_PAGE_HOST_H

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "cef/cef_app.h"
#include "cef/cef_client.h"
#include "cef/cef_views.h"

class PageEnvironment;

namespace cv_testing {

// The origin pages are served from: scheme "cvpage", host "app".
inline constexpr char kPageOrigin[] = "cvpage://app";

class PageHost : public ::testing::Test {
 public:
  using MessageHandler = std::function<void(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefProcessMessage>)>;

 protected:
  explicit PageHost(std::string extension_dir);
  ~PageHost() override;

  void SetUp() override;
  void TearDown() override;

  // A page (or script) served at kPageOrigin + path. May be called before or after Open.
  void Serve(const std::string& path, const std::string& body, const std::string& mime = "text/html");
  // Opens one browser window on `url`; the browser is known once created() holds.
  void Open(const std::string& url);
  // Closes the browser and waits until it is gone.
  void CloseAndWait();
  // Runs the UI loop until `done` holds; false after `timeout_s` seconds (only bounds a hang).
  static bool RunUntil(const std::function<bool()>& done, int timeout_s = 120);

  CefRefPtr<CefBrowser> browser() const;
  // The page's title: pages report results there.
  std::string title() const;
  // Runs script in the main frame.
  void Execute(const std::string& code);
  // Reloads the page and waits until the new page's title is `title`: only a `title` shown after
  // another title (the old page's own "reloading", or the new page's first) ends the wait. The old
  // page's last title, still current while a busy machine has not begun the reload, never ends it
  // (steps meant for the new page went to the old one, and were lost with it).
  bool ReloadUntilTitle(const std::string& title, int timeout_s = 120);

  // Called for every process message from the renderer, on the UI thread.
  MessageHandler on_message;

 private:
  class Impl;
  std::string extension_dir_;
  std::unique_ptr<PageEnvironment> env_;
  CefRefPtr<Impl> impl_;
};

}  // namespace cv_testing

#endif  // CV_TESTING_PAGE_HOST_PAGE_HOST_H
