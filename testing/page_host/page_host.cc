/*
 * Hosts one real page per test and answers its requests from an in-memory map under a custom
 * scheme. SetUp starts the display environment, then the engine, then registers the handler
 * factory; Open puts a view into a window. The engine reports back through Impl, whose callbacks
 * record the browser, the window and the titles, and RunUntil turns the GLib main loop so that
 * they can arrive while a test waits. TearDown releases in a fixed order, the environment last.
 */
#include "page_host/page_host.h"

#include <glib.h>

#include <cstring>
#include <vector>

#include "cef/cef_request.h"
#include "cef/cef_url.h"
#include "page_environment.h"

// Every program that hosts a page takes the web engine's UBSan suppressions (see the file).
extern "C" const char* __ubsan_default_options() { return "suppressions=" CV_UBSAN_WEBKIT_SUPP; }

namespace cv_testing {

namespace {

class HostApp : public CefApp {
 public:
  void OnRegisterCustomSchemes(CefSchemeRegistrar* registrar) override {
    // The standard flag gives these URLs a host and a path, and Create needs the path to look
    // pages up; the others let pages count as a secure origin and fetch from it.
    registrar->AddCustomScheme("cvpage", CEF_SCHEME_OPTION_STANDARD | CEF_SCHEME_OPTION_SECURE |
                                             CEF_SCHEME_OPTION_CORS_ENABLED | CEF_SCHEME_OPTION_FETCH_ENABLED);
  }
  IMPLEMENT_REFCOUNTING(HostApp);
};

// Answers one request from its own copy of the body, so a later Serve on the same path does not
// disturb a response under way.
class BodyHandler : public CefResourceHandler {
 public:
  BodyHandler(std::string body, std::string mime) : body_(std::move(body)), mime_(std::move(mime)) {}
  bool Open(CefRefPtr<CefRequest>, bool& handle_request, CefRefPtr<CefCallback>) override {
    handle_request = true;
    return true;
  }
  void GetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& length, CefString&) override {
    response->SetStatus(200);
    response->SetMimeType(mime_);
    length = static_cast<int64_t>(body_.size());
  }
  bool Read(void* out, int to_read, int& bytes_read, CefRefPtr<CefResourceReadCallback>) override {
    // Each call hands out the next piece: a 10-byte body read 4 bytes at a time gives 4, 4 and 2,
    // then 0 with false, which ends the response. An empty body ends on the first call.
    size_t n = std::min(body_.size() - offset_, static_cast<size_t>(to_read));
    if (n == 0) {
      bytes_read = 0;
      return false;
    }
    std::memcpy(out, body_.data() + offset_, n);
    offset_ += n;
    bytes_read = static_cast<int>(n);
    return true;
  }
  void Cancel() override {}

 private:
  std::string body_, mime_;
  size_t offset_ = 0;
  IMPLEMENT_REFCOUNTING(BodyHandler);
};

}  // namespace

// One object takes all the engine's callback roles, so they share the state below. Open must store
// the view before it creates the window, because OnWindowCreated attaches it.
class PageHost::Impl : public CefSchemeHandlerFactory,
                       public CefClient,
                       public CefLifeSpanHandler,
                       public CefDisplayHandler,
                       public CefWindowDelegate,
                       public CefBrowserViewDelegate {
 public:
  explicit Impl(PageHost* host) : host_(host) {}

  CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString&,
                                       CefRefPtr<CefRequest> request) override {
    CefURLParts parts;
    CefParseURL(request->GetURL(), parts);
    // Only the path is compared, so /index.html?x=1 finds the page served as /index.html.
    auto it = pages.find(parts.path.ToString());
    if (it == pages.end()) return nullptr;
    return new BodyHandler(it->second.first, it->second.second);
  }

  CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
  CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
  void OnAfterCreated(CefRefPtr<CefBrowser> b) override { browser = b; }
  void OnBeforeClose(CefRefPtr<CefBrowser>) override { browser = nullptr; }
  void OnTitleChange(CefRefPtr<CefBrowser>, const CefString& t) override {
    title = t.ToString();
    titles.push_back(title);
  }
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> b, CefRefPtr<CefFrame> frame, CefProcessId,
                                CefRefPtr<CefProcessMessage> message) override {
    if (host_->on_message) host_->on_message(b, frame, message);
    return true;
  }

  void OnWindowCreated(CefRefPtr<CefWindow> w) override {
    window = w;
    w->AddChildView(view);
  }
  void OnWindowDestroyed(CefRefPtr<CefWindow>) override {
    window_destroyed = true;
    window = nullptr;
    view = nullptr;
  }
  bool CanClose(CefRefPtr<CefWindow>) override {
    CefRefPtr<CefBrowser> b = view ? view->GetBrowser() : nullptr;
    // TryCloseBrowser returns false while the browser still has to close, which holds the window
    // open until then; without a browser the window may go at once.
    return b ? b->GetHost()->TryCloseBrowser() : true;
  }

  std::map<std::string, std::pair<std::string, std::string>> pages;
  CefRefPtr<CefBrowser> browser;
  CefRefPtr<CefBrowserView> view;
  CefRefPtr<CefWindow> window;
  bool window_destroyed = false;
  bool opened = false;
  std::string title;
  std::vector<std::string> titles;  // every title shown, in order

 private:
  PageHost* host_;
  IMPLEMENT_REFCOUNTING(Impl);
};

