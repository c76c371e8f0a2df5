// Every public header of the browser layer in one translation unit: the program's page-API code
// includes them together, so no name may be defined twice.
#include <gtest/gtest.h>

#include <type_traits>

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

// One credentials callback type serves both the browser's and the URL request's questions: a
// class that answers both compiles with one override of each, and both hand over the same type.
static_assert(std::is_same_v<decltype(&CefURLRequestClient::GetAuthCredentials),
                             bool (CefURLRequestClient::*)(bool, const CefString&, int, const CefString&,
                                                           const CefString&, CefRefPtr<CefAuthCallback>)>);
static_assert(std::is_same_v<decltype(&CefRequestHandler::GetAuthCredentials),
                             bool (CefRequestHandler::*)(CefRefPtr<CefBrowser>, const CefString&, bool,
                                                         const CefString&, int, const CefString&, const CefString&,
                                                         CefRefPtr<CefAuthCallback>)>);

class AskingClient : public CefURLRequestClient, public CefRequestHandler {
 public:
  void OnRequestComplete(CefRefPtr<CefURLRequest>) override {}
  void OnUploadProgress(CefRefPtr<CefURLRequest>, int64_t, int64_t) override {}
  void OnDownloadProgress(CefRefPtr<CefURLRequest>, int64_t, int64_t) override {}
  void OnDownloadData(CefRefPtr<CefURLRequest>, const void*, size_t) override {}
  bool GetAuthCredentials(bool, const CefString&, int, const CefString&, const CefString&,
                          CefRefPtr<CefAuthCallback>) override {
    return false;
  }
  bool GetAuthCredentials(CefRefPtr<CefBrowser>, const CefString&, bool, const CefString&, int, const CefString&,
                          const CefString&, CefRefPtr<CefAuthCallback>) override {
    return false;
  }
  IMPLEMENT_REFCOUNTING(AskingClient);
};

// The checks are the compilation of this file: every header together, and the class above.
TEST(CefHeaders, AllCompileTogetherWithOneCredentialsCallback) {
  CefRefPtr<AskingClient> client = new AskingClient();
  EXPECT_TRUE(client->HasOneRef());
}

}  // namespace
