/*
 * Drives the renderer's CEF app objects by calling their callbacks directly and checks what each
 * one registers, switches or exposes. The scheme test hands each app a recording registrar, then
 * reads the command line that the browser app has worked on. The window-function test builds a
 * page from the doubles, lets the renderer app install its globals in that page's script context,
 * and judges them by running script and by the messages the frame recorded.
 */
#include <gtest/gtest.h>

#include <map>

#include "client_app.h"
#include "client_app_renderer.h"
#include "doubles.h"

namespace cv_renderer {
namespace {

using cv_renderer_test::kHome;
using cv_renderer_test::TestPage;

class RecordingRegistrar : public CefSchemeRegistrar {
 public:
  bool AddCustomScheme(const CefString& name, int options) override {
    schemes[name.ToString()] = options;
    return true;
  }
  std::map<std::string, int> schemes;
};

// Web security stays on: no process switches it off, and all four schemes (preview files
// included) are secure and CORS-enabled so the page may still fetch them.
TEST(ClientApp, SchemesAreSecureAndWebSecurityStaysOn) {
  CefRefPtr<ClientAppBrowser> browser_app(new ClientAppBrowser());
  CefRefPtr<ClientAppOther> other_app(new ClientAppOther());
  for (CefRefPtr<CefApp> app : {CefRefPtr<CefApp>(browser_app), CefRefPtr<CefApp>(other_app)}) {
    // A fresh registrar for each app, so schemes registered by one cannot cover for the other.
    RecordingRegistrar registrar;
    app->OnRegisterCustomSchemes(&registrar);
    ASSERT_EQ(registrar.schemes.size(), 4u);
    for (const char* scheme : {"cvui", "cvic", "cvif", "cv3image"}) {
      ASSERT_TRUE(registrar.schemes.count(scheme)) << scheme;
      // The whole option value is compared, so an added flag fails here as well as a missing one.
      EXPECT_EQ(registrar.schemes[scheme], 0x79) << scheme;
    }
  }
  CefRefPtr<CefCommandLine> line = CefCommandLine::CreateCommandLine();
  // An empty process type is how CEF names the browser process.
  browser_app->OnBeforeCommandLineProcessing("", line);
  EXPECT_FALSE(line->HasSwitch("disable-web-security"));
  EXPECT_EQ(line->GetSwitchValue("autoplay-policy").ToString(), "no-user-gesture-required");
  EXPECT_EQ(browser_app->GetBrowserProcessHandler().get(), static_cast<CefBrowserProcessHandler*>(browser_app.get()));
  EXPECT_FALSE(other_app->GetBrowserProcessHandler());
  EXPECT_FALSE(other_app->GetRenderProcessHandler());
}

TEST(ClientApp, RendererGivesEveryContextReadOnlyWindowFunctions) {
  CefRefPtr<ClientAppRenderer> app(new ClientAppRenderer(kHome));
  TestPage page(1, /*main=*/false, "https://elsewhere.example/");  // every frame, not only the home page
  // CEF lets V8 values be created only inside an entered context, so the hook is called between
  // Enter and Exit.
  page.script->context()->Enter();
  app->OnContextCreated(page.browser, page.frame, page.script->context());
  page.script->context()->Exit();

  EXPECT_EQ(page.EvalString("typeof minimize + ' ' + typeof maximize + ' ' + os"), "function function linux");
  // Sloppy-mode script ignores writes to read-only properties without throwing, so the check is to
  // read the names again.
  page.Eval("minimize = 1; maximize = 2; os = 'win32';");
  EXPECT_EQ(page.EvalString("typeof minimize + ' ' + typeof maximize + ' ' + os"), "function function linux");

  // The arguments given here must not reach the message, whose list is checked to be empty below.
  EXPECT_EQ(page.EvalString("String(minimize(1, 'two'))"), "undefined");
  EXPECT_EQ(page.EvalString("String(maximize())"), "undefined");
  ASSERT_EQ(page.frame->sent.size(), 2u);
  EXPECT_EQ(page.frame->sent[0]->GetName().ToString(), "Window.Minimize");
  EXPECT_EQ(page.frame->sent[0]->GetArgumentList()->GetSize(), 0u);
  EXPECT_EQ(page.frame->sent[1]->GetName().ToString(), "Window.Maximize");

  // Messages are handed on to the page API and reported as not handled.
  EXPECT_FALSE(app->OnProcessMessageReceived(page.browser, page.frame, PID_BROWSER,
                                             CefProcessMessage::Create("cvclient_event")));
  page.script->Release();
}

}  // namespace
}  // namespace cv_renderer
