// Every public header of the browser layer in one translation unit: the program's page-API code
// includes them together, so no name may be defined twice.
#include <gtest/gtest.h>

#include "cef/cef_app.h"
#include "cef/cef_base.h"
#include "cef/cef_browser.h"
#include "cef/cef_client.h"
#include "cef/cef_command_line.h"
#include "cef/cef_geometry.h"
#include "cef/cef_process_message.h"
#include "cef/cef_request.h"
#include "cef/cef_string.h"
#include "cef/cef_task.h"
#include "cef/cef_thread.h"
#include "cef/cef_url.h"
#include "cef/cef_urlrequest.h"
#include "cef/cef_v8.h"
#include "cef/cef_values.h"
#include "cef/cef_views.h"

namespace {

// One credentials callback serves both the browser's and the URL request's questions.
class Credentials : public CefAuthCallback {
 public:
  void Continue(const CefString& username, const CefString&) override { given = username.ToString(); }
  void Cancel() override { given = "cancelled"; }
  std::string given;
  IMPLEMENT_REFCOUNTING(Credentials);
};

class AskingClient : public CefURLRequestClient, public CefRequestHandler {
 public:
  void OnRequestComplete(CefRefPtr<CefURLRequest>) override {}
  void OnUploadProgress(CefRefPtr<CefURLRequest>, int64_t, int64_t) override {}
  void OnDownloadProgress(CefRefPtr<CefURLRequest>, int64_t, int64_t) override {}
  void OnDownloadData(CefRefPtr<CefURLRequest>, const void*, size_t) override {}
  bool GetAuthCredentials(bool, const CefString&, int, const CefString&, const CefString&,
                          CefRefPtr<CefAuthCallback> callback) override {
    callback->Continue("request", "");
    return true;
  }
  using CefRequestHandler::GetAuthCredentials;
  IMPLEMENT_REFCOUNTING(AskingClient);
};

TEST(CefHeaders, AllCompileTogetherWithOneCredentialsCallback) {
  CefRefPtr<Credentials> credentials = new Credentials();
  CefRefPtr<AskingClient> client = new AskingClient();
  CefURLRequestClient& as_request_client = *client;
  EXPECT_TRUE(as_request_client.GetAuthCredentials(false, "h", 80, "r", "basic", credentials.get()));
  EXPECT_EQ("request", credentials->given);
  CefRequestHandler& as_browser_handler = *client;
  EXPECT_FALSE(as_browser_handler.GetAuthCredentials(nullptr, "o", false, "h", 80, "r", "basic", credentials.get()));
}

}  // namespace
