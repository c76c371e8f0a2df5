// Shared set-up of the page tests: a private XDG folder, start-up and shutdown of the browser
// layer with the test web extension, and event-driven waiting on the UI loop.
#ifndef CV_PLATFORM_CEF_TEST_PAGE_FIXTURE_H
#define CV_PLATFORM_CEF_TEST_PAGE_FIXTURE_H

#include <ftw.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "cef/cef_app.h"

class PageFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/cvcef-page-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    tmp_ = tmpl;
    for (const char* var : {"XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
      std::string dir = tmp_ + "/" + var;
      g_mkdir_with_parents(dir.c_str(), 0700);
      setenv(var, dir.c_str(), 1);
    }
    setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    CefSettings settings;
    settings.web_extensions_path = CVCEF_TEST_EXTENSION_DIR;
    settings.user_data_path = tmp_ + "/user-data";
    CefMainArgs args(0, nullptr);
    ASSERT_TRUE(cef_initialize(args, settings, app_, nullptr));
  }

  void TearDown() override {
    cef_shutdown();
    nftw(tmp_.c_str(), [](const char* path, const struct stat*, int, struct FTW*) { return remove(path); }, 16,
         FTW_DEPTH | FTW_PHYS);
  }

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
  std::string tmp_;
};

#endif  // CV_PLATFORM_CEF_TEST_PAGE_FIXTURE_H
