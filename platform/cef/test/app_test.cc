#include <gtest/gtest.h>

#include <vector>

#include "cef/cef_app.h"

namespace {

class SchemeApp : public CefApp, public CefBrowserProcessHandler {
 public:
  void OnRegisterCustomSchemes(CefSchemeRegistrar* registrar) override {
    results.push_back(registrar->AddCustomScheme("cvui", 0x79));
    results.push_back(registrar->AddCustomScheme("cvui", 0x79));  // twice
    results.push_back(registrar->AddCustomScheme("1bad", 0));
    results.push_back(registrar->AddCustomScheme("", 0));
  }
  void OnBeforeCommandLineProcessing(const CefString& process_type, CefRefPtr<CefCommandLine> command_line) override {
    EXPECT_TRUE(process_type.empty());
    command_line->AppendSwitchWithValue("autoplay-policy", "no-user-gesture-required");
  }
  CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() override { return this; }
  void OnContextInitialized() override {
    on_ui = CefCurrentlyOn(TID_UI);
    cef_quit_message_loop();
  }
  std::vector<bool> results;
  bool on_ui = false;
  IMPLEMENT_REFCOUNTING(SchemeApp);
};

TEST(CefExecuteProcess, BrowserProcessGetsMinusOneSubProcessRolesEndAtOnce) {
  char prog[] = "prog", type[] = "--type=renderer";
  char* browser_argv[] = {prog};
  CefRefPtr<SchemeApp> app = new SchemeApp();
  EXPECT_EQ(-1, cef_execute_process(CefMainArgs(1, browser_argv), app.get(), nullptr));
  EXPECT_TRUE(app->results.empty());  // nothing happens in the browser process here

  char* renderer_argv[] = {prog, type};
  EXPECT_EQ(0, cef_execute_process(CefMainArgs(2, renderer_argv), app.get(), nullptr));
  EXPECT_EQ((std::vector<bool>{true, false, false, false}), app->results);
  EXPECT_EQ(CefString("renderer"), CefCommandLine::GetGlobalCommandLine()->GetSwitchValue("type"));
}

TEST(CefInitialize, RunsTheUiLoopAndTheApplicationHooks) {
  char prog[] = "prog";
  char* argv[] = {prog};
  CefRefPtr<SchemeApp> app = new SchemeApp();
  CefSettings settings;
  settings.user_data_path = "/tmp/cvcef-app-test";
  ASSERT_TRUE(cef_initialize(CefMainArgs(1, argv), settings, app.get(), nullptr));
  EXPECT_FALSE(cef_initialize(CefMainArgs(1, argv), settings, app.get(), nullptr));  // once
  EXPECT_TRUE(CefCommandLine::GetGlobalCommandLine()->HasSwitch("autoplay-policy"));
  EXPECT_TRUE(CefCurrentlyOn(TID_UI));
  cef_run_message_loop();  // OnContextInitialized ends it
  EXPECT_TRUE(app->on_ui);

  CefString path;
  ASSERT_TRUE(CefGetPath(PK_USER_DATA, path));
  EXPECT_EQ(CefString("/tmp/cvcef-app-test"), path);
  ASSERT_TRUE(CefGetPath(PK_FILE_EXE, path));
  EXPECT_FALSE(path.empty());

  CefRefPtr<CefRequestContext> global = cef_request_context_get_global_context();
  ASSERT_TRUE(global);
  CefRefPtr<CefRequestContext> shared = cef_create_context_shared(global, nullptr);
  EXPECT_TRUE(shared->IsSharingWith(global));
  EXPECT_FALSE(shared->IsSame(global));
  cef_shutdown();
  EXPECT_FALSE(CefCurrentlyOn(TID_UI));
  EXPECT_FALSE(cef_register_scheme_handler_factory("cvui", "", nullptr));
}

}  // namespace
