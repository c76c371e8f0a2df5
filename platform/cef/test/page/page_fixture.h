// Shared set-up of the page tests: a private folder (PageEnvironment), start-up and shutdown of the browser
// layer with the test web extension, and event-driven waiting on the UI loop.
#ifndef CV_PLATFORM_CEF_TEST_PAGE_FIXTURE_H
#define CV_PLATFORM_CEF_TEST_PAGE_FIXTURE_H

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

#include "cef/cef_app.h"
#include "page_environment.h"

class PageFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = std::make_unique<PageEnvironment>();
    ASSERT_TRUE(env_->ok());
    tmp_ = env_->dir();
    CefSettings settings;
    settings.web_extensions_path = CVCEF_TEST_EXTENSION_DIR;
    settings.user_data_path = tmp_ + "/user-data";
    Configure(settings);
    CefMainArgs args(0, nullptr);
    ASSERT_TRUE(cef_initialize(args, settings, app_, nullptr));
  }

  void TearDown() override {
    cef_shutdown();
    env_.reset();
  }

  // A test's own settings, before the start.
  virtual void Configure(CefSettings&) {}

  // Runs the UI loop until `done` holds; false after `timeout_s` seconds.
  static bool RunUntil(const std::function<bool()>& done, int timeout_s = 30) {
    bool timed_out = false;
    guint id = g_timeout_add_seconds(static_cast<guint>(timeout_s), [](gpointer flag) -> gboolean {
      *static_cast<bool*>(flag) = true;
      return G_SOURCE_REMOVE;
    }, &timed_out);
    while (!done() && !timed_out) g_main_context_iteration(nullptr, TRUE);
    if (!timed_out) g_source_remove(id);
    return done();
  }

  CefRefPtr<CefApp> app_;
  std::unique_ptr<PageEnvironment> env_;
  std::string tmp_;
};

#endif  // CV_PLATFORM_CEF_TEST_PAGE_FIXTURE_H