PageHost::PageHost(std::string extension_dir) : extension_dir_(std::move(extension_dir)) {}
PageHost::~PageHost() = default;

void PageHost::SetUp() {
  env_ = std::make_unique<PageEnvironment>();
  ASSERT_TRUE(env_->ok());
  CefSettings settings;
  settings.web_extensions_path = extension_dir_;
  settings.user_data_path = env_->dir() + "/user-data";
  CefMainArgs args(0, nullptr);
  ASSERT_TRUE(cef_initialize(args, settings, new HostApp(), nullptr));
  impl_ = new Impl(this);
  ASSERT_TRUE(CefRegisterSchemeHandlerFactory("cvpage", "app", impl_.get()));
}

void PageHost::TearDown() {
  // A failed SetUp can leave impl_ null, and a test may have opened no window or closed it itself.
  // This comes first because closing needs the engine and its loop.
  if (impl_ && impl_->opened && !impl_->window_destroyed) CloseAndWait();
  // Cleared so that no late message calls into a handler whose captures belong to the finished
  // test body.
  on_message = nullptr;
  CefRegisterSchemeHandlerFactory("cvpage", "app", nullptr);
  cef_shutdown();
  impl_ = nullptr;
  env_.reset();
}

void PageHost::Serve(const std::string& path, const std::string& body, const std::string& mime) {
  impl_->pages[path] = {body, mime};
}

void PageHost::Open(const std::string& url) {
  CefBrowserSettings settings;
  impl_->view = CefBrowserView::CreateBrowserView(impl_.get(), url, settings, nullptr,
                                                  CefRequestContext::GetGlobalContext(), impl_.get());
  ASSERT_TRUE(impl_->view);
  CefRefPtr<CefWindow> w = CefWindow::CreateTopLevelWindow(impl_.get());
  ASSERT_TRUE(w);
  impl_->opened = true;
  w->CenterWindow(CefSize(640, 480));
  w->Show();
}

void PageHost::CloseAndWait() {
  if (impl_->browser) impl_->browser->GetHost()->CloseBrowser(false);
  EXPECT_TRUE(RunUntil([&] { return impl_->window_destroyed && !impl_->browser; }));
}

bool PageHost::RunUntil(const std::function<bool()>& done, int timeout_s) {
  bool timed_out = false;
  guint id = g_timeout_add_seconds(static_cast<guint>(timeout_s), [](gpointer flag) -> gboolean {
    *static_cast<bool*>(flag) = true;
    return G_SOURCE_REMOVE;
  }, &timed_out);
  while (!done() && !timed_out) g_main_context_iteration(nullptr, TRUE);
  // A timer that fired has removed itself; one that has not must go now, since it points at a
  // local variable.
  if (!timed_out) g_source_remove(id);
  // Asked once more, so a condition met just as the time ran out still counts; `done` therefore
  // has to bear repeated calls.
  return done();
}

CefRefPtr<CefBrowser> PageHost::browser() const { return impl_ ? impl_->browser : nullptr; }
std::string PageHost::title() const { return impl_ ? impl_->title : std::string(); }

bool PageHost::ReloadUntilTitle(const std::string& title, int timeout_s) {
  if (!impl_ || !impl_->browser) return false;
  const std::size_t before = impl_->titles.size();
  // The old page's title stays "reloading" until it is gone: a drawing of it in the meantime (its
  // status bar writes the title) would otherwise read as the new page's.
  Execute("document.title = 'reloading';"
          "Object.defineProperty(document, 'title', {configurable: true, get: function () { return 'reloading'; },"
          "  set: function () {}});"
          "location.reload();");
  return RunUntil([&] {
    // Another title after the call (the old page's "reloading", or the new page's first), then `title`.
    const auto& seen = impl_->titles;
    // With "ready" wanted and before = 1, later titles "ready", "reloading", "ready" sit at 1, 2
    // and 3: the first loop skips the late repeat at 1, the second stops at 3, and the wait ends.
    std::size_t at = before;
    while (at < seen.size() && seen[at] == title) ++at;
    while (at < seen.size() && seen[at] != title) ++at;
    return at < seen.size() && impl_->title == title;
  }, timeout_s);
}

void PageHost::Execute(const std::string& code) {
  if (impl_->browser) impl_->browser->GetMainFrame()->ExecuteJavaScript(code, "", 1);
}

}  // namespace cv_testing
